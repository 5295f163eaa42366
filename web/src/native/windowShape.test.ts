import { describe, expect, it } from 'vitest';
import { WindowShape, roundedRect, type ShapeRect } from './windowShape';

describe('window shape', () => {
  it('sends each new cut while the desktop cuts, and only every two seconds while it composites', async () => {
    let now = 0;
    let cut = false;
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
    cut = true;
    now = 2100;
    shape.update([[0, 0, 13, 10]]);
    await settle();
    expect(shape.active).toBe(true);
    shape.update([[0, 0, 13, 10]]);
    shape.update([[0, 0, 14, 10]]);
    await settle();
    expect(sent.map((rects) => rects[0][2])).toEqual([10, 13, 14]);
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
