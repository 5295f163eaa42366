import type { ReactNode } from 'react';
import { cx } from './cx';

export function Card({ className, children }: { className?: string; children?: ReactNode }) {
  return <section className={cx('control-panel-card', className)}>{children}</section>;
}
