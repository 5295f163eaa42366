// The previews' clock: time that stands still while a preview may not animate, and a
// wake-up that sleeps on a timer until the next change is due, then draws on an
// animation frame. Nothing is scheduled while paused or idle.

export class PreviewClock {
  private offset = 0;
  private pausedAt: number | null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;

  /** Starts paused; `resume` lets time run. */
  constructor(private readonly step: () => void) {
    this.pausedAt = performance.now();
  }

  /** Milliseconds of running time (paused spans left out). */
  now(): number {
    return (this.pausedAt ?? performance.now()) - this.offset;
  }

  get running(): boolean {
    return this.pausedAt === null;
  }

  resume(): void {
    if (this.pausedAt === null) return;
    this.offset += performance.now() - this.pausedAt;
    this.pausedAt = null;
    this.wake(0);
  }

  pause(): void {
    if (this.pausedAt !== null) return;
    this.pausedAt = performance.now();
    this.cancel();
  }

  /** Runs the step on the next animation frame after `delay` ms; a sooner wake-up replaces a later one. */
  wake(delay: number): void {
    if (this.pausedAt !== null) return;
    this.cancel();
    const onFrame = () => {
      this.frame = null;
      if (this.pausedAt === null) this.step();
    };
    if (delay <= 0) {
      this.frame = requestAnimationFrame(onFrame);
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      this.frame = requestAnimationFrame(onFrame);
    }, Math.ceil(delay));
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.timer = null;
    this.frame = null;
  }

  dispose(): void {
    this.cancel();
    this.pausedAt = this.pausedAt ?? performance.now();
  }
}
