// Pointer rules of the pet: what a press, a move and a release mean (click, double
// click, hold, drag, wake, menu). The host carries out the effects.

export const DRAG_THRESHOLD_PX = 4;
export const HOLD_MS = 300;
export const DOUBLE_CLICK_MS = 500;
export const WAKE_GUARD_MS = 500;

export interface Point {
  x: number;
  y: number;
}

export interface PointerHost {
  now(): number;
  hideSeekRunning(): boolean;
  asleep(): boolean;
  /** A right press on the pet. */
  openMenu(): void;
  /** A left press while awake: the last input time moves. */
  noteInput(): void;
  doubleClick(): void;
  scheduleClickLine(): void;
  cancelClickLine(): void;
  wake(): void;
  hideMenu(): void;
  /** Menu and bubble windows let the cursor through while a press is held. */
  companionPassthrough(enabled: boolean): void;
  capture(pointerId: number): void;
  releaseCapture(pointerId: number): void;
  dragStart(at: Point): void;
  dragMove(to: Point): void;
  /** The drag ended; `finalPoint` is the release point (none for a cancel or a forced end). */
  dragEnd(finalPoint: Point | null): void;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export type ForcedEndReason = 'lost-pointer-capture' | 'orphan-pointerup' | 'document-hidden';

interface Tracked {
  start: Point;
  pointerId: number;
}

export class PointerGestures {
  private tracked: Tracked | null = null;
  private holdTimer: unknown = null;
  private pressCount = 0;
  private pressResetTimer: unknown = null;
  private lastPointerDownAt = 0;
  private wakeGuardUntil = 0;
  dragging = false;

  constructor(private readonly host: PointerHost) {}

  /** `opaque`: the press landed on a visible pixel of the pet. */
  press(button: number, pointerId: number, screen: Point, opaque: boolean): void {
    const host = this.host;
    if (host.hideSeekRunning() || !opaque) return;
    if (button === 2) {
      host.openMenu();
      return;
    }
    if (button !== 0) return;
    if (!host.asleep()) {
      const now = host.now();
      this.pressCount += 1;
      if (this.pressResetTimer !== null) host.clearTimer(this.pressResetTimer);
      this.pressResetTimer = host.setTimer(() => {
        this.pressResetTimer = null;
        this.pressCount = 0;
      }, DOUBLE_CLICK_MS);
      host.noteInput();
      const previous = this.lastPointerDownAt;
      const isDouble =
        this.pressCount >= 2 && now >= this.wakeGuardUntil && previous > 0 && now - previous <= DOUBLE_CLICK_MS;
      this.lastPointerDownAt = now;
      host.cancelClickLine();
      if (isDouble) host.doubleClick();
      else host.scheduleClickLine();
    }
    this.tracked = { start: { ...screen }, pointerId };
    host.capture(pointerId);
    host.companionPassthrough(true);
    this.stopHold();
    this.holdTimer = host.setTimer(() => {
      this.holdTimer = null;
      if (this.tracked?.pointerId === pointerId) this.startDrag();
    }, HOLD_MS);
  }

  move(pointerId: number, screen: Point): void {
    const tracked = this.tracked;
    if (!tracked || tracked.pointerId !== pointerId) return;
    if (!this.dragging) {
      if (distance(tracked.start, screen) < DRAG_THRESHOLD_PX) return;
      this.startDrag();
      if (!this.dragging) return;
    }
    this.host.dragMove({ ...screen });
  }

  /** Release (`up`) or cancel of a pointer seen by the pet's root. */
  release(pointerId: number, screen: Point, kind: 'up' | 'cancel'): void {
    const tracked = this.tracked;
    if (!tracked || tracked.pointerId !== pointerId) return;
    const host = this.host;
    this.tracked = null;
    this.stopHold();
    if (this.dragging) {
      this.dragging = false;
      host.dragEnd(kind === 'up' ? { ...screen } : null);
    } else {
      if (host.asleep() && kind === 'up' && distance(tracked.start, screen) < DRAG_THRESHOLD_PX) this.wake();
      host.hideMenu();
    }
    host.companionPassthrough(false);
    host.releaseCapture(pointerId);
  }

  /** A release or cancel that reached only the window. */
  windowRelease(pointerId: number, screen: Point, kind: 'up' | 'cancel'): void {
    if (this.tracked?.pointerId === pointerId) this.release(pointerId, screen, kind);
    else if (this.host.hideSeekRunning() || this.dragging) this.forceEnd('orphan-pointerup');
  }

  /** The root lost the capture of a pointer: take it back while it matters, else end the gesture. */
  lostCapture(pointerId: number): void {
    if (this.tracked?.pointerId !== pointerId) return;
    if (this.host.hideSeekRunning() || this.dragging) this.host.capture(pointerId);
    else this.forceEnd('lost-pointer-capture');
  }

  forceEnd(_reason: ForcedEndReason): void {
    if (!this.tracked && !this.dragging) return;
    const host = this.host;
    const pointerId = this.tracked?.pointerId ?? null;
    this.tracked = null;
    this.stopHold();
    host.companionPassthrough(false);
    if (this.dragging) {
      this.dragging = false;
      host.dragEnd(null);
    } else {
      host.hideMenu();
    }
    if (pointerId !== null) host.releaseCapture(pointerId);
  }

  /** Waking by a click: double clicks are not recognised for a moment after it. */
  private wake(): void {
    const now = this.host.now();
    this.wakeGuardUntil = now + WAKE_GUARD_MS;
    this.pressCount = 0;
    this.lastPointerDownAt = now;
    this.host.cancelClickLine();
    this.host.wake();
  }

  private startDrag(): void {
    const tracked = this.tracked;
    if (!tracked || this.dragging || this.host.hideSeekRunning()) return;
    this.stopHold();
    this.host.cancelClickLine();
    this.host.noteInput();
    this.dragging = true;
    this.host.dragStart({ ...tracked.start });
  }

  private stopHold(): void {
    if (this.holdTimer !== null) {
      this.host.clearTimer(this.holdTimer);
      this.holdTimer = null;
    }
  }

  isTracking(): boolean {
    return this.tracked !== null;
  }

  dispose(): void {
    this.stopHold();
    if (this.pressResetTimer !== null) this.host.clearTimer(this.pressResetTimer);
    this.pressResetTimer = null;
  }
}

function distance(a: Point, b: Point): number {
  return Math.hypot(a.x - b.x, a.y - b.y);
}
