import type { ReactNode } from 'react';

export interface SectionProps {
  title?: ReactNode;
  hint?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}

export function Section({ title, hint, action, children }: SectionProps) {
  const hasTitle = title !== undefined && title !== null && title !== '';
  return (
    <div className="control-panel-section">
      {hasTitle || action ? (
        <div className="control-panel-section-header">
          {typeof title === 'string' ? (
            <h2 className="control-panel-section-title">{title}</h2>
          ) : hasTitle ? (
            title
          ) : (
            <span />
          )}
          {action}
        </div>
      ) : null}
      {hint ? <p className="control-panel-section-hint">{hint}</p> : null}
      <div className="control-panel-section-body">{children}</div>
    </div>
  );
}
