// Painting of the screenshot editor and the export of its selection.
import {
  ACCENT_COLOR,
  DIM_FILL,
  arrowHead,
  exportSize,
  mosaicGrid,
  normalizeRect,
  roundedCornerRadius,
  selectionLineWidth,
  type Annotation,
  type Point,
  type Rect,
} from './editorGeometry';

type Context = CanvasRenderingContext2D;

const NO_OFFSET: Point = { x: 0, y: 0 };

function newCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function roundedRectPath(context: Context, r: Rect): void {
  const radius = roundedCornerRadius(r);
  const right = r.x + r.width;
  const bottom = r.y + r.height;
  context.beginPath();
  context.moveTo(r.x + radius, r.y);
  context.arcTo(right, r.y, right, bottom, radius);
  context.arcTo(right, bottom, r.x, bottom, radius);
  context.arcTo(r.x, bottom, r.x, r.y, radius);
  context.arcTo(r.x, r.y, right, r.y, radius);
  context.closePath();
}

/** Draws one mark; `offset` moves it (the export draws the selection at the origin). */
export function drawAnnotation(context: Context, image: CanvasImageSource, mark: Annotation, offset: Point = NO_OFFSET): void {
  const s = { x: mark.start.x + offset.x, y: mark.start.y + offset.y };
  const e = { x: mark.end.x + offset.x, y: mark.end.y + offset.y };
  const r = normalizeRect(s, e);
  context.save();
  context.strokeStyle = mark.color;
  context.lineWidth = mark.width;
  switch (mark.tool) {
    case 'arrow': {
      context.lineCap = 'round';
      context.beginPath();
      context.moveTo(s.x, s.y);
      context.lineTo(e.x, e.y);
      for (const wing of arrowHead(s, e, mark.width)) {
        context.moveTo(wing.x, wing.y);
        context.lineTo(e.x, e.y);
      }
      context.stroke();
      break;
    }
    case 'mosaic': {
      // Samples the capture itself, never other marks.
      const area = normalizeRect(mark.start, mark.end);
      if (area.width > 0 && area.height > 0 && r.width > 0 && r.height > 0) {
        const grid = mosaicGrid(area);
        const scratch = newCanvas(grid.columns, grid.rows);
        const small = scratch.getContext('2d');
        if (small) {
          small.drawImage(image, area.x, area.y, area.width, area.height, 0, 0, grid.columns, grid.rows);
          context.imageSmoothingEnabled = false;
          context.drawImage(scratch, r.x, r.y, r.width, r.height);
        }
      }
      break;
    }
    case 'rect':
      context.lineJoin = 'round';
      roundedRectPath(context, r);
      context.stroke();
      break;
    case 'oval':
      context.lineJoin = 'round';
      context.beginPath();
      context.ellipse(r.x + r.width / 2, r.y + r.height / 2, r.width / 2, r.height / 2, 0, 0, Math.PI * 2);
      context.stroke();
      break;
  }
  context.restore();
}

export interface EditorScene {
  selection: Rect | null;
  marks: readonly Annotation[];
  draft: Annotation | null;
  scaleFactor: number | null;
}

/** The whole editor: the capture dimmed, the selection undimmed with its marks and border. */
export function paintEditor(context: Context, image: CanvasImageSource, scene: EditorScene): void {
  const { width, height } = context.canvas;
  context.clearRect(0, 0, width, height);
  context.drawImage(image, 0, 0, width, height);
  context.fillStyle = DIM_FILL;
  context.fillRect(0, 0, width, height);
  const selection = scene.selection;
  if (!selection) return;
  context.save();
  context.beginPath();
  context.rect(selection.x, selection.y, selection.width, selection.height);
  context.clip();
  context.drawImage(image, 0, 0, width, height);
  for (const mark of scene.marks) drawAnnotation(context, image, mark);
  if (scene.draft) drawAnnotation(context, image, scene.draft);
  context.restore();
  context.strokeStyle = ACCENT_COLOR;
  context.lineWidth = selectionLineWidth(scene.scaleFactor);
  context.strokeRect(selection.x, selection.y, selection.width, selection.height);
}

/** The selection with its marks (not the draft) at image resolution, as a PNG data URL. */
export function exportSelection(image: CanvasImageSource | null, selection: Rect | null, marks: readonly Annotation[]): string {
  if (!image || !selection) return '';
  const size = exportSize(selection);
  const canvas = newCanvas(size.width, size.height);
  const context = canvas.getContext('2d');
  if (!context) return '';
  context.drawImage(image, selection.x, selection.y, selection.width, selection.height, 0, 0, size.width, size.height);
  const offset = { x: -selection.x, y: -selection.y };
  for (const mark of marks) drawAnnotation(context, image, mark, offset);
  return canvas.toDataURL('image/png');
}
