import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { seededRandom } from '../../pet/behaviour/autoPlay';
import type { ClipRecord } from '../../pet/clips/clipCatalog';
import { edgePlacement } from '../../pet/hideSeek/game';
import { flushPromises } from '../../testing/fakeIpc';
import { ClipPreview, PREVIEW_FRAME_BUDGET_BYTES, playerFor, previewFrames, type PreviewMode } from './ClipPreview';
import { HIDE_MS, HOLD_MS, HideSeekPreview, PAUSE_MS, PEEK_MS, baseSizeFor } from './hideSeekPreview';

function clip(clipKey: string, count: number, fps = 10): ClipRecord {
  return {
    clipKey,
    format: 'webp',
    fps,
    frames: Array.from({ length: count }, (_, i) => `asset:/${clipKey}/${i}.webp?v=1`),
    width: 64,
    height: 64,
    version: 1,
  };
}

// Images load at once (jsdom fetches none); "blank" frames read back fully transparent.
const created: string[] = [];
class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  decoding = '';
  crossOrigin: string | null = null;
  naturalWidth = 64;
  naturalHeight = 64;
  private url = '';
  set src(value: string) {
    this.url = value;
    created.push(value);
    void Promise.resolve().then(() => (value.includes('broken') ? this.onerror?.() : this.onload?.()));
  }
  get src() {
    return this.url;
  }
}

let drawn: string[] = [];
let lastDrawn = '';
let stageRect = { width: 200, height: 160 };
let intersecting = true;
const observers: { callback: IntersectionObserverCallback; target: Element | null }[] = [];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  created.length = 0;
  previewFrames.clear();
  drawn = [];
  lastDrawn = '';
  stageRect = { width: 200, height: 160 };
  intersecting = true;
  observers.length = 0;
  vi.stubGlobal('Image', FakeImage);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    return {
      canvas: this,
      clearRect() {},
      save() {},
      restore() {},
      translate() {},
      rotate() {},
      drawImage(image: { src: string }) {
        drawn.push(image.src);
        lastDrawn = image.src;
      },
      getImageData: (_x: number, _y: number, w: number, h: number) => {
        const data = new Uint8ClampedArray(w * h * 4);
        if (!lastDrawn.includes('blank')) data.fill(255);
        return { data };
      },
    } as unknown as CanvasRenderingContext2D;
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => stageRect.width);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(() => stageRect.height);
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      private entry: { callback: IntersectionObserverCallback; target: Element | null };
      constructor(callback: IntersectionObserverCallback) {
        this.entry = { callback, target: null };
        observers.push(this.entry);
      }
      observe(target: Element) {
        this.entry.target = target;
        callback(this.entry);
      }
      disconnect() {
        this.entry.target = null;
      }
    },
  );
});

function callback(entry: { callback: IntersectionObserverCallback; target: Element | null }) {
  if (!entry.target) return;
  entry.callback([{ isIntersecting: intersecting, target: entry.target } as IntersectionObserverEntry], {} as IntersectionObserver);
}

function scroll(on: boolean) {
  intersecting = on;
  act(() => observers.forEach(callback));
}

