// The pet view's fixed action keys and the rules that read clip keys from disk.

/** The basic actions, in the order every list of the pet view uses. */
export const BASIC_ACTION_KEYS = [
  'sit_idle',
  'lick_paw',
  'look_around',
  'sleep_loop',
  'scratch',
  'happy_squint',
  'tongue_boop',
  'tease',
] as const;
export type BasicActionKey = (typeof BASIC_ACTION_KEYS)[number];

export const TYPING_KEY = 'typing';
export const HIDE_SEEK_KEY = 'hide_seek';
export const SLEEP_KEY = 'sleep_loop';
export const SIT_KEY = 'sit_idle';

const BUILT_IN_KEYS: ReadonlySet<string> = new Set([...BASIC_ACTION_KEYS, TYPING_KEY, HIDE_SEEK_KEY]);

export function isBasicActionKey(key: string): key is BasicActionKey {
  return (BASIC_ACTION_KEYS as readonly string[]).includes(key);
}

/** Trimmed and lower-cased; a folder named "sit" is the sit_idle clip. */
export function normalizeClipKey(key: unknown): string {
  const normalized = typeof key === 'string' ? key.trim().toLowerCase() : '';
  return normalized === 'sit' ? SIT_KEY : normalized;
}

export function isSitLike(key: string): boolean {
  return key === 'sit' || key === SIT_KEY || key.startsWith('sit_');
}

/** A key of the user's own: a lower-case letter, then up to 63 letters, digits or underscores; no built-in key. */
export function isCustomKey(key: string): boolean {
  return /^[a-z][a-z0-9_]{0,63}$/.test(key) && !BUILT_IN_KEYS.has(key);
}

export interface PoseSpan {
  start: string;
  end: string;
}

const SIT_STRAIGHT: PoseSpan = { start: 'sit_straight', end: 'sit_straight' };

/** The pose an action starts and ends in; null for keys without a pose entry. */
export function poseOf(key: string): PoseSpan | null {
  if (key === SLEEP_KEY) return { start: 'sleep', end: 'sleep' };
  if (isBasicActionKey(key) || isSitLike(key)) return SIT_STRAIGHT;
  return null;
}

/** The order index of a basic key, for sorting. */
export function basicOrder(key: string): number {
  return (BASIC_ACTION_KEYS as readonly string[]).indexOf(key);
}
