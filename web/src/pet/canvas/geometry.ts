// Sprite geometry and the canvas arithmetic behind drawing, hit testing and opaque bounds.
import type { PetRuntime } from '../../defaults/petRuntime';

export interface Size {
  width: number;
  height: number;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const WINDOW_SIDE_PADDING = 24;
export const WINDOW_TOP_PADDING = 16;
/** Alpha at or above which a pixel takes a click. */
export const HIT_ALPHA = 16;
/** Alpha at or above which a pixel counts for the visible bounds. */
export const BOUNDS_ALPHA = 32;

/** The sprite box in page pixels: the hitbox with its margins on both sides, scaled; 256 x 256 without a runtime. */
export function spriteBox(runtime: PetRuntime | null, scale: number): Size {
  if (!runtime) return { width: 256, height: 256 };
  const { hitbox } = runtime.sprite;
  return {
    width: Math.round((hitbox.x * 2 + hitbox.width) * scale),
    height: Math.round((hitbox.y * 2 + hitbox.height) * scale),
  };
}

/** The pet window that holds the sprite box: 24 px each side, 16 px above. */
export function petWindowSize(box: Size): Size {
  return { width: box.width + WINDOW_SIDE_PADDING * 2, height: box.height + WINDOW_TOP_PADDING };
}

export function windowSizeKey(box: Size): string {
  return `${box.width}x${box.height}x${WINDOW_TOP_PADDING}`;
}

/** Where the sprite box sits in the page: centred, on the bottom edge. */
export function spriteRect(page: Size, box: Size): Rect {
  return { left: (page.width - box.width) / 2, top: page.height - box.height, width: box.width, height: box.height };
}

/** The hitbox in page pixels (its y is measured upward from the sprite's bottom). */
export function hitboxRect(runtime: PetRuntime, scale: number, sprite: Rect): Rect {
  const { hitbox } = runtime.sprite;
  return {
    left: Math.round(sprite.left + hitbox.x * scale),
    top: Math.round(sprite.top + sprite.height - (hitbox.y + hitbox.height) * scale),
    width: Math.round(hitbox.width * scale),
    height: Math.round(hitbox.height * scale),
  };
}

/** Backing-store size: never coarser than the device pixels nor than the frame itself. */
export function backingSize(box: Size, natural: Size, devicePixelRatio: number): Size {
  const u = Math.max(
    devicePixelRatio || 1,
    natural.width / Math.max(1, box.width),
    natural.height / Math.max(1, box.height),
  );
  return { width: Math.max(1, Math.ceil(box.width * u)), height: Math.max(1, Math.ceil(box.height * u)) };
}

/** The image fitted inside the backing store, keeping its aspect, centred and on the bottom edge. */
export function fitRect(backing: Size, natural: Size): Rect {
  const factor = Math.min(backing.width / natural.width, backing.height / natural.height);
  const width = natural.width * factor;
  const height = natural.height * factor;
  return { left: (backing.width - width) / 2, top: backing.height - height, width, height };
}

/** The alpha channel of an image, one byte per pixel, row by row. */
export interface Pixels {
  width: number;
  height: number;
  alpha: Uint8Array;
}

/** Keeps only the alpha bytes of RGBA data. */
export function alphaOf(width: number, height: number, rgba: Uint8ClampedArray): Pixels {
  const alpha = new Uint8Array(width * height);
  for (let i = 0; i < alpha.length; i += 1) alpha[i] = rgba[i * 4 + 3];
  return { width, height, alpha };
}

/** The smallest rectangle around every pixel with alpha >= threshold, in image pixels; null when none. */
export function opaqueBounds(pixels: Pixels, threshold = BOUNDS_ALPHA): Rect | null {
  const { width, height, alpha } = pixels;
  let minX = width;
  let minY = height;
  let maxX = -1;
  let maxY = -1;
  for (let y = 0; y < height; y += 1) {
    const row = y * width;
    for (let x = 0; x < width; x += 1) {
      if (alpha[row + x] >= threshold) {
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
      }
    }
  }
  if (maxX < 0) return null;
  return { left: minX, top: minY, width: maxX - minX + 1, height: maxY - minY + 1 };
}

/** Mostly opaque: what a window cut to the frame shows (see `opaqueShape`). */
export const SHAPE_ALPHA = 128;

/** A frame's alpha as the pointer needs it: one bit per pixel that takes a click, and the visible bounds. */
export interface FrameMask {
  width: number;
  height: number;
  /** Row by row, bit (i & 7) of byte (i >> 3) for pixel i. */
  hit: Uint8Array;
  /** The same for the mostly opaque pixels (alpha >= SHAPE_ALPHA). */
  solid: Uint8Array;
  bounds: Rect | null;
}

export function frameMaskOf(width: number, height: number, rgba: Uint8ClampedArray): FrameMask {
  const pixels = alphaOf(width, height, rgba);
  const hit = new Uint8Array((width * height + 7) >> 3);
  const solid = new Uint8Array((width * height + 7) >> 3);
  for (let i = 0; i < pixels.alpha.length; i += 1) {
    if (pixels.alpha[i] >= HIT_ALPHA) hit[i >> 3] |= 1 << (i & 7);
    if (pixels.alpha[i] >= SHAPE_ALPHA) solid[i >> 3] |= 1 << (i & 7);
  }
  return { width, height, hit, solid, bounds: opaqueBounds(pixels) };
}

export interface DrawnState {
  /** Backing-store size. */
  backing: Size;
  /** Where the image went, in backing pixels. */
  drawn: Rect;
  natural: Size;
}

/**
 * Whether a point (relative to the canvas's displayed top-left, page pixels) lies on
 * a pixel that takes a click. Without readable pixels every point of the drawn
 * rectangle counts.
 */
export function hitTest(state: DrawnState, displayed: Size, x: number, y: number, mask: FrameMask | null): boolean {
  if (displayed.width <= 0 || displayed.height <= 0) return false;
  const bx = (x * state.backing.width) / displayed.width - state.drawn.left;
  const by = (y * state.backing.height) / displayed.height - state.drawn.top;
  if (bx < 0 || by < 0 || bx >= state.drawn.width || by >= state.drawn.height) return false;
  if (!mask) return true;
  const ix = Math.floor((bx * state.natural.width) / state.drawn.width);
  const iy = Math.floor((by * state.natural.height) / state.drawn.height);
  if (ix < 0 || iy < 0 || ix >= mask.width || iy >= mask.height) return false;
  const i = iy * mask.width + ix;
  return (mask.hit[i >> 3] & (1 << (i & 7))) !== 0;
}

/**
 * Where the frame is mostly opaque, as [x, y, width, height] rectangles in displayed
 * (page) pixels of the canvas, outward to whole pixels: one band per page row, alike rows
 * merged. A window cut to it on a desktop without a compositor shows no dark fringe of
 * faint edge pixels (there they are drawn without blending). Without readable pixels,
 * the drawn rectangle.
 */
export function opaqueShape(state: DrawnState, displayed: Size, mask: FrameMask | null): [number, number, number, number][] {
  const toPageX = displayed.width / state.backing.width;
  const toPageY = displayed.height / state.backing.height;
  const left = state.drawn.left * toPageX;
  const top = state.drawn.top * toPageY;
  const width = state.drawn.width * toPageX;
  const height = state.drawn.height * toPageY;
  if (width <= 0 || height <= 0) return [];
  if (!mask) return [[Math.floor(left), Math.floor(top), Math.ceil(left + width) - Math.floor(left), Math.ceil(top + height) - Math.floor(top)]];
  const out: [number, number, number, number][] = [];
  const covered = new Uint8Array(mask.width);
  let previous = '';
  for (let py = Math.floor(top); py < Math.ceil(top + height); py += 1) {
    const iy0 = Math.max(0, Math.floor(((py - top) / height) * mask.height));
    const iy1 = Math.min(mask.height, Math.ceil(((py + 1 - top) / height) * mask.height));
    covered.fill(0);
    for (let iy = iy0; iy < iy1; iy += 1) {
      const row = iy * mask.width;
      for (let ix = 0; ix < mask.width; ix += 1) if (mask.solid[(row + ix) >> 3] & (1 << ((row + ix) & 7))) covered[ix] = 1;
    }
    const runs: number[] = [];
    for (let ix = 0; ix < mask.width; ix += 1) {
      if (!covered[ix]) continue;
      const start = ix;
      while (ix < mask.width && covered[ix]) ix += 1;
      const x0 = Math.floor(left + (start * width) / mask.width);
      const x1 = Math.ceil(left + (ix * width) / mask.width);
      // Runs that meet once in page pixels become one.
      if (runs.length > 0 && runs[runs.length - 1] >= x0) runs[runs.length - 1] = x1;
      else runs.push(x0, x1);
    }
    const key = runs.join(',');
    if (key !== '' && key === previous) {
      for (let i = out.length - runs.length / 2; i < out.length; i += 1) out[i][3] += 1;
      continue;
    }
    previous = key;
    for (let i = 0; i < runs.length; i += 2) out.push([runs[i], py, runs[i + 1] - runs[i], 1]);
  }
  return out;
}


/** Image-pixel bounds mapped through the drawn rectangle into displayed (page) pixels of the canvas. */
export function boundsOnCanvas(state: DrawnState, displayed: Size, bounds: Rect): Rect {
  const sx = state.drawn.width / state.natural.width;
  const sy = state.drawn.height / state.natural.height;
  const toPageX = displayed.width / state.backing.width;
  const toPageY = displayed.height / state.backing.height;
  return {
    left: (state.drawn.left + bounds.left * sx) * toPageX,
    top: (state.drawn.top + bounds.top * sy) * toPageY,
    width: bounds.width * sx * toPageX,
    height: bounds.height * sy * toPageY,
  };
}

/** Where the sleep letters start: two thirds across and at the top of the visible sprite (box-relative). */
export function sleepAnchor(bounds: Rect | null, box: Size): { x: number; y: number } {
  if (!bounds) return { x: (box.width * 2) / 3, y: 0 };
  return { x: Math.round(bounds.left + (bounds.width * 2) / 3), y: Math.round(bounds.top) };
}
