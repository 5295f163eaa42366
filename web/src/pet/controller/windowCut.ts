// The pet window's cut to the drawn frame's pixels, for the shell where it uses the
// page's cut (a desktop without a compositor, drawn on a GPU); during hide-and-seek,
// where the window covers the screen, only the sprite box.
import { shellWindowShape, type WindowShape } from '../../native/windowShape';
import { petWindowSize } from '../canvas/geometry';
import type { PetContext } from './state';

export class PetWindowCut {
  private readonly shape: WindowShape | null;

  constructor(private readonly ctx: PetContext) {
    this.shape = ctx.deps.inShell ? shellWindowShape() : null;
  }

  /** The cut of the frame drawn last. */
  send(): void {
    const { parts, view, canvas } = this.ctx;
    // Not even worked out while the shell cuts the window to its own frames.
    if (!this.shape?.wanted || parts.hideSeek.busy()) return;
    // Until the page has the window's new size its layout is the old one's: the
    // resize that follows cuts again. A cut from a stale layout could leave too
    // little of the window for the engine to keep drawing it.
    const size = petWindowSize(view.getState().box);
    if (window.innerWidth !== size.width || window.innerHeight !== size.height) return;
    const rects = canvas.opaqueShapeOnClient();
    if (rects) this.shape.update(rects);
  }

  /** During hide-and-seek the window covers the screen: only the sprite box shows. */
  hideSeek(box: { x: number; y: number; width: number; height: number } | null): void {
    if (!box) return this.shape?.update([[0, 0, 0, 0]]);
    const x = Math.floor(box.x);
    const y = Math.floor(box.y);
    this.shape?.update([[x, y, Math.ceil(box.x + box.width) - x, Math.ceil(box.y + box.height) - y]]);
  }

  dispose(): void {
    this.shape?.dispose();
  }
}
