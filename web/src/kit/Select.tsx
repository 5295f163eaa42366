import { useRef, useState, type KeyboardEvent } from 'react';
import { cx } from './cx';

export interface SelectProps<T extends string> {
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
  title?: string;
  label?: string;
  className?: string;
  /**
   * Calls on-change only for a deliberate choice: a pick with the pointer or in the
   * open list, Enter, or leaving the control. Arrow keys and type-ahead on the closed
   * control only move the shown option (Escape puts the value back).
   */
  deliberate?: boolean;
}

const BROWSE_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);

export function Select<T extends string>({ value, options, onChange, title, label, className, deliberate = false }: SelectProps<T>) {
  const [draft, setDraft] = useState<T | null>(null);
  // Set by a key that moves the closed control's option; the change it causes is held.
  const browsing = useRef(false);

  const commit = (next: T) => {
    setDraft(null);
    if (next !== value) onChange(next);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLSelectElement>) => {
    if (!deliberate) return;
    if (event.key === 'Enter') {
      browsing.current = false;
      if (draft !== null) {
        event.preventDefault();
        commit(draft);
      }
    } else if (event.key === 'Escape') {
      browsing.current = false;
      if (draft !== null) {
        event.preventDefault();
        setDraft(null);
      }
    } else if (!event.altKey && !event.ctrlKey && !event.metaKey) {
      browsing.current = BROWSE_KEYS.has(event.key) || event.key.length === 1;
    }
  };

  return (
    <span className={cx('control-panel-select', className)}>
      <select
        value={draft ?? value}
        title={title}
        aria-label={label}
        onKeyDown={onKeyDown}
        onMouseDown={() => {
          browsing.current = false;
        }}
        onChange={(event) => {
          const next = event.target.value as T;
          if (deliberate && browsing.current) {
            browsing.current = false;
            setDraft(next);
          } else if (deliberate) {
            commit(next);
          } else {
            onChange(next);
          }
        }}
        onBlur={() => {
          browsing.current = false;
          if (draft !== null) commit(draft);
        }}
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </span>
  );
}
