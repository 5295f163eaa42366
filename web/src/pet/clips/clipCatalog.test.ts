import { describe, expect, it } from 'vitest';
import type { LocalActionClip } from '../../native/types';
import { deriveClips } from './clipCatalog';
import { frameIndex, isCompleted, makeTimeline, msUntilNextFrame } from './timeline';

function clip(clipKey: string, frames = 3, extra: Partial<LocalActionClip> = {}): LocalActionClip {
  return {
    clipKey,
    fps: 10,
    width: 64,
    height: 64,
    updatedAtMs: 7,
    frames: Array.from({ length: frames }, (_, i) => `/pets/p/${clipKey}/${i}.webp`),
    ...extra,
  };
}

const url = (path: string) => `asset:${path}`;

describe('clip catalog rules', () => {
  it.each([
    ['a folder named "sit" is sit_idle', [clip('sit')], ['sit_idle'], ['sit_idle'], 1],
    ['a custom key is lower-cased', [clip('sit_idle'), clip('Wave')], ['sit_idle'], ['sit_idle', 'wave'], 1],
    ['a key starting with a digit is ignored', [clip('9abc'), clip('lick_paw')], ['lick_paw'], ['lick_paw'], 0],
    ['a custom clip without frames is ignored', [clip('zigzag', 0)], [], [], 0],
    ['basic clips come in the fixed order', [clip('tease'), clip('scratch'), clip('sit_idle')], ['sit_idle', 'scratch', 'tease'], ['sit_idle', 'scratch', 'tease'], 1],
    ['custom clips are sorted by key', [clip('zeta'), clip('alpha')], [], ['alpha', 'zeta'], 0],
    ['special keys stay out of the play map', [clip('typing'), clip('hide_seek', 9)], [], [], 0],
  ])('%s', (_name, raw, basic, mapKeys, sitCount) => {
    const derived = deriveClips(raw, url);
    expect(derived.clips.map((c) => c.clipKey)).toEqual(basic);
    expect(Object.keys(derived.clipMap)).toEqual(mapKeys);
    expect(derived.sitLoopCount).toBe(sitCount);
  });

  it.each([
    [8, false],
    [9, true],
    [10, false],
  ])('a hide_seek clip of %i frames is offered: %s', (frames, offered) => {
    expect(deriveClips([clip('hide_seek', frames)], url).hideSeekClip !== null).toBe(offered);
  });

  it('a typing clip needs frames; a later duplicate replaces an earlier clip', () => {
    expect(deriveClips([clip('typing', 0)], url).typingClip).toBeNull();
    const derived = deriveClips([clip('lick_paw', 2), clip(' LICK_PAW ', 5)], url);
    expect(derived.clipMap.lick_paw.frames).toHaveLength(5);
  });

  it('frame URLs carry the clip version so a re-keyed clip is fetched anew', () => {
    const record = deriveClips([clip('sit_idle', 1, { updatedAtMs: 1234 })], url).clips[0];
    expect(record.frames).toEqual(['asset:/pets/p/sit_idle/0.webp?v=1234']);
    expect(record).toMatchObject({ format: 'webp', fps: 10, width: 64, height: 64, version: 1234 });
  });
});

describe('timelines run on the clip clock', () => {
  it.each([
    // count, fps, loop, elapsed, index, completed
    [4, 10, false, 0, 0, false],
    [4, 10, false, 99, 0, false],
    [4, 10, false, 100, 1, false],
    [4, 10, false, 399, 3, false],
    [4, 10, false, 400, 3, true],
    [4, 10, true, 450, 0, false],
    [4, 10, true, 1250, 0, false],
    [4, 10, true, 1350, 1, false],
    [0, 10, true, 500, 0, false],
    [4, 10, false, -50, 0, false],
  ])('%i frames at %i fps (loop %s) after %i ms: frame %i, completed %s', (count, fps, loop, elapsed, index, done) => {
    const timeline = makeTimeline(count, fps, 1000, loop);
    expect(frameIndex(timeline, 1000 + elapsed)).toBe(index);
    expect(isCompleted(timeline, 1000 + elapsed)).toBe(done);
  });

  it('the next wake-up is when the frame changes, not the display', () => {
    const timeline = makeTimeline(10, 12, 0, false);
    expect(msUntilNextFrame(timeline, 0)).toBeCloseTo(1000 / 12);
    expect(msUntilNextFrame(timeline, 50)).toBeCloseTo(1000 / 12 - 50);
  });
});
