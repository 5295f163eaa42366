import { describe, expect, it } from 'vitest';
import { normalizePetRuntime } from '../../defaults/petRuntime';
import { backingSize, boundsOnCanvas, fitRect, frameMaskOf, hitTest, hitboxRect, opaqueShape, spriteBox, spriteRect } from './geometry';

describe('backing store', () => {
  it.each([
    // box, natural, dpr, backing
    [120, 512, 2, 512],
    [200, 300, 2, 400],
    [200, 100, 1, 200],
    [200, 100, 0, 200],
    [0, 64, 1, 1],
  ])('a %i px box with %i px frames at ratio %f is %i px', (box, natural, dpr, expected) => {
    expect(backingSize({ width: box, height: box }, { width: natural, height: natural }, dpr)).toEqual({
      width: Math.max(1, expected),
      height: Math.max(1, expected),
    });
  });

  it('a frame is fitted by aspect, centred and on the bottom edge', () => {
    expect(fitRect({ width: 400, height: 400 }, { width: 200, height: 100 })).toEqual({ left: 0, top: 200, width: 400, height: 200 });
    expect(fitRect({ width: 400, height: 400 }, { width: 100, height: 200 })).toEqual({ left: 100, top: 0, width: 200, height: 400 });
  });
});

function pixels(width: number, height: number, alphaAt: Record<string, number>) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (const [key, alpha] of Object.entries(alphaAt)) {
    const [x, y] = key.split(',').map(Number);
    data[(y * width + x) * 4 + 3] = alpha;
  }
  return frameMaskOf(width, height, data);
}

describe('hit test and opaque bounds', () => {
  // 4 x 5: the bits of a row run across byte boundaries.
  const image = pixels(4, 5, { '1,1': 20, '2,2': 200, '3,2': 40, '0,4': 15, '3,4': 16 });
  const state = { backing: { width: 8, height: 10 }, drawn: { left: 0, top: 0, width: 8, height: 10 }, natural: { width: 4, height: 5 } };
  const displayed = { width: 4, height: 5 };

  it.each([
    [1.5, 1.5, true], // alpha 20: takes a click
    [0.5, 0.5, false],
    [2.5, 2.5, true],
    [0.5, 4.5, false], // alpha 15
    [3.5, 4.5, true], // alpha 16, the last pixel
    [5, 5, false], // outside the drawn rectangle
  ])('point (%f, %f) is opaque: %s', (x, y, expected) => {
    expect(hitTest(state, displayed, x, y, image)).toBe(expected);
  });

  it('alpha 20 is clickable but outside the bounds; unreadable pixels count as opaque', () => {
    const bounds = image.bounds!;
    expect(bounds).toEqual({ left: 2, top: 2, width: 2, height: 1 });
    expect(boundsOnCanvas(state, displayed, bounds)).toEqual({ left: 2, top: 2, width: 2, height: 1 });
    expect(pixels(2, 2, { '0,0': 31 }).bounds).toBeNull();
    expect(hitTest(state, displayed, 0.5, 0.5, null)).toBe(true);
  });
});

describe('window cut to the frame', () => {
  // An L of mostly opaque pixels in a 4 x 4 frame, shown at twice its size; a faint edge pixel stays out.
  const image = pixels(4, 4, { '0,0': 255, '0,1': 255, '0,2': 128, '1,2': 255, '2,2': 200, '3,3': 127 });
  const state = { backing: { width: 8, height: 8 }, drawn: { left: 0, top: 0, width: 8, height: 8 }, natural: { width: 4, height: 4 } };

  it('takes the mostly opaque pixels, row by row, alike rows merged', () => {
    expect(opaqueShape(state, { width: 8, height: 8 }, image)).toEqual([
      [0, 0, 2, 4],
      [0, 4, 6, 2],
    ]);
  });

  it('at a size between pixels rounds outward; unreadable pixels give the drawn rectangle', () => {
    expect(opaqueShape(state, { width: 6, height: 6 }, image)).toEqual([
      [0, 0, 2, 3],
      [0, 3, 5, 2],
    ]);
    expect(opaqueShape(state, { width: 8, height: 8 }, null)).toEqual([[0, 0, 8, 8]]);
  });
});

describe('sprite geometry', () => {
  it('the box is the hitbox with its margins, scaled; the hitbox sits on the box bottom', () => {
    const runtime = normalizePetRuntime({ sprite: { hitbox: { x: 10, y: 5, width: 100, height: 120 } } });
    const box = spriteBox(runtime, 0.5);
    expect(box).toEqual({ width: 60, height: 65 });
    const sprite = spriteRect({ width: 108, height: 81 }, box);
    expect(sprite).toEqual({ left: 24, top: 16, width: 60, height: 65 });
    expect(hitboxRect(runtime, 0.5, sprite)).toEqual({ left: 29, top: 19, width: 50, height: 60 });
    expect(spriteBox(null, 1)).toEqual({ width: 256, height: 256 });
  });
});
