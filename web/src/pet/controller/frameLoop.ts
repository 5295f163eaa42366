// Drawing and the frame loop. Nothing runs while nothing changes: an animation frame is
// requested only while the entrance slides or a drag is under way; between a clip's
// frames a timer sleeps until the next is due and draws it itself, as a hop through an
// animation frame costs the page a second script call per frame. A hidden page's timers
// still run (slowly): there the frame waits for an animation frame, which comes with
// the next show.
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

  /** The loop runs once `ms` have passed: at once on a shown page, else in the next animation frame. */
  frameAfter(ms: number): void {
    this.frameTimer = setTimeout(() => {
      this.frameTimer = null;
      if (document.visibilityState === 'hidden') this.requestFrame();
      else if (this.ctx.state.mounted && !this.paused()) this.step();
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

  /** Hide-and-seek has the window: the loop does nothing, and the pass-through sent is forgotten. */
  private paused(): boolean {
    if (!this.ctx.parts.hideSeek.busy()) return false;
    this.ctx.parts.pointer.dropSent();
    return true;
  }

  private tick(now: number): void {
    const { state, parts } = this.ctx;
    if (this.paused()) return;
    let again = false;
    if (state.slide) {
      if (state.slide(now)) again = true;
      else state.slide = null;
    }
    if (parts.gestures.dragging) {
      parts.drag.queueMove(0, 0);
      again = true;
    }
    this.step();
    if (again) this.requestFrame();
  }

  /** The clip's frame that is due, or the next clip. */
  private step(): void {
    const { state, parts } = this.ctx;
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
  }
}
