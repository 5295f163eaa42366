// Idle auto-play: which clips the idle choice draws from, and the choice itself.
import type { CatalogAction } from '../../native/types';
import { BASIC_ACTION_KEYS, SIT_KEY, isBasicActionKey, poseOf } from '../clips/actionKeys';
import { catalogActionKey } from '../clips/clipCatalog';

export type RandomSource = () => number;

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

/** A catalog action that starts and ends sitting straight can join the idle pool. */
function isSittingCatalogAction(action: CatalogAction): boolean {
  const generation = action.generation as Record<string, unknown> | undefined;
  if (!generation || typeof generation !== 'object') return false;
  return (
    trimmedText(generation.mode) === 'first_last_frame_video' &&
    trimmedText(generation.firstFramePose) === 'sit_straight' &&
    trimmedText(generation.lastFramePose) === 'sit_straight'
  );
}

/** The loaded basic clips (sleep_loop left out once a sitting clip exists), then sitting catalog actions. */
export function buildAutoPlayPool(clipKeys: readonly string[], catalogActions: readonly CatalogAction[]): string[] {
  let posed = clipKeys.filter((key) => poseOf(key) !== null);
  const sitting = posed.filter((key) => {
    const pose = poseOf(key)!;
    return pose.start === 'sit_straight' && pose.end === 'sit_straight';
  });
  if (sitting.length > 0) posed = sitting;
  const present = new Set(posed.filter(isBasicActionKey));
  const pool: string[] = BASIC_ACTION_KEYS.filter((key) => present.has(key));
  const available = new Set(clipKeys);
  for (const action of catalogActions) {
    const key = catalogActionKey(action);
    if (key && isSittingCatalogAction(action) && available.has(key) && !pool.includes(key)) pool.push(key);
  }
  return pool;
}

/** Mostly sit_idle (0.9), never the same non-sit clip twice in a row. */
export function idleChoice(pool: readonly string[], current: string | null, random: RandomSource): string | null {
  if (pool.length === 0) return null;
  if (pool.includes(SIT_KEY)) {
    const r = random();
    if (r < 0.9 && !(current === SIT_KEY && pool.length > 1)) return SIT_KEY;
  }
  return uniformOther(pool, current, random);
}

/** Uniform among the pool without the current key (the whole pool when that leaves nothing). */
export function uniformOther(pool: readonly string[], current: string | null, random: RandomSource): string | null {
  if (pool.length === 0) return null;
  const others = pool.length > 1 && current !== null ? pool.filter((key) => key !== current) : [...pool];
  const choices = others.length > 0 ? others : [...pool];
  return choices[Math.min(choices.length - 1, Math.floor(random() * choices.length))];
}

/** A seeded random source (mulberry32), for tests and reproducible runs. */
export function seededRandom(seed: number): RandomSource {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
