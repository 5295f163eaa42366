import { afterEach, describe, expect, it, vi } from 'vitest';
import type { WindowCut } from './client';
import { WindowShape, roundedRect, type ShapeRect } from './windowShape';

afterEach(() => {
  vi.useRealTimers();
});

describe('window shape', () => {
  it('sends each new cut while the desktop cuts, and only every two seconds while it composites', async () => {
    let now = 0;
    let cut: WindowCut = 'kept';
    const sent: ShapeRect[][] = [];
    const shape = new WindowShape(async (rects) => {
      sent.push(rects);
      return cut;
    }, () => now);
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    shape.update([[0, 0, 10, 10]]);
    await settle();
    shape.update([[0, 0, 11, 10]]);
    now = 1000;
    shape.update([[0, 0, 12, 10]]);
    await settle();
    expect(sent).toHaveLength(1);
    expect(shape.active).toBe(false);
    // The compositor went away: the next offer finds out, and from then on every change goes.
    cut = 'page';
    now = 2100;
    shape.update([[0, 0, 13, 10]]);
    await settle();
    expect(shape.active).toBe(true);
    shape.update([[0, 0, 13, 10]]);
    shape.update([[0, 0, 14, 10]]);
    await settle();
    expect(sent.map((rects) => rects[0][2])).toEqual([10, 13, 14]);
  });

  it('a cut changed during the wait goes once it is over, unless the window let go of it', async () => {
    vi.useFakeTimers();
    for (const disposed of [false, true]) {
      let now = 0;
      const sent: number[] = [];
      const shape = new WindowShape(async (rects) => {
        sent.push(rects[0][2]);
        return 'kept' as const;
      }, () => now);
      shape.update([[0, 0, 10, 10]]);
      await vi.advanceTimersByTimeAsync(0);
      // Resized while the first answer is on its way, then never again.
      now = 500;
      shape.update([[0, 0, 20, 10]]);
      await vi.advanceTimersByTimeAsync(0);
      if (disposed) shape.dispose();
      now = 2000;
      await vi.advanceTimersByTimeAsync(1500);
      expect(sent, `disposed: ${disposed}`).toEqual(disposed ? [10] : [10, 20]);
    }
  });

  it('sends nothing while the shell cuts to frames, the latest at once when told it uses the cut again', async () => {
    vi.useFakeTimers();
    let answer: WindowCut = 'frames';
    const sent: number[] = [];
    let heard: ((cut: WindowCut) => void) | null = null;
    const shape = new WindowShape(
      async (rects) => {
        sent.push(rects[0][2]);
        return answer;
      },
      () => 0,
      (handler) => {
        heard = handler;
        return () => {
          heard = null;
        };
      },
    );
    shape.update([[0, 0, 10, 10]]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shape.wanted).toBe(false);
    for (const width of [11, 12, 13]) shape.update([[0, 0, width, 10]]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent).toEqual([10]);
    // Told the page's cut is used now: the latest goes at once.
    answer = 'page';
    heard!('page');
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([10, 13]);
    expect(shape.active).toBe(true);
    shape.update([[0, 0, 14, 10]]);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([10, 13, 14]);
    shape.dispose();
    expect(heard).toBeNull();
  });

  it.each([
    [0, 0, 260, 44, 16],
    [10, 20, 100, 50, 8],
    [0, 0, 200, 120, 22],
    [3, 4, 30, 7, 16],
  ])('keeps exactly the pixels whose centre is inside the rounded box %i,%i %ix%i r%i', (x, y, width, height, radius) => {
    const r = Math.min(radius, width / 2, height / 2);
    const inside = (px: number, py: number) => {
      const cx = px + 0.5 - x, cy = py + 0.5 - y;
      const dx = Math.max(r - cx, cx - (width - r), 0), dy = Math.max(r - cy, cy - (height - r), 0);
      return dx * dx + dy * dy <= r * r;
    };
    const kept = new Set<string>();
    for (const [bx, by, bw, bh] of roundedRect(x, y, width, height, radius)) {
      for (let py = by; py < by + bh; py += 1) for (let px = bx; px < bx + bw; px += 1) kept.add(`${px},${py}`);
    }
    const wrong: string[] = [];
    for (let py = y; py < y + height; py += 1) {
      for (let px = x; px < x + width; px += 1) if (kept.has(`${px},${py}`) !== inside(px, py)) wrong.push(`${px},${py}`);
    }
    expect(wrong).toEqual([]);
  });

  it('rounds the corners of a box into bands that stay inside it', () => {
    const bands = roundedRect(10, 20, 100, 50, 8);
    expect(bands[0][0]).toBeGreaterThan(10);
    expect(bands.find((b) => b[3] > 1)).toEqual([10, 28, 100, 34]);
    const area = bands.reduce((sum, [, , w, h]) => sum + w * h, 0);
    expect(area).toBeLessThan(100 * 50);
    expect(area).toBeGreaterThan(100 * 50 - 4 * 8 * 8);
    for (const [x, y, w, h] of bands) {
      expect(x).toBeGreaterThanOrEqual(10);
      expect(x + w).toBeLessThanOrEqual(110);
      expect(y).toBeGreaterThanOrEqual(20);
      expect(y + h).toBeLessThanOrEqual(70);
    }
  });
});
