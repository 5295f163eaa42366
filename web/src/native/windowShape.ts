// A transparent window's cut to what it shows, for desktops without a compositing manager
// (there its transparent pixels are drawn black). The shell answers what it does with the
// cut: while a compositor draws the window whole, the cut is only offered again every few
// seconds; while the shell cuts the window to its own frames, it is not sent at all. The
// shell's "window-cut" event tells of a change.
import { onWindowCut, setWindowShape, type WindowCut } from './client';

export type ShapeRect = [number, number, number, number];

export const SHAPE_RECHECK_MS = 2000;

type Listen = (heard: (cut: WindowCut) => void) => () => void;

export class WindowShape {
  private sent = '';
  // The shell's last answer; null before the first and after a failed one.
  private cut: WindowCut | null = null;
  private askedAt = -Infinity;
  private inFlight = false;
  private latest: ShapeRect[] | null = null;
  private retry: ReturnType<typeof setTimeout> | undefined;
  private unlisten: (() => void) | null = null;

  constructor(
    private readonly send: (rects: ShapeRect[]) => Promise<WindowCut>,
    private readonly now: () => number = () => performance.now(),
    private readonly listen: Listen | null = null,
  ) {}

  /** Whether the window is cut to this page's cut now (not on a composited desktop, nor before the first answer). */
  get active(): boolean {
    return this.cut === 'page';
  }

  /** Whether a cut is of any use to the shell (false while it cuts the window to its frames). */
  get wanted(): boolean {
    return this.cut !== 'frames';
  }

  update(rects: ShapeRect[]): void {
    if (!this.unlisten && this.listen) this.unlisten = this.listen(this.heard);
    this.latest = rects;
    this.flush();
  }

  /** Drops a send still waiting for its turn and stops listening. */
  dispose(): void {
    clearTimeout(this.retry);
    this.retry = undefined;
    this.latest = null;
    this.unlisten?.();
    this.unlisten = null;
  }

  private readonly heard = (cut: WindowCut): void => {
    this.cut = cut;
    if (cut === 'frames') {
      clearTimeout(this.retry);
      this.retry = undefined;
    } else if (cut === 'page') {
      // The shell holds whatever came last, perhaps long ago: the latest goes at once.
      this.sent = '';
      this.askedAt = -Infinity;
      this.flush();
    } else {
      this.askedAt = this.now();
    }
  };

  private flush(): void {
    const rects = this.latest;
    if (!rects || this.inFlight || this.cut === 'frames') return;
    const key = JSON.stringify(rects);
    if (key === this.sent && this.cut === 'page') return;
    const waited = this.now() - this.askedAt;
    if (this.cut !== 'page' && waited < SHAPE_RECHECK_MS) {
      // A changed cut still goes once the wait is over: a window cut only on
      // resize may not ask again, and the shell keeps the last cut it got.
      if (key !== this.sent && this.retry === undefined) {
        this.retry = setTimeout(() => {
          this.retry = undefined;
          this.flush();
        }, SHAPE_RECHECK_MS - waited);
      }
      return;
    }
    this.inFlight = true;
    this.askedAt = this.now();
    this.sent = key;
    this.send(rects)
      .then((cut) => {
        this.cut = cut;
      })
      .catch(() => {
        this.cut = null;
      })
      .finally(() => {
        this.inFlight = false;
        // A newer cut asked for meanwhile goes out now (or once its wait is over).
        if (this.latest && JSON.stringify(this.latest) !== this.sent) this.flush();
      });
  }
}

/** The shell's cut of this window, told of the shell's changes; `send` may look at each answer. */
export function shellWindowShape(send: (rects: ShapeRect[]) => Promise<WindowCut> = setWindowShape): WindowShape {
  return new WindowShape(send, undefined, onWindowCut);
}

/**
 * A rectangle with rounded corners as horizontal bands (each corner row inset by its curve).
 * A pixel stays when its centre is inside the curve: the faint edge pixels beyond would be
 * drawn unblended, as a dark fringe.
 */
export function roundedRect(x: number, y: number, width: number, height: number, radius: number): ShapeRect[] {
  const r = Math.max(0, Math.min(radius, width / 2, height / 2));
  const insets = Array.from({ length: Math.ceil(r) }, (_, i) =>
    Math.max(0, Math.ceil(r - Math.sqrt(Math.max(0, r * r - (r - i - 0.5) ** 2)) - 0.5)),
  );
  const out: ShapeRect[] = insets.map((inset, i): ShapeRect => [x + inset, y + i, width - inset * 2, 1]);
  const middle = height - insets.length * 2;
  if (middle > 0) out.push([x, y + insets.length, width, middle]);
  insets.forEach((inset, i) => out.push([x + inset, y + height - 1 - i, width - inset * 2, 1]));
  return out;
}

/** The client rectangle of each element with its corner radius, as one cut. */
export function elementsShape(elements: (Element | null | undefined)[], radius: number): ShapeRect[] {
  const out: ShapeRect[] = [];
  for (const element of elements) {
    if (!element) continue;
    const box = element.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) continue;
    const x = Math.floor(box.left);
    const y = Math.floor(box.top);
    out.push(...roundedRect(x, y, Math.ceil(box.right) - x, Math.ceil(box.bottom) - y, radius));
  }
  return out;
}
