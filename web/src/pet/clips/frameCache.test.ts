import { describe, expect, it } from 'vitest';
import type { ClipRecord } from './clipCatalog';
import { FrameCache, frameBytes } from './frameCache';

function clip(key: string, frames: number): ClipRecord {
  return { clipKey: key, format: 'webp', fps: 10, width: 8, height: 8, version: 1, frames: Array.from({ length: frames }, (_, i) => `/${key}/${i}`) };
}

// Every frame is 8 x 8: 256 bytes of pixels and two 8-byte masks.
const FRAME = frameBytes({ naturalWidth: 8, naturalHeight: 8 });

function rig(budgetFrames: number, failing = new Set<string>()) {
  const decodes: string[] = [];
  const cache = new FrameCache(async (url) => {
    decodes.push(url);
    if (failing.has(url)) throw new Error('broken');
    return { src: url, naturalWidth: 8, naturalHeight: 8 } as HTMLImageElement;
  }, budgetFrames * FRAME);
  return { cache, decodes };
}

describe('frame cache', () => {
  it.each([
    // [name, budget in frames, the clips in use at each turn (loaded, then in use), decodes of a, frames held]
    ['clips within the budget stay after they leave use', 12, [['a'], ['b'], ['c'], ['a']], 1, 12],
    ['over the budget the least recently used clip goes first', 8, [['a'], ['b'], ['c'], ['a']], 2, 8],
    ['clips in use stay even above the budget', 4, [['a', 'b']], 1, 8],
    ['a clip in use stays though it was used least recently', 8, [['a', 'b'], ['a', 'c']], 1, 8],
  ])('%s', async (_name, budget, turns, decodesOfA, held) => {
    const clips = { a: clip('a', 4), b: clip('b', 4), c: clip('c', 4) } as Record<string, ClipRecord>;
    const { cache, decodes } = rig(budget);
    for (const turn of turns) {
      await Promise.all(turn.map((key) => cache.load(clips[key])));
      cache.use(turn.map((key) => clips[key]));
    }
    expect(decodes.filter((url) => url.startsWith('/a/')).length).toBe(4 * decodesOfA);
    expect(cache.heldBytes()).toBe(held * FRAME);
    expect(cache.size()).toBe(held);
  });

  it('retain lets go of clips that left the catalog, whatever the budget', async () => {
    const { cache, decodes } = rig(100);
    const a = clip('a', 2);
    const b = clip('b', 2);
    await cache.load(a);
    await cache.load(b);
    cache.retain([b]);
    expect(cache.heldBytes()).toBe(2 * FRAME);
    await cache.load(a);
    expect(decodes.filter((url) => url.startsWith('/a/'))).toHaveLength(4);
  });

  it('a failed decode is forgotten and tried again on the next load', async () => {
    const failing = new Set(['/a/1']);
    const { cache, decodes } = rig(100, failing);
    const a = clip('a', 2);
    await expect(cache.load(a)).rejects.toThrow('broken');
    failing.clear();
    await expect(cache.load(a)).resolves.toHaveLength(2);
    expect(decodes).toEqual(['/a/0', '/a/1', '/a/1']);
    expect(cache.heldBytes()).toBe(2 * FRAME);
  });
});
