// The sprite canvas: draws one frame at a time into a backing store never coarser than
// the frame, and answers hit tests and opaque bounds from the frame's alpha channel.
import {
  alphaOf,
  backingSize,
  boundsOnCanvas,
  fitRect,
  hitTest,
  opaqueBounds,
  type DrawnState,
  type Pixels,
  type Rect,
  type Size,
} from './geometry';

interface Snapshot {
  pixels: Pixels | null;
  bounds: Rect | null | undefined;
}

const RESOLUTION_SETTLE_MS = 320;

export class SpriteCanvas {
  private canvas: HTMLCanvasElement | null = null;
  private box: Size = { width: 0, height: 0 };
  private image: HTMLImageElement | null = null;
  private state: DrawnState | null = null;
  private ratio = 1;
  // Alpha snapshots per decoded image: a looping clip rasterises each frame once.
  // Entries go with their images when the frame cache lets them go.
  private snapshots = new WeakMap<HTMLImageElement, Snapshot>();
  private reader: CanvasRenderingContext2D | null = null;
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
    this.canvas = canvas;
    if (canvas) {
      this.watchResolution();
      this.redraw();
    } else {
      this.unwatchResolution();
    }
  }

  setBox(box: Size): void {
    if (box.width === this.box.width && box.height === this.box.height) return;
    this.box = { ...box };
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

  private snapshot(): Snapshot | null {
    const image = this.image;
    if (!image) return null;
    let snap = this.snapshots.get(image);
    if (!snap) {
      snap = { pixels: this.readPixels(image), bounds: undefined };
      this.snapshots.set(image, snap);
    }
    return snap;
  }

  private readPixels(image: HTMLImageElement): Pixels | null {
    const width = image.naturalWidth;
    const height = image.naturalHeight;
    try {
      if (!this.reader) this.reader = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
      const reader = this.reader;
      if (!reader) return null;
      reader.canvas.width = width;
      reader.canvas.height = height;
      reader.clearRect(0, 0, width, height);
      reader.drawImage(image, 0, 0);
      return alphaOf(width, height, reader.getImageData(0, 0, width, height).data);
    } catch {
      // A tainted image (decoded without cross-origin mode) has no readable pixels.
      return null;
    }
  }

  private displayed(): { rect: DOMRect; size: Size } | null {
    if (!this.canvas) return null;
    const rect = this.canvas.getBoundingClientRect();
    return { rect, size: { width: rect.width, height: rect.height } };
  }

  isOpaqueAt(clientX: number, clientY: number): boolean {
    const state = this.state;
    const shown = this.displayed();
    if (!state || !shown) return false;
    return hitTest(state, shown.size, clientX - shown.rect.left, clientY - shown.rect.top, this.snapshot()?.pixels ?? null);
  }

  /** The visible bounds in canvas (page) pixels relative to the canvas; null when unknown. */
  opaqueBoundsOnCanvas(): Rect | null {
    const state = this.state;
    const shown = this.displayed();
    const snap = this.snapshot();
    if (!state || !shown || !snap || !snap.pixels) return null;
    if (snap.bounds === undefined) snap.bounds = opaqueBounds(snap.pixels);
    return snap.bounds ? boundsOnCanvas(state, shown.size, snap.bounds) : null;
  }

  /** The visible bounds in client coordinates (the pet anchor), or null. */
  opaqueBoundsOnClient(): Rect | null {
    const bounds = this.opaqueBoundsOnCanvas();
    const shown = this.displayed();
    if (!bounds || !shown) return null;
    return { left: bounds.left + shown.rect.left, top: bounds.top + shown.rect.top, width: bounds.width, height: bounds.height };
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

  private unwatchResolution(): void {
    this.resolutionQuery?.removeEventListener?.('change', this.onResolution);
    this.resolutionQuery = null;
  }

  dispose(): void {
    this.unwatchResolution();
    if (this.resolutionTimer !== null) clearTimeout(this.resolutionTimer);
    this.resolutionTimer = null;
    this.canvas = null;
    this.image = null;
    this.state = null;
  }
}
