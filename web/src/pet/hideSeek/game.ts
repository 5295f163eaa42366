// The hide-and-seek game: the pet leaves, peeks in from the screen's edges for nine
// rounds, ducks away when the mouse comes near, and comes back. Pure model; the stage
// draws it and feeds it the time and the mouse.
import type { RandomSource } from '../behaviour/autoPlay';

export const ROUNDS = 9;
export const MAX_MISSES = 9;
export const HOLD_BEFORE_MISS_MS = 5000;
export const HIDE_WHEN_NEAR_MS = 160;
export const HIDE_AFTER_MISS_MS = 300;
export const LEAVE_MS = 2000;
export const RETURN_MS = 1800;
export const BASE_HEIGHT_PX = 220;
const FIT = 0.85;
const HIDDEN_PART = 0.32;
const SHOWN_PART = 0.68;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Vec {
  x: number;
  y: number;
}

export type Phase = 'leave' | 'peek' | 'hold' | 'hide' | 'pause' | 'return';
/** 0 left, 1 right, 2 top, 3 bottom; -1 before the first round. */
export type Edge = -1 | 0 | 1 | 2 | 3;

export type GameView =
  | null
  | { kind: 'idle'; startedAt: number }
  | { kind: 'hide'; rotation: number; startedAt: number; frameIndex: number | null };

