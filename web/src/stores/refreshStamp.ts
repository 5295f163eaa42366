// Stamp of the last complete data refresh.
import { readStorage, writeStorage } from './storage';

export const REFRESH_STAMP_KEY = 'quillow-desktop-data-refresh-at';
export const DATA_REFRESH_INTERVAL_MS = 86_400_000;

/** Due when there is no stamp, its leading digits give no finite number, or it is at least 24 hours old. */
export function isDataRefreshDue(now: number): boolean {
  const raw = readStorage(REFRESH_STAMP_KEY);
  if (raw === null) return true;
  const stamp = Number.parseInt(raw, 10);
  if (!Number.isFinite(stamp)) return true;
  return now - stamp >= DATA_REFRESH_INTERVAL_MS;
}

export function stampDataRefresh(now: number): void {
  writeStorage(REFRESH_STAMP_KEY, String(Math.trunc(now)));
}
