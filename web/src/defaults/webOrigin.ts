// The page's one built-in setting: the web origin the native side gives the
// page at start-up, so both open the same site; without the shell, the one
// injected at build time from QUILLOW_WEB_ORIGIN.
import { nativeWebOrigin } from '../native/client';

declare const __QUILLOW_WEB_ORIGIN__: string;
declare const __QUILLOW_APP_VERSION__: string;

const DEFAULT_WEB_ORIGIN = 'https://127.0.0.1:8787';

/** The scheme and host of the online service's web site, without a path. */
export function webOrigin(): string {
  const configured = nativeWebOrigin() ?? (typeof __QUILLOW_WEB_ORIGIN__ === 'string' ? __QUILLOW_WEB_ORIGIN__ : '');
  try {
    return new URL(configured || DEFAULT_WEB_ORIGIN).origin;
  } catch {
    return DEFAULT_WEB_ORIGIN;
  }
}

/** The application version of the configuration (used by the browser fallback's update state). */
export function appVersion(): string {
  return typeof __QUILLOW_APP_VERSION__ === 'string' && __QUILLOW_APP_VERSION__ ? __QUILLOW_APP_VERSION__ : '2.4.6';
}

/** `path` (given a leading "/") resolved against the web origin, with `query` set as parameters. */
export function webUrl(path: string, query?: Record<string, string>): string {
  const withSlash = path.startsWith('/') ? path : `/${path}`;
  const url = new URL(withSlash, `${webOrigin()}/`);
  if (query) for (const [name, value] of Object.entries(query)) url.searchParams.set(name, value);
  return url.toString();
}

export function makerToolUrl(): string {
  return webUrl('/tools/cobbleworks', { source: 'app' });
}