export interface GameOptions {
  screen: Box;
  original: Box;
  baseHeight: number;
  aspect: number;
  now: number;
  mouse: Vec;
  variantAspects: number[];
  frameOrder: number[];
  sizeRange?: { min?: number; max?: number };
  random?: RandomSource;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Where a box travelling from its place at `angle` has just left the screen. */
export function exitPoint(screen: Box, box: Box, angle: number): Vec {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const tx =
    c > 0.001
      ? (screen.x + screen.width + box.width - box.x) / c
      : c < -0.001
        ? (screen.x - box.width - box.x) / c
        : Infinity;
  const ty =
    s > 0.001
      ? (screen.y + screen.height + box.height - box.y) / s
      : s < -0.001
        ? (screen.y - box.height - box.y) / s
        : Infinity;
  const t = Math.min(tx, ty);
  return { x: box.x + c * t, y: box.y + s * t };
}

export interface Placement {
  rotation: number;
  width: number;
  height: number;
  hidden: Vec;
  shown: Vec;
}

/** The sprite's box at an edge: feet towards the edge, 68 percent on screen when shown. */
export function edgePlacement(screen: Box, edge: 0 | 1 | 2 | 3, t: number, f: number, baseHeight: number, aspect: number): Placement {
  const rotation = edge === 0 ? 90 : edge === 1 ? -90 : edge === 2 ? 180 : 0;
  let height = baseHeight * clamp(f, 0.1, 5);
  let width = height * aspect;
  if (edge === 0 || edge === 1) [width, height] = [height, width];
  const k = Math.min(1, (screen.width * FIT) / width, (screen.height * FIT) / height);
  width *= k;
  height *= k;
  const b = clamp(t, 0, 1);
  const alongY = screen.y + (screen.height - height) * b;
  const alongX = screen.x + (screen.width - width) * b;
  let hidden: Vec;
  let shown: Vec;
  switch (edge) {
    case 0:
      hidden = { x: screen.x - width, y: alongY };
      shown = { x: screen.x - width * HIDDEN_PART, y: alongY };
      break;
    case 1:
      hidden = { x: screen.x + screen.width, y: alongY };
      shown = { x: screen.x + screen.width - width * SHOWN_PART, y: alongY };
      break;
    case 2:
      hidden = { x: alongX, y: screen.y - height };
      shown = { x: alongX, y: screen.y - height * HIDDEN_PART };
      break;
    default:
      hidden = { x: alongX, y: screen.y + screen.height };
      shown = { x: alongX, y: screen.y + screen.height - height * SHOWN_PART };
  }
  return { rotation, width, height, hidden, shown };
}

/** A Fisher-Yates shuffle of 0 .. n-1. */
export function shuffledOrder(n: number, random: RandomSource): number[] {
  const order = Array.from({ length: n }, (_, i) => i);
  for (let i = n - 1; i >= 1; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  return order;
}

function sizeBound(value: number | undefined, fallback: number): number {
  return value === undefined || !Number.isFinite(value) ? fallback : clamp(Math.round(value), 10, 500);
}

export class HideSeekGame {
  readonly screen: Box;
  readonly original: Box;
  readonly baseHeight: number;
  readonly aspect: number;
  readonly variantAspects: number[];
  readonly frameOrder: number[];
  readonly sizeRange: { min: number; max: number };
  round = 0;
  misses = 0;
  phase: Phase = 'leave';
  done = false;
  rect: Box;
  view: GameView;
  began: number;
  duration = LEAVE_MS;
  start: Vec;
  end: Vec;
  edge: Edge = -1;
  hidden: Vec = { x: 0, y: 0 };
  shown: Vec = { x: 0, y: 0 };
  lastMouse: Vec;
  bobAmplitude = 0;
  bobPeriod = 2400;
  private readonly random: RandomSource;

  constructor(options: GameOptions) {
    this.random = options.random ?? Math.random;
    this.screen = { ...options.screen };
    this.original = { ...options.original };
    this.baseHeight = options.baseHeight;
    this.aspect = options.aspect;
    this.variantAspects = [...options.variantAspects];
    this.frameOrder = [...options.frameOrder];
    const min = sizeBound(options.sizeRange?.min, 25);
    const max = sizeBound(options.sizeRange?.max, 300);
    this.sizeRange = { min: Math.min(min, max), max: Math.max(min, max) };
    this.rect = { ...this.original };
    this.start = { x: this.original.x, y: this.original.y };
    this.end = exitPoint(this.screen, this.original, this.random() * Math.PI * 2);
    this.began = options.now;
    this.lastMouse = { ...options.mouse };
    this.view = { kind: 'idle', startedAt: options.now };
  }

  transition(phase: Phase, now: number, duration: number, from: Vec, to: Vec): void {
    this.phase = phase;
    this.began = now;
    this.duration = duration;
    this.start = { ...from };
    this.end = { ...to };
  }

  frameIndexForRound(): number | null {
    const slot = this.round - 1;
    if (this.frameOrder.length >= ROUNDS && this.frameOrder[slot] !== undefined) return this.frameOrder[slot];
    if (this.variantAspects.length > 0) return slot % this.variantAspects.length;
    return null;
  }

  nextRound(now: number): void {
    this.round += 1;
    let edge = Math.floor(this.random() * 4);
    if (edge === this.edge) edge = (edge + 1 + Math.floor(this.random() * 3)) % 4;
    this.edge = edge as Edge;
    const frame = this.frameIndexForRound();
    const aspect =
      frame !== null && frame >= 0 && frame < this.variantAspects.length ? this.variantAspects[frame] : this.aspect;
    const t = this.random();
    const { min, max } = this.sizeRange;
    const f = (min + this.random() * (max - min)) / 100;
    const placement = edgePlacement(this.screen, edge as 0 | 1 | 2 | 3, t, f, this.baseHeight, aspect);
    this.bobAmplitude = clamp(Math.min(placement.width, placement.height) * (0.025 + this.random() * 0.14), 2, 42);
    this.bobPeriod = 1800 + this.random() * 2400;
    this.hidden = placement.hidden;
    this.shown = placement.shown;
    this.rect = { ...placement.hidden, width: placement.width, height: placement.height };
    this.view = { kind: 'hide', rotation: placement.rotation, startedAt: now, frameIndex: frame };
    this.transition('peek', now, 550 + this.random() * 1600, this.hidden, this.shown);
  }

  isNear(point: Vec): boolean {
    const s = this.screen;
    const r = this.rect;
    const left = Math.max(r.x, s.x);
    const top = Math.max(r.y, s.y);
    const right = Math.min(r.x + r.width, s.x + s.width);
    const bottom = Math.min(r.y + r.height, s.y + s.height);
    const onScreen = point.x >= s.x && point.x < s.x + s.width && point.y >= s.y && point.y < s.y + s.height;
    if (!onScreen || right <= left || bottom <= top) return false;
    const m = clamp(Math.min(r.width, r.height) * 0.12, 28, 64);
    return point.x >= left - m && point.x <= right + m && point.y >= top - m && point.y <= bottom + m;
  }

  tick(now: number, mouse: Vec): void {
    if (this.done) return;
    const moved = Math.hypot(mouse.x - this.lastMouse.x, mouse.y - this.lastMouse.y) > 1;
    this.lastMouse = { ...mouse };
    const position = { x: this.rect.x, y: this.rect.y };
    if (this.phase === 'peek' || this.phase === 'hold') {
      if (moved && this.isNear(mouse)) {
        this.transition('hide', now, HIDE_WHEN_NEAR_MS, position, this.hidden);
        return;
      }
      if (this.phase === 'hold' && now - this.began >= HOLD_BEFORE_MISS_MS) {
        this.misses += 1;
        this.transition('hide', now, HIDE_AFTER_MISS_MS, position, this.hidden);
        return;
      }
    }
    if (this.phase === 'hold') {
      const offset = Math.sin(((now - this.began) / this.bobPeriod) * Math.PI * 2) * this.bobAmplitude;
      const across = this.edge === 0 || this.edge === 1;
      this.rect = {
        ...this.rect,
        x: this.shown.x + (across ? offset : 0),
        y: this.shown.y + (across ? 0 : offset),
      };
      return;
    }
    const p = clamp((now - this.began) / this.duration, 0, 1);
    const e = p * p * (3 - 2 * p);
    const dx = this.end.x - this.start.x;
    const dy = this.end.y - this.start.y;
    const len = Math.max(1, Math.hypot(dx, dy));
    const w = this.phase === 'leave' || this.phase === 'return' ? Math.sin(9 * Math.PI * p) * 9 * Math.sin(Math.PI * p) : 0;
    this.rect = {
      ...this.rect,
      x: this.start.x + dx * e - (dy / len) * w,
      y: this.start.y + dy * e + (dx / len) * w,
    };
    if (p < 1) return;
    switch (this.phase) {
      case 'return':
        this.rect = { ...this.original };
        this.done = true;
        this.view = null;
        break;
      case 'peek':
        this.phase = 'hold';
        this.began = now;
        break;
      case 'hide':
        this.transition('pause', now, 250 + this.random() * 650, this.hidden, this.hidden);
        break;
      default:
        if (this.round >= ROUNDS || this.misses >= MAX_MISSES) {
          this.rect = { ...this.original };
          this.view = { kind: 'idle', startedAt: now };
          const from = exitPoint(this.screen, this.original, this.random() * Math.PI * 2);
          this.transition('return', now, RETURN_MS, from, { x: this.original.x, y: this.original.y });
        } else {
          this.nextRound(now);
        }
    }
  }
}
