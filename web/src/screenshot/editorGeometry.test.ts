import { describe, expect, it } from 'vitest';
import {
  arrowHead,
  clientToImage,
  exportSize,
  markWidth,
  mosaicGrid,
  normalizeRect,
  rectContains,
  roundedCornerRadius,
  screenshotFileName,
  selectionLineWidth,
  toolbarPosition,
} from './editorGeometry';

describe('normalizeRect', () => {
  it.each([
    ['down right', { x: 10, y: 20 }, { x: 30, y: 50 }],
    ['up left', { x: 30, y: 50 }, { x: 10, y: 20 }],
    ['up right', { x: 10, y: 50 }, { x: 30, y: 20 }],
    ['down left', { x: 30, y: 20 }, { x: 10, y: 50 }],
  ])('a drag %s gives the same rectangle', (_name, a, b) => {
    expect(normalizeRect(a, b)).toEqual({ x: 10, y: 20, width: 20, height: 30 });
  });

  it('a click is an empty rectangle at the point', () => {
    expect(normalizeRect({ x: 4, y: 5 }, { x: 4, y: 5 })).toEqual({ x: 4, y: 5, width: 0, height: 0 });
  });
});

describe('rectContains (edges included)', () => {
  const rect = { x: 10, y: 10, width: 20, height: 10 };
  it.each([
    [{ x: 10, y: 10 }, true],
    [{ x: 30, y: 20 }, true],
    [{ x: 20, y: 15 }, true],
    [{ x: 9.9, y: 15 }, false],
    [{ x: 30.1, y: 15 }, false],
    [{ x: 20, y: 20.5 }, false],
  ])('%j inside: %s', (point, inside) => {
    expect(rectContains(rect, point)).toBe(inside);
  });
});

describe('clientToImage: window position to image pixels', () => {
  // The canvas fills the window (CSS pixels) and holds the capture at physical size,
  // so the ratio is the monitor's scale factor.
  it.each([
    [1, 1920, 1080, 100, 50, 100, 50],
    [1.25, 2400, 1350, 100, 50, 125, 62.5],
    [1.5, 2880, 1620, 333, 200, 499.5, 300],
    [2, 3840, 2160, 960, 540, 1920, 1080],
    [3, 5760, 3240, 1, 1, 3, 3],
  ])('scale %s (%s × %s): CSS (%s, %s) is image (%s, %s)', (scale, width, height, cx, cy, ix, iy) => {
    const box = { x: 0, y: 0, width: width / scale, height: height / scale };
    expect(clientToImage(cx, cy, box, { width, height })).toEqual({ x: ix, y: iy });
  });

  it('measures from the canvas box, not the window origin', () => {
    expect(clientToImage(110, 70, { x: 10, y: 20, width: 100, height: 50 }, { width: 200, height: 100 })).toEqual({ x: 200, y: 100 });
  });

  it.each([
    [-40, -5, { x: 0, y: 0 }],
    [5000, 30, { x: 200, y: 60 }],
    [50, 9999, { x: 100, y: 100 }],
    [Number.NaN, 30, { x: 0, y: 60 }],
  ])('a pointer outside the canvas (%s, %s) is kept on the image', (cx, cy, expected) => {
    expect(clientToImage(cx, cy, { x: 0, y: 0, width: 100, height: 50 }, { width: 200, height: 100 })).toEqual(expected);
  });

  it('a canvas without a box yet maps one to one', () => {
    expect(clientToImage(30, 40, { x: 0, y: 0, width: 0, height: 0 }, { width: 200, height: 100 })).toEqual({ x: 30, y: 40 });
  });
});

describe('toolbarPosition (CSS pixels)', () => {
  const image = { width: 3840, height: 2160 };
  const window = { width: 1920, height: 1080 };
  it.each([
    ['below the selection, at its left edge', { x: 400, y: 200, width: 600, height: 400 }, undefined, { left: 200, top: 310 }],
    ['near the right edge: 720 from the right', { x: 3600, y: 200, width: 100, height: 100 }, undefined, { left: 1200, top: 160 }],
    ['near the bottom: 58 above the bottom', { x: 400, y: 1900, width: 100, height: 250 }, undefined, { left: 200, top: 1022 }],
    ['at the left edge: 12 from the left', { x: 0, y: 0, width: 100, height: 100 }, undefined, { left: 12, top: 60 }],
    ['a narrower toolbar still counts as 720', { x: 3600, y: 200, width: 100, height: 100 }, 500, { left: 1200, top: 160 }],
    ['a wider toolbar keeps its whole width inside', { x: 3600, y: 200, width: 100, height: 100 }, 840, { left: 1080, top: 160 }],
  ])('%s', (_name, selection, toolbarWidth, expected) => {
    expect(toolbarPosition(selection, image, window, toolbarWidth)).toEqual(expected);
  });

  it('a window narrower than the toolbar keeps it 12 from the left', () => {
    expect(toolbarPosition({ x: 500, y: 0, width: 50, height: 50 }, { width: 800, height: 600 }, { width: 640, height: 480 }).left).toBe(12);
  });
});

