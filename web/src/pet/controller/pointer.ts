// The cursor and the pointer: pass-through decided from where the cursor is (the page's
// own pointer events or the shell's "pet-cursor" readings) and sent only on change;
// presses, moves and the wheel over the drawn pixels; where the pet is on the page.
import type { PetMenuAnchor } from '../../native/types';
import type { Point } from '../behaviour/pointerGestures';
import { hitboxRect, spriteBox, spriteRect, type Rect } from '../canvas/geometry';
import type { PetContext } from './state';

export const SCALE_STEP = 0.02;

export class PetPointer {
  private mouse = { x: -1, y: -1 };
  private passthroughSent: boolean | null = null;

  constructor(private readonly ctx: PetContext) {}

  /** What was last sent; null when unknown. */
  get passthrough(): boolean | null {
    return this.passthroughSent;
  }

  /** Where the cursor is, in page coordinates: from the page's own pointer events or the shell's cursor watch. */
  pointerAt(clientX: number, clientY: number): void {
    this.mouse = { x: clientX, y: clientY };
    this.updatePassthrough();
  }

  /** Decided only while the view has revealed the window: before that the window is not the view's to drive. */
  updatePassthrough(): void {
    const { state, deps, canvas, parts } = this.ctx;
    if (parts.hideSeek.busy() || !state.revealed) return;
    const { x, y } = this.mouse;
    const inside = x >= 0 && y >= 0 && x <= window.innerWidth && y <= window.innerHeight;
    const over = inside && canvas.isOpaqueAt(x, y);
    this.sendPassthrough(deps.prefs().clickThrough || !(parts.gestures.dragging || over));
  }

  sendPassthrough(enabled: boolean): void {
    if (!this.ctx.deps.inShell || this.passthroughSent === enabled) return;
    this.passthroughSent = enabled;
    this.ctx.client.setCursorPassthrough(enabled).catch(() => {
      // Unknown state on the native side: send again next time.
      this.passthroughSent = null;
    });
  }

  /** The native side's pass-through is not known (a reveal, hide-and-seek): the next decision is sent. */
  dropSent(): void {
    this.passthroughSent = null;
  }

  /** A bubble was shown or hidden: the native side re-enables the mouse on the pet window, so the cached value is stale. */
  forgetPassthrough(): void {
    this.passthroughSent = null;
    this.updatePassthrough();
  }

  isOpaqueAt(clientX: number, clientY: number): boolean {
    return this.ctx.canvas.isOpaqueAt(clientX, clientY);
  }

  press(event: { button: number; pointerId: number; screenX: number; screenY: number; clientX: number; clientY: number }): void {
    this.ctx.parts.gestures.press(event.button, event.pointerId, { x: event.screenX, y: event.screenY }, this.isOpaqueAt(event.clientX, event.clientY));
  }

  move(pointerId: number, screen: Point): void {
    this.ctx.parts.gestures.move(pointerId, screen);
  }

  wheel(clientX: number, clientY: number, deltaY: number): boolean {
    const { state, deps, parts } = this.ctx;
    if (parts.gestures.dragging || parts.hideSeek.busy() || !state.runtime || deltaY === 0) return false;
    const prefs = deps.prefs();
    const page = { width: window.innerWidth, height: window.innerHeight };
    const box = spriteBox(state.runtime, prefs.scale);
    const hit = hitboxRect(state.runtime, prefs.scale, spriteRect(page, box));
    const inHitbox = clientX >= hit.left && clientX <= hit.left + hit.width && clientY >= hit.top && clientY <= hit.top + hit.height;
    if (!inHitbox || !this.isOpaqueAt(clientX, clientY)) return false;
    const direction = deltaY < 0 ? 1 : -1;
    const scale = Math.min(1.5, Math.max(0.5, Number((Math.round((prefs.scale + SCALE_STEP * direction) / SCALE_STEP) * SCALE_STEP).toFixed(2))));
    if (scale !== prefs.scale) deps.savePrefs({ ...prefs, scale }).catch(() => {});
    return true;
  }

  /** The visible pixels in page coordinates: the opaque bounds, else the hitbox, else the sprite box. */
  anchor(): PetMenuAnchor {
    const { state, deps, canvas } = this.ctx;
    const bounds = canvas.opaqueBoundsOnClient();
    if (bounds) return bounds;
    const page = { width: window.innerWidth, height: window.innerHeight };
    const scale = deps.prefs().scale;
    const box = spriteBox(state.runtime, scale);
    const sprite = spriteRect(page, box);
    const rect: Rect = state.runtime ? hitboxRect(state.runtime, scale, sprite) : sprite;
    return { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
  }

  hitbox(): Rect | null {
    const { state, deps } = this.ctx;
    if (!state.runtime) return null;
    const scale = deps.prefs().scale;
    const page = { width: window.innerWidth, height: window.innerHeight };
    return hitboxRect(state.runtime, scale, spriteRect(page, spriteBox(state.runtime, scale)));
  }
}
