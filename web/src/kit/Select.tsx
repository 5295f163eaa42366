import { cx } from './cx';

export interface SelectProps<T extends string> {
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
  title?: string;
  label?: string;
  className?: string;
}

export function Select<T extends string>({ value, options, onChange, title, label, className }: SelectProps<T>) {
  return (
    <span className={cx('control-panel-select', className)}>
      <select value={value} title={title} aria-label={label} onChange={(event) => onChange(event.target.value as T)}>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </span>
  );
}
