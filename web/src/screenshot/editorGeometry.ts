// Geometry of the screenshot editor: every point and rectangle is in image pixels of the
// capture (the monitor's physical pixels) unless its name says CSS.

export const MIN_SELECTION_PX = 8;
export const MIN_ANNOTATION_DRAG_PX = 6;
export const MOSAIC_CELL_PX = 12;
export const TOOLBAR_WIDTH_PX = 720;
export const TOOLBAR_HEIGHT_PX = 58;
export const DIM_FILL = 'rgba(0, 0, 0, 0.46)';
export const ACCENT_COLOR = '#4edfa6';

export type Tool = 'rect' | 'oval' | 'arrow' | 'mosaic';
export const TOOLS: readonly Tool[] = ['rect', 'oval', 'arrow', 'mosaic'];

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Annotation {
  tool: Tool;
  start: Point;
  end: Point;
  color: string;
  /** Stroke width in image pixels. */
  width: number;
}

export function normalizeRect(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

/** Edges included. */
export function rectContains(rect: Rect, point: Point): boolean {
  return point.x >= rect.x && point.x <= rect.x + rect.width && point.y >= rect.y && point.y <= rect.y + rect.height;
}

export function isValidSelection(rect: Rect | null): rect is Rect {
  return rect !== null && rect.width >= MIN_SELECTION_PX && rect.height >= MIN_SELECTION_PX;
}

export function distance(a: Point, b: Point): number {
  return Math.hypot(b.x - a.x, b.y - a.y);
}

/**
 * A pointer position in the window to image pixels: the canvas shows its buffer
 * (`buffer`, the image's natural size) stretched over `box` (its CSS box). The point is
 * kept inside the image, so a drag that leaves the window still selects the image only.
 */
export function clientToImage(clientX: number, clientY: number, box: Rect, buffer: Size): Point {
  const sx = box.width > 0 ? buffer.width / box.width : 1;
  const sy = box.height > 0 ? buffer.height / box.height : 1;
  return {
    x: clamp((clientX - box.x) * sx, 0, buffer.width),
    y: clamp((clientY - box.y) * sy, 0, buffer.height),
  };
}

function clamp(value: number, low: number, high: number): number {
  if (Number.isNaN(value)) return low;
  return Math.min(high, Math.max(low, value));
}

/** Where the toolbar goes (CSS pixels): under the selection's left edge, kept inside the window. */
export function toolbarPosition(
  selection: Rect,
  image: Size,
  window: Size,
  toolbarWidth: number = TOOLBAR_WIDTH_PX,
): { left: number; top: number } {
  const width = Math.max(TOOLBAR_WIDTH_PX, toolbarWidth);
  return {
    left: Math.max(12, Math.min(window.width - width, (selection.x / image.width) * window.width)),
    top: Math.min(window.height - TOOLBAR_HEIGHT_PX, ((selection.y + selection.height) / image.height) * window.height + 10),
  };
}

/** The far points of the arrow head's two strokes, which end at `end`. */
export function arrowHead(start: Point, end: Point, width: number): [Point, Point] {
  const length = Math.max(12, 4 * width);
  const angle = Math.atan2(end.y - start.y, end.x - start.x);
  const wing = (a: number): Point => ({ x: end.x - length * Math.cos(a), y: end.y - length * Math.sin(a) });
  return [wing(angle - Math.PI / 6), wing(angle + Math.PI / 6)];
}

/** Cells of a mosaic over `area`: about MOSAIC_CELL_PX image pixels each, at least one. */
export function mosaicGrid(area: Rect): { columns: number; rows: number } {
  return {
    columns: Math.max(1, Math.round(area.width / MOSAIC_CELL_PX)),
    rows: Math.max(1, Math.round(area.height / MOSAIC_CELL_PX)),
  };
}

export function roundedCornerRadius(rect: Rect): number {
  return Math.min(12, rect.width / 4, rect.height / 4);
}

/** The selection border, in image pixels. */
export function selectionLineWidth(scaleFactor: number | null | undefined): number {
  return Math.max(2, scaleFactor ?? 1);
}

/** A mark's stroke in image pixels for the slider's value in CSS pixels. */
export function markWidth(strokeWidth: number, scaleFactor: number | null | undefined): number {
  return strokeWidth * (scaleFactor ?? 1);
}

/** The exported image's size: the rounded selection, at least 1 × 1. */
export function exportSize(selection: Rect): Size {
  return { width: Math.max(1, Math.round(selection.width)), height: Math.max(1, Math.round(selection.height)) };
}

export function withoutPngExtension(name: string): string {
  return name.replace(/\.png$/i, '');
}

const two = (value: number) => String(value).padStart(2, '0');

/** "<base>-YYYYMMDD-HHMMSS.png" in local time. */
export function screenshotFileName(date: Date, base: string): string {
  const day = `${String(date.getFullYear()).padStart(4, '0')}${two(date.getMonth() + 1)}${two(date.getDate())}`;
  const time = `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
  return `${withoutPngExtension(base)}-${day}-${time}.png`;
}