describe('arrowHead', () => {
  const close = (points: { x: number; y: number }[], expected: number[][]) =>
    points.forEach((point, index) => {
      expect(point.x).toBeCloseTo(expected[index][0], 6);
      expect(point.y).toBeCloseTo(expected[index][1], 6);
    });

  it.each([
    // Length max(12, 4 × width); wings at ±30° behind the tip.
    ['thin, pointing right', { x: 0, y: 0 }, { x: 100, y: 0 }, 2, [[100 - 12 * Math.cos(Math.PI / 6), 6], [100 - 12 * Math.cos(Math.PI / 6), -6]]],
    ['thick, pointing right', { x: 0, y: 0 }, { x: 100, y: 0 }, 5, [[100 - 20 * Math.cos(Math.PI / 6), 10], [100 - 20 * Math.cos(Math.PI / 6), -10]]],
    ['pointing down', { x: 50, y: 0 }, { x: 50, y: 80 }, 3, [[44, 80 - 12 * Math.cos(Math.PI / 6)], [56, 80 - 12 * Math.cos(Math.PI / 6)]]],
    ['pointing left', { x: 100, y: 10 }, { x: 0, y: 10 }, 4, [[16 * Math.cos(Math.PI / 6), 2], [16 * Math.cos(Math.PI / 6), 18]]],
  ])('%s', (_name, start, end, width, expected) => {
    const wings = arrowHead(start, end, width);
    // The two wings lie symmetric about the shaft, in either order.
    const sorted = [...wings].sort((a, b) => a.x - b.x || a.y - b.y);
    close(sorted, [...expected].sort((a, b) => a[0] - b[0] || a[1] - b[1]));
  });
});

describe('mosaic cells and stroke widths', () => {
  it.each([
    [{ x: 0, y: 0, width: 120, height: 36 }, 10, 3],
    [{ x: 5, y: 5, width: 5, height: 5 }, 1, 1],
    [{ x: 0, y: 0, width: 18, height: 30 }, 2, 3],
    [{ x: 0, y: 0, width: 17.9, height: 29.9 }, 1, 2],
    [{ x: 0, y: 0, width: 0, height: 600 }, 1, 50],
  ])('%j is a %s × %s grid', (area, columns, rows) => {
    expect(mosaicGrid(area)).toEqual({ columns, rows });
  });

  it.each([
    [null, 2, 4],
    [1, 2, 4],
    [1.5, 2, 6],
    [2, 2, 8],
    [3, 3, 12],
  ])('scale factor %s: selection border %s, a width-4 mark %s image pixels', (scale, border, mark) => {
    expect(selectionLineWidth(scale)).toBe(border);
    expect(markWidth(4, scale)).toBe(mark);
  });

  it.each([
    [{ x: 0, y: 0, width: 100, height: 100 }, 12],
    [{ x: 0, y: 0, width: 20, height: 100 }, 5],
    [{ x: 0, y: 0, width: 100, height: 8 }, 2],
  ])('corner radius of %j is %s', (rect, radius) => {
    expect(roundedCornerRadius(rect)).toBe(radius);
  });
});

describe('exportSize', () => {
  it.each([
    [{ x: 3.3, y: 1, width: 10.4, height: 7.6 }, 10, 8],
    [{ x: 0, y: 0, width: 12.5, height: 8.5 }, 13, 9],
    [{ x: 0, y: 0, width: 0.2, height: 0 }, 1, 1],
  ])('%j exports %s × %s', (selection, width, height) => {
    expect(exportSize(selection)).toEqual({ width, height });
  });
});

describe('screenshotFileName', () => {
  const date = new Date(2026, 0, 5, 7, 8, 9);
  it.each([
    ['Quillow-screenshot', 'Quillow-screenshot-20260105-070809.png'],
    ['Quillow-screenshot.png', 'Quillow-screenshot-20260105-070809.png'],
    ['Shot.PNG', 'Shot-20260105-070809.png'],
    ['a.png.txt', 'a.png.txt-20260105-070809.png'],
  ])('%j gives %j', (base, name) => {
    expect(screenshotFileName(date, base)).toBe(name);
  });

  it('writes the local time on a 24-hour clock', () => {
    expect(screenshotFileName(new Date(2026, 11, 31, 23, 59, 58), 'x')).toBe('x-20261231-235958.png');
  });
});
