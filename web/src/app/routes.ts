// Hash rules of the page: which view a window shows, and the control
// panel's tabs and clip requests.

export type RouteName =
  | 'pet-menu'
  | 'control-panel'
  | 'search'
  | 'scale'
  | 'bubble'
  | 'screenshot-pin'
  | 'screenshot'
  | 'catalog'
  | 'pet';

export const TAB_NAMES = ['pets', 'actions', 'care', 'tasks', 'general'] as const;
export type TabName = (typeof TAB_NAMES)[number];

export function isTabName(value: unknown): value is TabName {
  return typeof value === 'string' && (TAB_NAMES as readonly string[]).includes(value);
}

function withoutHashMark(hash: string): string {
  return hash.startsWith('#') ? hash.slice(1) : hash;
}

/** The hash without "#", or "/pet" when that is empty (query included). */
export function routePath(hash: string): string {
  return withoutHashMark(hash) || '/pet';
}

/** The hash without "#", cut at the first "?"; "/pets" when empty. */
export function panelPath(hash: string): string {
  const path = withoutHashMark(hash).split('?', 1)[0];
  return path || '/pets';
}

export function isControlPanelHash(hash: string): boolean {
  const path = panelPath(hash);
  return path.startsWith('/') && isTabName(path.slice(1));
}

export function tabOfHash(hash: string): TabName {
  const name = panelPath(hash).slice(1);
  return isTabName(name) ? name : 'pets';
}

export function hashOfTab(tab: TabName): string {
  return `#/${tab}`;
}

// The first test that holds wins; "/pet-menu" before the control panel (whose "/pets"
// also starts with "/pet"), "/screenshot-pin" before "/screenshot".
const ROUTE_TESTS: readonly { route: RouteName; test: (path: string, hash: string) => boolean }[] = [
  { route: 'pet-menu', test: (path) => path.startsWith('/pet-menu') },
  { route: 'control-panel', test: (_path, hash) => isControlPanelHash(hash) },
  { route: 'search', test: (path) => path.startsWith('/search') },
  { route: 'scale', test: (path) => path.startsWith('/scale') },
  { route: 'bubble', test: (path) => path.startsWith('/bubble') },
  { route: 'screenshot-pin', test: (path) => path.startsWith('/screenshot-pin') },
  { route: 'screenshot', test: (path) => path.startsWith('/screenshot') },
  { route: 'catalog', test: (path) => path.startsWith('/catalog') },
];

export function routeOfHash(hash: string): RouteName {
  const path = routePath(hash);
  for (const { route, test } of ROUTE_TESTS) if (test(path, hash)) return route;
  return 'pet';
}

export interface ClipRequest {
  clipKey: string;
  nonce: string;
}

/** Only for a hash starting "/actions": the query's `clip` (non-empty) and `t` ("" when absent). */
export function clipRequestOfHash(hash: string): ClipRequest | null {
  const raw = withoutHashMark(hash);
  if (!raw.startsWith('/actions')) return null;
  const queryStart = raw.indexOf('?');
  if (queryStart < 0) return null;
  const params = new URLSearchParams(raw.slice(queryStart + 1));
  const clipKey = params.get('clip');
  if (!clipKey) return null;
  return { clipKey, nonce: params.get('t') ?? '' };
}

/** The hash the navigation writes for a clip: "#/actions?clip=<encoded>&t=<nonce>". */
export function actionsClipHash(clipKey: string, nonce: string | number): string {
  return `#/actions?clip=${encodeURIComponent(clipKey)}&t=${String(nonce)}`;
}

/**
 * Shows `hash` in place of the current history entry, unless it is the hash already
 * (`hashchange` follows as for any hash change). Tab switches add no history: the
 * engine keeps every same-page entry of a page that lives as long as the program.
 */
export function showHash(hash: string): void {
  if (window.location.hash !== hash) window.location.replace(hash);
}
