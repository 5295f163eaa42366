import { describe, expect, it } from 'vitest';
import type { CatalogAction } from '../../native/types';
import { buildAutoPlayPool, idleChoice, seededRandom, uniformOther } from './autoPlay';

const sitting = (key: string, mode = 'first_last_frame_video', first = 'sit_straight', last = ' sit_straight '): CatalogAction => ({
  key,
  generation: { mode, firstFramePose: first, lastFramePose: last },
});

describe('auto-play pool', () => {
  it.each([
    ['basic clips in basic order, without sleep', ['tease', 'sleep_loop', 'sit_idle'], [], ['sit_idle', 'tease']],
    ['only the sleep loop: it stays', ['sleep_loop'], [], ['sleep_loop']],
    ['custom clips never idle on their own', ['wave', 'sit_idle'], [], ['sit_idle']],
    ['a sitting catalog action with a clip joins', ['sit_idle', 'drink_water'], [sitting('drink_water')], ['sit_idle', 'drink_water']],
    ['a catalog action without a clip does not', ['sit_idle'], [sitting('drink_water')], ['sit_idle']],
    ['a standing catalog action does not', ['sit_idle', 'wave_paw'], [sitting('wave_paw', 'first_last_frame_video', 'stand')], ['sit_idle']],
    ['another generation mode does not', ['sit_idle', 'peek_box'], [sitting('peek_box', 'reference_video')], ['sit_idle']],
  ])('%s', (_name, keys, catalog, pool) => {
    expect(buildAutoPlayPool(keys, catalog)).toEqual(pool);
  });
});

function frequencies(pool: string[], current: string | null, runs = 20000): Record<string, number> {
  const random = seededRandom(42);
  const counts: Record<string, number> = {};
  for (let i = 0; i < runs; i += 1) {
    const key = idleChoice(pool, current, random)!;
    counts[key] = (counts[key] ?? 0) + 1;
  }
  for (const key of Object.keys(counts)) counts[key] /= runs;
  return counts;
}

describe('idle choice', () => {
  it('with only sit_idle and lick_paw the two alternate', () => {
    const random = seededRandom(7);
    let current: string | null = 'sit_idle';
    for (let i = 0; i < 50; i += 1) {
      const next = idleChoice(['sit_idle', 'lick_paw'], current, random);
      expect(next).not.toBe(current);
      current = next;
    }
  });

  it.each([
    ['lick_paw', { sit_idle: 0.95, scratch: 0.05 }],
    ['sit_idle', { lick_paw: 0.5, scratch: 0.5 }],
    [null, { sit_idle: 0.9 + 0.1 / 3, lick_paw: 0.1 / 3, scratch: 0.1 / 3 }],
  ])('after %s the odds are %j', (current, expected) => {
    const seen = frequencies(['sit_idle', 'lick_paw', 'scratch'], current);
    expect(Object.keys(seen).sort()).toEqual(Object.keys(expected).sort());
    for (const [key, p] of Object.entries(expected)) expect(seen[key]).toBeCloseTo(p, 1);
  });

  it('an empty pool gives nothing; a pool without sit_idle never repeats its last clip', () => {
    expect(idleChoice([], null, Math.random)).toBeNull();
    const random = seededRandom(3);
    for (let i = 0; i < 100; i += 1) expect(uniformOther(['scratch', 'tease'], 'tease', random)).toBe('scratch');
    expect(uniformOther(['tease'], 'tease', random)).toBe('tease');
  });
});
