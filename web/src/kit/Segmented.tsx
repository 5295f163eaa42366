import type { ReactNode } from 'react';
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
}

export function Segmented<T extends string>({ value, options, onChange, className, titleFor }: SegmentedProps<T>) {
  return (
    <div className={cx('control-panel-segmented', className)} role="tablist">
      {options.map((option) => {
        const selected = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="tab"
            aria-selected={selected}
            data-value={option.value}
            title={titleFor ? titleFor(option.label) : undefined}
            className={selected ? 'is-active' : undefined}
            onClick={() => onChange(option.value)}
          >
            {option.icon}
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
