// What a failed check says to the person, with the developer build's hints
// for its local development web server.
import { isDeveloperBuild } from '../app/pageFlags';
import * as m from '../i18n/messages';

const DEFAULT_DEV_ORIGIN = 'http://127.0.0.1:3003';
const UNREACHABLE = 'DEV_UPDATE_WEB_UNREACHABLE';

/** Names the origin the check looked for the server at (the default one when the error does not say). */
export function devUnreachableHint(origin: string = DEFAULT_DEV_ORIGIN): string {
  return `The local development web server is not reachable. Start it on ${origin}, then check again.`;
}
export const DEV_UNREACHABLE_HINT = devUnreachableHint();
export const DEV_CONFIG_HINT = 'The development update configuration is invalid.';
export const SIMULATION_BANNER = 'Development simulation — no download, install, exit, or restart will run.';
export const SIMULATION_COMPLETE = 'Simulation complete. A real update would restart Quillow now.';
export const CLOSE_SIMULATION = 'Close simulation';

/** A release build never shows the development hints; their codes read as a failed check there. */
export function updateErrorText(error: string): string {
  const text = error.trim();
  if (text === '') return m.updates_check_failed_generic();
  const developer = isDeveloperBuild();
  if (!developer) {
    return text === UNREACHABLE || text.startsWith(`${UNREACHABLE}:`) || text.startsWith('DEV_UPDATE_CONFIG_INVALID:')
      ? m.updates_check_failed_generic()
      : text;
  }
  if (text.startsWith(`${UNREACHABLE}:`)) {
    const origin = text.slice(UNREACHABLE.length + 1).trim();
    return devUnreachableHint(origin || undefined);
  }
  const lower = text.toLowerCase();
  if (
    text === UNREACHABLE ||
    (lower.includes('check updates request failed') && (lower.includes('http 502') || lower.includes('502 bad gateway')))
  ) {
    return DEV_UNREACHABLE_HINT;
  }
  if (text.startsWith('DEV_UPDATE_CONFIG_INVALID:')) {
    const detail = text.slice('DEV_UPDATE_CONFIG_INVALID:'.length).trim();
    return detail ? `${DEV_CONFIG_HINT} ${detail}` : DEV_CONFIG_HINT;
  }
  return text;
}
