// Clip timelines: which frame shows at a time, on the clip's own frame clock.

export interface Timeline {
  count: number;
  fps: number;
  start: number;
  loop: boolean;
}

export function makeTimeline(count: number, fps: number, start: number, loop: boolean): Timeline {
  return { count, fps: fps > 0 && Number.isFinite(fps) ? fps : 1, start, loop };
}

function rawIndex(timeline: Timeline, now: number): number {
  return Math.floor((Math.max(0, now - timeline.start) * timeline.fps) / 1000);
}

export function frameIndex(timeline: Timeline, now: number): number {
  const raw = rawIndex(timeline, now);
  if (timeline.loop) {
    if (timeline.count === 0) return 0;
    return ((raw % timeline.count) + timeline.count) % timeline.count;
  }
  return Math.min(raw, timeline.count - 1);
}

export function isCompleted(timeline: Timeline, now: number): boolean {
  return !timeline.loop && rawIndex(timeline, now) >= timeline.count;
}

/** Milliseconds from `now` until the raw index next changes (when the next frame or the end is due). */
export function msUntilNextFrame(timeline: Timeline, now: number): number {
  const raw = rawIndex(timeline, now);
  const due = timeline.start + ((raw + 1) * 1000) / timeline.fps;
  return Math.max(0, due - now);
}
