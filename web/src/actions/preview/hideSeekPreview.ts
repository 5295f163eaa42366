// A miniature hide-and-seek inside the preview stage: nine rounds, one per frame, each
// peeking in from an edge, holding, hiding and pausing. No mouse; fixed timings.
import type { RandomSource } from '../../pet/behaviour/autoPlay';
import { edgePlacement, shuffledOrder, ROUNDS, type Box, type Vec } from '../../pet/hideSeek/game';

export const PEEK_MS = 900;
export const HOLD_MS = 1500;
export const HIDE_MS = 300;
export const PAUSE_MS = 400;
const SIZE_MIN = 25;
const SIZE_MAX = 300;
const SEARCH_STEPS = 24;
const SEARCH_MIN = 8;

export type PreviewPhase = 'peek' | 'hold' | 'hide' | 'pause';

export interface PreviewSprite {
  frame: number;
  rotation: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The largest base size whose on-screen box stays within half the stage each way. */
export function baseSizeFor(screen: Box, edge: 0 | 1 | 2 | 3, t: number, f: number, aspect: number): number {
  let low = SEARCH_MIN;
  let high = Math.max(SEARCH_MIN, screen.width, screen.height);
  const fits = (base: number) => {
    const placement = edgePlacement(screen, edge, t, f, base, aspect);
    return placement.width <= screen.width / 2 && placement.height <= screen.height / 2;
  };
  for (let i = 0; i < SEARCH_STEPS; i += 1) {
    const mid = (low + high) / 2;
    if (fits(mid)) low = mid;
    else high = mid;
  }
  return low;
}

export class HideSeekPreview {
  readonly screen: Box;
  private readonly aspects: number[];
  private readonly random: RandomSource;
  order: number[];
  round = 0;
  edge = -1;
  phase: PreviewPhase = 'peek';
  private began = 0;
  private duration = PEEK_MS;
  private from: Vec = { x: 0, y: 0 };
  private to: Vec = { x: 0, y: 0 };
  private hidden: Vec = { x: 0, y: 0 };
  private shown: Vec = { x: 0, y: 0 };
  sprite: PreviewSprite = { frame: 0, rotation: 0, x: 0, y: 0, width: 0, height: 0 };

  /** `aspects`: width / height of each of the nine frames. */
  constructor(stage: { width: number; height: number }, aspects: number[], now: number, random: RandomSource = Math.random) {
    this.screen = { x: 0, y: 0, width: stage.width, height: stage.height };
    this.aspects = aspects;
    this.random = random;
    this.order = shuffledOrder(ROUNDS, random);
    this.beginRound(now);
  }

  private beginRound(now: number): void {
    let edge = Math.floor(this.random() * 4);
    if (edge === this.edge) edge = (edge + 1 + Math.floor(this.random() * 3)) % 4;
    this.edge = edge;
    const side = edge as 0 | 1 | 2 | 3;
    const t = this.random();
    const f = (SIZE_MIN + this.random() * (SIZE_MAX - SIZE_MIN)) / 100;
    const frame = this.order[this.round];
    const aspect = this.aspects[frame] ?? 1;
    const base = baseSizeFor(this.screen, side, t, f, aspect);
    const placement = edgePlacement(this.screen, side, t, f, base, aspect);
    this.hidden = placement.hidden;
    this.shown = placement.shown;
    this.sprite = { frame, rotation: placement.rotation, ...placement.hidden, width: placement.width, height: placement.height };
    this.enter('peek', now, PEEK_MS, this.hidden, this.shown);
  }

  private enter(phase: PreviewPhase, now: number, duration: number, from: Vec, to: Vec): void {
    this.phase = phase;
    this.began = now;
    this.duration = duration;
    this.from = from;
    this.to = to;
  }

  /** When nothing moves (hold, pause): the time of the next change; null while moving. */
  restingUntil(): number | null {
    return this.phase === 'hold' || this.phase === 'pause' ? this.began + this.duration : null;
  }

  /** Brings the simulation to `now`, passing through every phase end on the way. */
  advance(now: number): void {
    for (let guard = 0; guard < 64; guard += 1) {
      const end = this.began + this.duration;
      if (this.phase === 'peek' || this.phase === 'hide') {
        const p = clamp((now - this.began) / this.duration, 0, 1);
        const e = p * p * (3 - 2 * p);
        this.sprite = {
          ...this.sprite,
          x: this.from.x + (this.to.x - this.from.x) * e,
          y: this.from.y + (this.to.y - this.from.y) * e,
        };
        if (p < 1) return;
        if (this.phase === 'peek') this.enter('hold', end, HOLD_MS, this.shown, this.shown);
        else this.enter('pause', end, PAUSE_MS, this.hidden, this.hidden);
        continue;
      }
      if (now < end) return;
      if (this.phase === 'hold') {
        this.enter('hide', end, HIDE_MS, this.shown, this.hidden);
        continue;
      }
      this.round += 1;
      if (this.round >= ROUNDS) {
        this.round = 0;
        this.order = shuffledOrder(ROUNDS, this.random);
      }
      this.beginRound(end);
    }
  }
}
