import { useRef, type KeyboardEvent, type ReactNode } from 'react';
import { cx } from './cx';

export interface SegmentedOption<T extends string> {
  value: T;
  label: string;
  icon?: ReactNode;
}

export interface SegmentedProps<T extends string> {
  value: T;
  options: readonly SegmentedOption<T>[];
  onChange: (value: T) => void;
  className?: string;
  titleFor?: (label: string) => string;
  /**
   * Ids for the tab pattern: each option's button is `<prefix>-tab-<value>`, and the
   * selected one controls the panel `<prefix>-panel-<value>`.
   */
  idPrefix?: string;
}

/** The option that a key moves to from `index`, or undefined for other keys. */
export function segmentedKeyTarget(key: string, index: number, count: number): number | undefined {
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return (index + 1) % count;
    case 'ArrowLeft':
    case 'ArrowUp':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return undefined;
  }
}

/**
 * A tab list: one button per option; the selected one is the only tab stop, and the
 * arrow keys, Home and End select and focus another option.
 */
export function Segmented<T extends string>({ value, options, onChange, className, titleFor, idPrefix }: SegmentedProps<T>) {
  const list = useRef<HTMLDivElement>(null);
  const selectedIndex = options.findIndex((option) => option.value === value);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const target = segmentedKeyTarget(event.key, index, options.length);
    if (target === undefined) return;
    event.preventDefault();
    const next = options[target];
    list.current?.querySelectorAll<HTMLButtonElement>(':scope > [role="tab"]')[target]?.focus();
    if (next.value !== value) onChange(next.value);
  };

  return (
    <div ref={list} className={cx('control-panel-segmented', className)} role="tablist">
      {options.map((option, index) => {
        const selected = option.value === value;
        // With no option selected, the first one is the tab stop.
        const tabStop = selected || (selectedIndex < 0 && index === 0);
        return (
          <button
            key={option.value}
            type="button"
            role="tab"
            id={idPrefix ? `${idPrefix}-tab-${option.value}` : undefined}
            aria-controls={idPrefix && selected ? `${idPrefix}-panel-${option.value}` : undefined}
            aria-selected={selected}
            tabIndex={tabStop ? 0 : -1}
            data-value={option.value}
            title={titleFor ? titleFor(option.label) : undefined}
            className={selected ? 'is-active' : undefined}
            onClick={() => onChange(option.value)}
            onKeyDown={(event) => onKeyDown(event, index)}
          >
            {option.icon}
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
