// The teach panel's progress ring, and the half-second tick that re-reads a progress.
import { useEffect, useState } from 'react';

export const RING_SIZE = 88;
export const RING_STROKE = 7;
export const RING_TICK_MS = 500;
const RADIUS = (RING_SIZE - RING_STROKE) / 2;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

/** The current time, renewed every 500 ms while `on`; nothing runs while off. */
export function useTick(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), RING_TICK_MS);
    return () => clearInterval(timer);
  }, [on]);
  return now;
}

export function ringPercent(percent: number): number {
  return Math.min(100, Math.max(0, Math.round(percent)));
}

export function ringDashOffset(percent: number): number {
  return CIRCUMFERENCE * (1 - ringPercent(percent) / 100);
}

/** `read` gives the percent (null: indeterminate) at a time; it is called every 500 ms. */
export function ProgressRing({ label, read }: { label: string; read: (now: number) => number | null }) {
  const now = useTick(true);
  const raw = read(now);
  const percent = raw === null ? null : ringPercent(raw);
  const center = RING_SIZE / 2;
  const dash =
    percent === null
      ? { strokeDasharray: `${CIRCUMFERENCE * 0.22} ${CIRCUMFERENCE}`, strokeDashoffset: CIRCUMFERENCE * 0.25 }
      : { strokeDasharray: `${CIRCUMFERENCE} ${CIRCUMFERENCE}`, strokeDashoffset: ringDashOffset(percent) };
  return (
    <div
      className={percent === null ? 'actions-ring is-indeterminate' : 'actions-ring'}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
      aria-busy={percent === null ? true : undefined}
      style={{ width: RING_SIZE, height: RING_SIZE }}
    >
      <svg width={RING_SIZE} height={RING_SIZE} viewBox={`0 0 ${RING_SIZE} ${RING_SIZE}`} aria-hidden="true" focusable="false">
        <circle className="actions-ring__track" cx={center} cy={center} r={RADIUS} strokeWidth={RING_STROKE} fill="none" />
        <circle
          className="actions-ring__bar"
          cx={center}
          cy={center}
          r={RADIUS}
          strokeWidth={RING_STROKE}
          fill="none"
          strokeLinecap="round"
          transform={`rotate(-90 ${center} ${center})`}
          style={dash}
        />
      </svg>
      {percent !== null ? (
        <span className="actions-ring__value" aria-hidden="true">
          {percent}
          <small>%</small>
        </span>
      ) : null}
    </div>
  );
}
