// Plays a clip's frames on the preview clock: once, or in loops of one timeline each.
// Draws only when the shown frame changes and sleeps until the next one is due.
import { frameIndex, isCompleted, makeTimeline, msUntilNextFrame, type Timeline } from '../../pet/clips/timeline';
import { PreviewClock } from './previewClock';

export interface FramePlayerHooks {
  draw(index: number): void;
  /** Loop mode: a timeline completed and a new one starts. */
  loopDone?(): void;
  /** Once mode: the last frame stays. */
  ended?(): void;
}

export class FramePlayer {
  private readonly clock: PreviewClock;
  private timeline: Timeline;
  private shown = -1;
  private done = false;

  constructor(
    private readonly count: number,
    private readonly fps: number,
    private readonly loop: boolean,
    private readonly hooks: FramePlayerHooks,
  ) {
    this.clock = new PreviewClock(() => this.step());
    this.timeline = makeTimeline(count, fps, this.clock.now(), false);
  }

  setRunning(running: boolean): void {
    if (running) this.clock.resume();
    else this.clock.pause();
  }

  get ended(): boolean {
    return this.done;
  }

  /** Plays again from the first frame. */
  replay(): void {
    this.timeline = makeTimeline(this.count, this.fps, this.clock.now(), false);
    this.shown = -1;
    this.done = false;
    this.clock.wake(0);
  }

  dispose(): void {
    this.clock.dispose();
  }

  private step(): void {
    if (this.done || this.count === 0) return;
    const now = this.clock.now();
    if (isCompleted(this.timeline, now)) {
      if (!this.loop) {
        this.show(this.count - 1);
        this.done = true;
        this.hooks.ended?.();
        return;
      }
      this.hooks.loopDone?.();
      this.timeline = makeTimeline(this.count, this.fps, now, false);
    }
    this.show(frameIndex(this.timeline, now));
    this.clock.wake(msUntilNextFrame(this.timeline, now));
  }

  private show(index: number): void {
    if (index === this.shown) return;
    this.shown = index;
    this.hooks.draw(index);
  }
}
