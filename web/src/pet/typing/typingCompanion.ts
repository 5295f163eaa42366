// The typing companion: while the user types, the pet steps through its typing clip
// one frame per key press, with symbols rising above it; it stops 1.5 s after the
// last key.
import { quillowDebug } from '../../debug/trace';
import type { RandomSource } from '../behaviour/autoPlay';
import type { ClipRecord } from '../clips/clipCatalog';
import type { FrameCache } from '../clips/frameCache';
import { TYPING_KEY } from '../clips/actionKeys';
import { SymbolEmitter, type RisingSymbol } from './symbols';

export const TYPING_STOP_MS = 1500;
export const TYPING_CHECK_MS = 250;

export interface TypingHost {
  now(): number;
  typingClip(): ClipRecord | null;
  enabled(): boolean;
  /** Revealed, no entrance, no hide-and-seek, awake, not dragged. */
  canReact(): boolean;
  currentClip(): string | null;
  currentFromAuto(): boolean;
  species(): string | undefined;
  packageRequest(): number;
  frameRequest(): number;
  noteInput(): void;
  /** Makes typing the current clip (auto-played), dropping any playback; gives the new frame request. */
  takeOver(): number;
  /** Typing stopped while current: auto-play goes on. */
  release(): void;
  draw(image: HTMLImageElement): void;
  frames: FrameCache;
  publishSymbols(symbols: RisingSymbol[]): void;
}

export class TypingCompanion {
  private active = false;
  private index = -1;
  private frames: HTMLImageElement[] | null = null;
  private lastPulseAt = 0;
  private stopCounter = 0;
  private checkTimer: ReturnType<typeof setInterval> | null = null;
  private readonly emitter: SymbolEmitter;

  constructor(
    private readonly host: TypingHost,
    random: RandomSource = Math.random,
  ) {
    this.emitter = new SymbolEmitter(random);
  }

  isActive(): boolean {
    return this.active;
  }

  pulse(): void {
    const host = this.host;
    const clip = host.typingClip();
    if (!clip || !host.enabled() || !host.canReact()) return;
    const current = host.currentClip();
    if (current !== null && current !== TYPING_KEY && !host.currentFromAuto()) return;
    this.lastPulseAt = host.now();
    host.noteInput();
    if (!this.active || host.currentClip() !== TYPING_KEY) this.start(clip);
    else {
      const count = this.frames?.length ?? clip.frames.length;
      this.index = (Math.max(-1, this.index) + 1) % Math.max(1, count);
      if (this.frames?.[this.index]) host.draw(this.frames[this.index]);
    }
    if (this.emitter.emit(host.species(), host.now())) host.publishSymbols(this.emitter.symbols);
  }

  private start(clip: ClipRecord): void {
    const host = this.host;
    this.active = true;
    this.index = 0;
    const frameRequest = host.takeOver();
    this.stopCounter += 1;
    const stop = this.stopCounter;
    const pkg = host.packageRequest();
    this.ensureChecking();
    quillowDebug('typing-start');
    host.frames.load(clip).then(
      (frames) => {
        const current =
          stop === this.stopCounter &&
          frameRequest === host.frameRequest() &&
          pkg === host.packageRequest() &&
          host.enabled() &&
          host.typingClip() === clip;
        if (!current) return;
        if (frames.length === 0) throw new Error('typing strip has no frames');
        this.frames = frames;
        host.draw(frames[Math.min(this.index, frames.length - 1)]);
      },
      (error) => {
        if (stop !== this.stopCounter) return;
        console.warn('[typing] strip unavailable', error);
        this.stop(true);
      },
    ).catch((error) => {
      console.warn('[typing] strip unavailable', error);
      this.stop(true);
    });
  }

  private ensureChecking(): void {
    if (this.checkTimer !== null) return;
    this.checkTimer = setInterval(() => this.check(), TYPING_CHECK_MS);
  }

  private check(): void {
    if (!this.active) return;
    const host = this.host;
    if (host.currentClip() !== TYPING_KEY) {
      this.stop(false);
      return;
    }
    if (!host.enabled() || !host.typingClip() || !host.canReact() || host.now() - this.lastPulseAt >= TYPING_STOP_MS) {
      this.stop(true);
    }
  }

  stop(release: boolean): void {
    const wasTyping = this.host.currentClip() === TYPING_KEY;
    this.active = false;
    this.stopCounter += 1;
    this.frames = null;
    this.index = -1;
    if (this.checkTimer !== null) clearInterval(this.checkTimer);
    this.checkTimer = null;
    this.emitter.clear();
    this.host.publishSymbols([]);
    if (release && wasTyping) this.host.release();
    quillowDebug('typing-stop');
  }

  removeSymbol(id: number): void {
    this.emitter.remove(id);
    this.host.publishSymbols(this.emitter.symbols);
  }

  dispose(): void {
    if (this.active) this.stop(false);
    if (this.checkTimer !== null) clearInterval(this.checkTimer);
    this.checkTimer = null;
  }
}
