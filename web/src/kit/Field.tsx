import type { ReactNode } from 'react';
import { cx } from './cx';

export interface FieldProps {
  label: ReactNode;
  hint?: ReactNode;
  className?: string;
  children?: ReactNode;
}

export function Field({ label, hint, className, children }: FieldProps) {
  return (
    <div className={cx('control-panel-field', className)}>
      <div className="control-panel-field-label">
        <span className="control-panel-label">{label}</span>
        {hint ? <span className="control-panel-hint">{hint}</span> : null}
      </div>
      <div className="control-panel-field-control">{children}</div>
    </div>
  );
}
