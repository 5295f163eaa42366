// The sprite canvas: draws one frame at a time into a backing store never coarser than
// the frame, and answers hit tests and opaque bounds from the frame's mask.
import { frameMask } from './frameMask';
import { backingSize, boundsOnCanvas, fitRect, hitTest, opaqueShape, type DrawnState, type Rect, type Size } from './geometry';

/** Where the canvas shows on the page: read once, kept until a resize. */
interface Layout {
  left: number;
  top: number;
  size: Size;
  /** The page size it was read at. */
  page: Size;
}

const RESOLUTION_SETTLE_MS = 320;

type ShapeRects = [number, number, number, number][];

export class SpriteCanvas {
  private canvas: HTMLCanvasElement | null = null;
  private box: Size = { width: 0, height: 0 };
  private image: HTMLImageElement | null = null;
  private state: DrawnState | null = null;
  private ratio = 1;
  // The canvas sits centred on the page's bottom edge at the box size: it moves only when
  // the page or the box is resized. The page size is checked on each read, since a press
  // can arrive before the page has heard of its own resize.
  private layout: Layout | null = null;
  private resizes: ResizeObserver | null = null;
  private readonly forgetLayout = () => {
    this.layout = null;
  };
  // The last window cut worked out per frame, with the layout it was for: a looping
  // clip works each frame's out once.
  private shapes = new WeakMap<HTMLImageElement, { layout: string; rects: ShapeRects }>();
  private resolutionQuery: MediaQueryList | null = null;
  private resolutionTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly onResolution = () => {
    if (this.resolutionTimer !== null) clearTimeout(this.resolutionTimer);
    this.watchResolution();
    this.resolutionTimer = setTimeout(() => {
      this.resolutionTimer = null;
      if ((window.devicePixelRatio || 1) !== this.ratio) this.redraw();
    }, RESOLUTION_SETTLE_MS);
  };

  attach(canvas: HTMLCanvasElement | null): void {
    if (this.canvas === canvas) return;
    this.unwatchLayout();
    this.canvas = canvas;
    if (canvas) {
      this.watchResolution();
      this.watchLayout(canvas);
      this.redraw();
    } else {
      this.unwatchResolution();
    }
  }

  setBox(box: Size): void {
    if (box.width === this.box.width && box.height === this.box.height) return;
    this.box = { ...box };
    this.layout = null;
    this.redraw();
  }

  currentImage(): HTMLImageElement | null {
    return this.image;
  }

  /** False when there is nothing to draw on or nothing to draw. */
  draw(image: HTMLImageElement | null | undefined): boolean {
    const canvas = this.canvas;
    if (!canvas || !image || !image.naturalWidth || !image.naturalHeight) return false;
    const ctx = canvas.getContext('2d');
    if (!ctx) return false;
    const natural = { width: image.naturalWidth, height: image.naturalHeight };
    this.ratio = window.devicePixelRatio || 1;
    const backing = backingSize(this.box, natural, this.ratio);
    if (canvas.width !== backing.width) canvas.width = backing.width;
    if (canvas.height !== backing.height) canvas.height = backing.height;
    const drawn = fitRect(backing, natural);
    ctx.clearRect(0, 0, backing.width, backing.height);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(image, drawn.left, drawn.top, drawn.width, drawn.height);
    this.image = image;
    this.state = { backing, drawn, natural };
    return true;
  }

  clear(): void {
    this.image = null;
    this.state = null;
    const canvas = this.canvas;
    canvas?.getContext('2d')?.clearRect(0, 0, canvas.width, canvas.height);
  }

  private redraw(): void {
    if (this.image) this.draw(this.image);
  }

  private displayed(): Layout | null {
    if (!this.canvas) return null;
    const page = this.layout?.page;
    if (!this.layout || page?.width !== window.innerWidth || page?.height !== window.innerHeight) {
      const rect = this.canvas.getBoundingClientRect();
      this.layout = {
        left: rect.left,
        top: rect.top,
        size: { width: rect.width, height: rect.height },
        page: { width: window.innerWidth, height: window.innerHeight },
      };
    }
    return this.layout;
  }

  isOpaqueAt(clientX: number, clientY: number): boolean {
    const state = this.state;
    const shown = this.displayed();
    if (!state || !shown || !this.image) return false;
    return hitTest(state, shown.size, clientX - shown.left, clientY - shown.top, frameMask(this.image));
  }

  /** The visible bounds in canvas (page) pixels relative to the canvas; null when unknown. */
  opaqueBoundsOnCanvas(): Rect | null {
    const state = this.state;
    const shown = this.displayed();
    const bounds = this.image ? frameMask(this.image)?.bounds : null;
    if (!state || !shown || !bounds) return null;
    return boundsOnCanvas(state, shown.size, bounds);
  }

  /** The visible bounds in client coordinates (the pet anchor), or null. */
  opaqueBoundsOnClient(): Rect | null {
    const bounds = this.opaqueBoundsOnCanvas();
    const shown = this.displayed();
    if (!bounds || !shown) return null;
    return { left: bounds.left + shown.left, top: bounds.top + shown.top, width: bounds.width, height: bounds.height };
  }

  /** What the drawn frame shows, as rectangles in client coordinates; null when nothing is drawn. */
  opaqueShapeOnClient(): ShapeRects | null {
    const state = this.state;
    const shown = this.displayed();
    const image = this.image;
    if (!state || !shown || !image || shown.size.width <= 0) return null;
    const dx = Math.round(shown.left);
    const dy = Math.round(shown.top);
    const layout = `${shown.size.width}x${shown.size.height}/${state.backing.width}x${state.backing.height}/${dx},${dy}`;
    let shape = this.shapes.get(image);
    if (shape?.layout !== layout) {
      const rects = opaqueShape(state, shown.size, frameMask(image)).map(([x, y, w, h]): [number, number, number, number] => [x + dx, y + dy, w, h]);
      shape = { layout, rects };
      this.shapes.set(image, shape);
    }
    return shape.rects;
  }

  hasDrawing(): boolean {
    return this.state !== null;
  }

  private watchResolution(): void {
    this.unwatchResolution();
    if (typeof window.matchMedia !== 'function') return;
    this.resolutionQuery = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    this.resolutionQuery.addEventListener?.('change', this.onResolution);
  }

  private watchLayout(canvas: HTMLCanvasElement): void {
    if (typeof ResizeObserver === 'function') {
      this.resizes = new ResizeObserver(this.forgetLayout);
      this.resizes.observe(canvas);
    }
  }

  private unwatchLayout(): void {
    this.resizes?.disconnect();
    this.resizes = null;
    this.layout = null;
  }

  private unwatchResolution(): void {
    this.resolutionQuery?.removeEventListener?.('change', this.onResolution);
    this.resolutionQuery = null;
  }

  dispose(): void {
    this.unwatchResolution();
    this.unwatchLayout();
    if (this.resolutionTimer !== null) clearTimeout(this.resolutionTimer);
    this.resolutionTimer = null;
    this.canvas = null;
    this.image = null;
    this.state = null;
  }
}
