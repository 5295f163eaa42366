// Drawing and the frame loop. Nothing runs while nothing changes: an animation frame is
// requested only while a clip has a frame due, the entrance slides or a drag is under
// way; between a clip's frames a timer sleeps until the next is due.
import { SLEEP_KEY } from '../clips/actionKeys';
import { sleepAnchor } from '../canvas/geometry';
import { frameIndex, isCompleted, msUntilNextFrame } from '../clips/timeline';
import type { SleepStep } from '../viewState';
import { mono, type PetContext } from './state';

export class FrameLoop {
  private rafHandle: number | null = null;
  private frameTimer: ReturnType<typeof setTimeout> | null = null;
  private sleepStep: SleepStep | null = null;

  constructor(private readonly ctx: PetContext) {}

  /** The sleep symbols move with the sleep loop's frames, in the same paint. */
  registerSleepStep(step: SleepStep | null): void {
    this.sleepStep = step;
  }

  drawFrame(image: HTMLImageElement): boolean {
    const { state, canvas, parts } = this.ctx;
    const drawn = canvas.draw(image);
    if (drawn) parts.cut.send();
    // A new frame under a cursor at rest can change what the cursor is over.
    if (drawn) parts.pointer.updatePassthrough();
    // The letters follow the frame's top themselves: a render per sleep frame costs more than the frame.
    if (drawn && state.currentKey === SLEEP_KEY) this.sleepStep?.(this.sleepOrigin());
    return drawn;
  }

  /** Two thirds across and at the top of the visible sprite. */
  sleepOrigin(): { x: number; y: number } {
    return sleepAnchor(this.ctx.canvas.opaqueBoundsOnCanvas(), this.ctx.view.getState().box);
  }

  requestFrame(): void {
    if (this.rafHandle !== null || !this.ctx.state.mounted) return;
    this.rafHandle = requestAnimationFrame((ts) => {
      this.rafHandle = null;
      this.tick(ts);
    });
  }

  cancelFrameTimer(): void {
    if (this.frameTimer !== null) clearTimeout(this.frameTimer);
    this.frameTimer = null;
  }

  /** An animation frame is asked for once `ms` have passed. */
  frameAfter(ms: number): void {
    this.frameTimer = setTimeout(() => {
      this.frameTimer = null;
      this.requestFrame();
    }, ms);
  }

  /** Sleeps until the current clip's next frame is due. */
  scheduleFrame(): void {
    const playback = this.ctx.state.playback;
    if (!playback) return;
    this.cancelFrameTimer();
    this.frameAfter(Math.ceil(msUntilNextFrame(playback.timeline, mono())) + 1);
  }

  stop(): void {
    this.cancelFrameTimer();
    if (this.rafHandle !== null) cancelAnimationFrame(this.rafHandle);
    this.rafHandle = null;
  }

  private tick(now: number): void {
    const { state, parts } = this.ctx;
    if (parts.hideSeek.busy()) {
      parts.pointer.dropSent();
      return;
    }
    let again = false;
    if (state.slide) {
      if (state.slide(now)) again = true;
      else state.slide = null;
    }
    if (parts.gestures.dragging) {
      parts.drag.queueMove(0, 0);
      again = true;
    }
    const playback = state.playback;
    if (playback) {
      const t = mono();
      const index = frameIndex(playback.timeline, t);
      if (index !== playback.lastIndex) {
        playback.lastIndex = index;
        this.drawFrame(playback.frames[index]);
      }
      if (isCompleted(playback.timeline, t)) parts.playback.finishPlayback();
      else this.scheduleFrame();
    } else if (!state.startupEntrance && !state.asleep) {
      parts.playback.playNextAuto();
    }
    if (again) this.requestFrame();
  }
}