function setDocumentHidden(hidden: boolean) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  act(() => {
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

afterEach(() => {
  cleanup();
  setDocumentHidden(false);
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function mount(record: ClipRecord, mode: PreviewMode = 'loop', extra: { active?: boolean; species?: string } = {}) {
  const view = render(<ClipPreview clip={record} label="Preview" mode={mode} {...extra} />);
  await act(async () => {
    await flushPromises(10);
  });
  return view;
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const frameNumbers = () => drawn.map((url) => Number(/\/(\d+)\.webp/.exec(url)?.[1]));

describe('choice of player', () => {
  it.each([
    ['a nine-frame hide_seek clip in a loop plays hide-and-seek', clip('hide_seek', 9), 'loop', 'hide-seek'],
    ['an eight-frame hide_seek clip plays as an ordinary loop', clip('hide_seek', 8), 'loop', 'loop'],
    ['a nine-frame hide_seek clip played once is no game', clip('hide_seek', 9), 'once', 'once'],
    ['first-frame mode wins over every key', clip('typing', 3), 'first-frame', 'first-frame'],
  ] as const)('%s', (_name, record, mode, player) => {
    expect(playerFor(record, mode)).toBe(player);
  });
});

describe('frame playback', () => {
  it('a loop draws each frame as it is due and starts over after the last', async () => {
    await mount(clip('lick_paw', 3, 10));
    await advance(16);
    expect(frameNumbers()).toEqual([0]);
    await advance(740);
    // 3 frames at 10 fps: a new frame every 100 ms, drawn only when it changes.
    expect(frameNumbers()).toEqual([0, 1, 2, 0, 1, 2, 0, 1]);
  });

  it('once plays to the last frame, stops scheduling, and Replay plays again', async () => {
    await mount(clip('scratch', 3, 10), 'once');
    await advance(1000);
    expect(frameNumbers()).toEqual([0, 1, 2]);
    expect(vi.getTimerCount()).toBe(0);
    drawn = [];
    fireEvent.click(screen.getByRole('button', { name: 'Replay' }));
    await advance(1000);
    expect(frameNumbers()).toEqual([0, 1, 2]);
  });

  it('first-frame decodes only the first frame and draws it once', async () => {
    await mount(clip('tease', 5), 'first-frame');
    await advance(1000);
    expect(created).toEqual(['asset:/tease/0.webp?v=1']);
    expect(frameNumbers()).toEqual([0]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a frame that fails to decode leaves the stage empty with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const record = { ...clip('tease', 2), frames: ['asset:/broken/0.webp', 'asset:/broken/1.webp'] };
    await mount(record);
    await advance(500);
    expect(drawn).toEqual([]);
    expect(warn).toHaveBeenCalledWith('[webp-preview] failed to decode frames');
  });

  it('re-rendering with an equal clip object does not restart playback', async () => {
    const view = await mount(clip('lick_paw', 3, 10));
    await advance(150);
    const loads = created.length;
    view.rerender(<ClipPreview clip={clip('lick_paw', 3, 10)} label="Preview" />);
    await advance(100);
    expect(created.length).toBe(loads);
    expect(frameNumbers()).toEqual([0, 1, 2]);
  });
});

describe('decoded frames kept across mounts', () => {
  const decodesOf = (key: string) => created.filter((url) => url.startsWith(`asset:/${key}/`)).length;

  it.each([
    ['a loop', 'lick_paw', 4, 'loop'],
    ['a clip played once', 'scratch', 4, 'once'],
    ['a first frame', 'tease', 1, 'first-frame'],
    ['hide-and-seek', 'hide_seek', 9, 'loop'],
  ] as const)('%s shown again (the tab visited again) is decoded once', async (_name, key, decodes, mode) => {
    const record = clip(key, key === 'hide_seek' ? 9 : 4);
    for (let visit = 0; visit < 3; visit++) {
      const view = await mount(record, mode);
      await advance(300);
      view.unmount();
    }
    expect(decodesOf(key)).toBe(decodes);
  });

  it('the frames of clips no longer shown are kept within the budget, a shown clip whole', async () => {
    // 64 x 64 frames and their two masks.
    const perFrame = 64 * 64 * 4 + 2 * Math.ceil((64 * 64) / 8);
    const half = Math.ceil(PREVIEW_FRAME_BUDGET_BYTES / perFrame / 2);
    for (const key of ['a', 'b', 'c']) (await mount(clip(key, half))).unmount();
    expect(previewFrames.heldBytes()).toBeLessThanOrEqual(PREVIEW_FRAME_BUDGET_BYTES);
    expect(previewFrames.heldBytes()).toBeGreaterThan(0);
    const big = clip('big', 3 * half);
    await mount(big);
    (await mount(clip('d', 2))).unmount();
    expect(previewFrames.heldBytes()).toBeGreaterThanOrEqual(big.frames.length * perFrame);
  });
});

describe('no animation while unseen', () => {
  it.each([
    ['the document is hidden', () => setDocumentHidden(true), () => setDocumentHidden(false)],
    ['the stage is scrolled off screen', () => scroll(false), () => scroll(true)],
  ])('pauses while %s and resumes where it stopped', async (_name, hide, show) => {
    await mount(clip('lick_paw', 4, 10));
    await advance(150);
    expect(frameNumbers()).toEqual([0, 1]);
    hide();
    await advance(5000);
    expect(frameNumbers()).toEqual([0, 1]);
    expect(vi.getTimerCount()).toBe(0);
    show();
    await advance(120);
    expect(frameNumbers()).toEqual([0, 1, 2]);
  });

  it('a preview of a hidden tab schedules nothing until the tab shows', async () => {
    const view = await mount(clip('lick_paw', 4, 10), 'loop', { active: false });
    await advance(1000);
    expect(drawn).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
    view.rerender(<ClipPreview clip={clip('lick_paw', 4, 10)} label="Preview" active />);
    await advance(16);
    expect(frameNumbers()).toEqual([0]);
  });

  it('hide-and-seek sleeps while hidden and while the sprite rests', async () => {
    await mount(clip('hide_seek', 9));
    await advance(PEEK_MS + 50);
    const moving = drawn.length;
    expect(moving).toBeGreaterThan(20);
    // Holding: one timer until the hold ends, nothing drawn.
    await advance(HOLD_MS - 100);
    expect(drawn.length).toBe(moving);
    expect(vi.getTimerCount()).toBe(1);
    setDocumentHidden(true);
    await advance(10_000);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('overlays', () => {
  it('the typing preview floats its first symbol only after the first completed loop', async () => {
    const { container } = await mount(clip('typing', 3, 10), 'loop', { species: 'cat' });
    await advance(250);
    expect(container.querySelectorAll('.key-symbol')).toHaveLength(0);
    await advance(100);
    const symbols = container.querySelectorAll('.key-symbol');
    expect(symbols).toHaveLength(1);
    expect(symbols[0].textContent).toBe('🐟');
  });

  it.each([
    ['an opaque sleep frame shows the Z letters', 'sleep_loop', 3],
    ['a fully transparent sleep frame shows none', 'blank', 0],
  ])('%s', async (_name, folder, letters) => {
    const record = { ...clip('sleep_loop', 2, 4), frames: [`asset:/${folder}/0.webp`, `asset:/${folder}/1.webp`] };
    const { container } = await mount(record);
    await advance(600);
    expect(container.querySelectorAll('.sleep-z')).toHaveLength(letters);
  });
});

describe('hide-and-seek simulation', () => {
  const STAGE = { width: 400, height: 300 };
  const aspects = Array.from({ length: 9 }, (_, i) => 0.6 + i * 0.1);

  /** Steps the simulation through `rounds` rounds at 60 frames a second. */
  function play(seed: number, rounds: number) {
    const sim = new HideSeekPreview(STAGE, aspects, 0, seededRandom(seed));
    const seen: { edge: number; frame: number; order: number[] }[] = [{ edge: sim.edge, frame: sim.sprite.frame, order: sim.order }];
    const phases: [string, number][] = [[sim.phase, 0]];
    let now = 0;
    while (seen.length < rounds) {
      now += 16;
      const round = sim.round;
      const order = sim.order;
      sim.advance(now);
      if (phases[phases.length - 1][0] !== sim.phase) phases.push([sim.phase, now]);
      if (sim.round !== round || sim.order !== order) seen.push({ edge: sim.edge, frame: sim.sprite.frame, order: sim.order });
    }
    return { seen, phases, sim };
  }

  it.each([1, 2, 3, 42])('seed %i: every frame once per nine rounds, then a new order; no edge twice in a row', (seed) => {
    const { seen } = play(seed, 27);
    for (let block = 0; block < 3; block += 1) {
      const frames = seen.slice(block * 9, block * 9 + 9).map((round) => round.frame);
      expect([...frames].sort()).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
      expect(frames).toEqual(seen[block * 9].order);
    }
    for (let i = 1; i < seen.length; i += 1) expect(seen[i].edge).not.toBe(seen[i - 1].edge);
  });

  it('a round peeks, holds, hides and pauses for the fixed times', () => {
    const { phases } = play(7, 2);
    const names = phases.map(([phase]) => phase);
    expect(names.slice(0, 5)).toEqual(['peek', 'hold', 'hide', 'pause', 'peek']);
    const at = phases.map(([, time]) => time);
    const round = PEEK_MS + HOLD_MS + HIDE_MS + PAUSE_MS;
    expect(at[1]).toBeGreaterThanOrEqual(PEEK_MS);
    expect(at[1]).toBeLessThan(PEEK_MS + 16);
    expect(at[4]).toBeGreaterThanOrEqual(round);
    expect(at[4]).toBeLessThan(round + 16);
  });

  it('the sprite starts hidden, eases to its shown point and rests there during the hold', () => {
    const sim = new HideSeekPreview(STAGE, aspects, 0, seededRandom(5));
    const start = { ...sim.sprite };
    sim.advance(PEEK_MS / 2);
    const middle = { ...sim.sprite };
    sim.advance(PEEK_MS + 10);
    expect(sim.phase).toBe('hold');
    expect(sim.restingUntil()).toBe(PEEK_MS + HOLD_MS);
    const shown = { ...sim.sprite };
    // Eased: halfway in time is halfway in distance (3p² − 2p³ at p = ½).
    expect(middle.x).toBeCloseTo((start.x + shown.x) / 2, 5);
    expect(middle.y).toBeCloseTo((start.y + shown.y) / 2, 5);
    expect(shown.x !== start.x || shown.y !== start.y).toBe(true);
  });

  it.each([0, 1, 2, 3] as const)('the base size on edge %i keeps the sprite within half the stage', (edge) => {
    for (const f of [0.25, 1, 3]) {
      const screen = { x: 0, y: 0, ...STAGE };
      const base = baseSizeFor(screen, edge, 0.5, f, 0.8);
      const placed = edgePlacement(screen, edge, 0.5, f, base, 0.8);
      expect(placed.width).toBeLessThanOrEqual(STAGE.width / 2);
      expect(placed.height).toBeLessThanOrEqual(STAGE.height / 2);
      // The largest such size: a side reaches its half, or the search's upper end (the longer side) is reached.
      const reaches = Math.max(placed.width - STAGE.width / 2, placed.height - STAGE.height / 2) > -1;
      expect(reaches || base > STAGE.width - 1).toBe(true);
    }
  });
});
