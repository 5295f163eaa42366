// Which clip plays: started by request or by idle auto-play (the next idle clip decoded
// while this one plays), sleep when the input has been quiet long enough, waking, and
// actions asked for from outside the view.
import { quillowDebug } from '../../debug/trace';
import { buildAutoPlayPool, idleChoice, uniformOther } from '../behaviour/autoPlay';
import { SLEEP_KEY } from '../clips/actionKeys';
import { makeTimeline } from '../clips/timeline';
import { mono, noteInput, type PetContext } from './state';

export const EMPTY_POOL_RETRY_MS = 5000;

export interface StartOptions {
  clipKey: string;
  loop?: boolean;
  enterSleepMode?: boolean;
  fromAuto?: boolean;
}

export class PetPlayback {
  constructor(private readonly ctx: PetContext) {}

  resetForPackage(): void {
    const { state, parts, frames } = this.ctx;
    this.cancelPending();
    frames.clear();
    state.clips = {};
    state.pool = [];
    state.asleep = false;
    parts.typing.stop(false);
    this.publishSleeping();
  }

  cancelPending(): void {
    const { state, parts } = this.ctx;
    state.frameRequest += 1;
    state.playback = null;
    state.next = null;
    state.starting = false;
    state.currentKey = null;
    state.fromAuto = false;
    parts.loop.cancelFrameTimer();
    this.publishSleeping();
  }

  dropClip(key: string): void {
    const { state } = this.ctx;
    delete state.clips[key];
    state.pool = state.pool.filter((k) => k !== key);
  }

  async startClip(options: StartOptions): Promise<void> {
    const { state, parts, frames, client } = this.ctx;
    const key = options.clipKey.trim();
    if (parts.hideSeek.busy() || !key) return;
    const clip = state.clips[key];
    if (!clip) return quillowDebug('action-clip-unresolved', { key });
    const sleep = key === SLEEP_KEY;
    const loop = (options.loop ?? false) && sleep;
    state.asleep = (options.enterSleepMode ?? loop) && sleep;
    state.fromAuto = (options.fromAuto ?? false) || loop;
    state.currentKey = key;
    state.frameRequest += 1;
    const request = state.frameRequest;
    const pkg = state.packageRequest;
    state.playback = null;
    parts.loop.cancelFrameTimer();
    const prepared = loop ? null : state.next;
    state.next = null;
    this.publishSleeping();
    quillowDebug('action-clip-start', { key });
    try {
      const loaded = prepared && prepared.key === key ? ((await prepared.frames) ?? (await frames.load(clip))) : await frames.load(clip);
      if (request !== state.frameRequest || pkg !== state.packageRequest) return;
      if (loaded.length === 0) throw new Error('WebP frame decode failed');
      if (!parts.loop.drawFrame(loaded[0])) throw new Error('Cannot draw WebP frame');
      const timeline = makeTimeline(loaded.length, clip.fps, mono(), loop);
      state.playback = { timeline, frames: loaded, lastIndex: 0, loop };
      if (loop) {
        frames.use([clip, state.catalog.typingClip]);
      } else {
        const nextKey = idleChoice(state.pool, key, this.ctx.random);
        const nextClip = nextKey ? state.clips[nextKey] : undefined;
        if (nextKey && nextClip) {
          state.next = { key: nextKey, frames: frames.load(nextClip).catch(() => null) };
        }
        frames.use([clip, nextClip, state.catalog.typingClip]);
      }
      parts.loop.scheduleFrame();
    } catch (error) {
      if (request !== state.frameRequest || pkg !== state.packageRequest) return;
      console.warn('[webp] action unavailable', key, error);
      this.dropClip(key);
      state.currentKey = null;
      this.publishSleeping();
      if (Object.keys(state.clips).length === 0) {
        state.revealed = false;
        state.windowKey = '';
        this.ctx.canvas.clear();
        parts.speech.hide('no-webp-clips');
        if (state.loadedPackage) client.hidePetWindow(state.loadedPackage).catch(() => {});
      } else {
        parts.loop.requestFrame();
      }
    }
  }

  private sleepDue(): boolean {
    const { state, deps, parts } = this.ctx;
    const seconds = Math.max(0, deps.prefs().sleepAfterSeconds);
    return (
      !state.asleep &&
      state.clips[SLEEP_KEY] !== undefined &&
      state.revealed &&
      !state.startupEntrance &&
      !parts.gestures.dragging &&
      Date.now() - state.lastInputAt >= seconds * 1000
    );
  }

  playNextAuto(): void {
    const { state, parts } = this.ctx;
    if (
      parts.hideSeek.busy() ||
      !state.revealed ||
      state.startupEntrance ||
      state.asleep ||
      state.starting ||
      state.currentKey !== null ||
      Date.now() < state.retryAt
    ) {
      return;
    }
    state.starting = true;
    try {
      if (this.sleepDue()) {
        void this.startClip({ clipKey: SLEEP_KEY, loop: true, enterSleepMode: true });
        return;
      }
      if (state.pool.length === 0) state.pool = buildAutoPlayPool(Object.keys(state.clips), state.catalog.catalogActions);
      if (state.pool.length === 0) {
        state.retryAt = Date.now() + EMPTY_POOL_RETRY_MS;
        parts.loop.frameAfter(EMPTY_POOL_RETRY_MS);
        return;
      }
      const key = state.next && state.pool.includes(state.next.key) ? state.next.key : idleChoice(state.pool, null, this.ctx.random);
      if (key) void this.startClip({ clipKey: key, fromAuto: true });
    } finally {
      state.starting = false;
    }
  }

  finishPlayback(): void {
    const { state } = this.ctx;
    state.playback = null;
    state.currentKey = null;
    state.fromAuto = false;
    this.playNextAuto();
  }

  randomAction(): void {
    const { state } = this.ctx;
    if (state.pool.length === 0) state.pool = buildAutoPlayPool(Object.keys(state.clips), state.catalog.catalogActions);
    const key = uniformOther(state.pool, state.currentKey, this.ctx.random);
    state.starting = false;
    if (key) void this.startClip({ clipKey: key });
  }

  /** Wakes without the click rules (menu actions, hide-and-seek, a catalog without sleep). */
  wakeQuietly(): void {
    const { state } = this.ctx;
    if (!state.asleep) return;
    state.asleep = false;
    noteInput(state);
    this.publishSleeping();
  }

  wakeByClick(): void {
    const { state, parts } = this.ctx;
    state.asleep = false;
    noteInput(state);
    state.frameRequest += 1;
    state.playback = null;
    state.next = null;
    state.currentKey = null;
    parts.loop.cancelFrameTimer();
    this.publishSleeping();
    parts.loop.requestFrame();
  }

  /** Before an action chosen in the menu. */
  prepareManualAction(): void {
    const { state, parts, client } = this.ctx;
    parts.typing.stop(true);
    parts.speech.hide('menu-action');
    noteInput(state);
    this.wakeQuietly();
    this.cancelPending();
    client.hidePetBubble().catch(() => {});
  }

  /** A "pet-action-play" request: a clip key, or one for a pet and selection revision that must be current. */
  onActionPlay(payload: unknown): void {
    const { state } = this.ctx;
    let clipKey = '';
    let petId: string | null = null;
    let revision: number | null = null;
    if (typeof payload === 'string') clipKey = payload;
    else if (payload && typeof payload === 'object') {
      const p = payload as Record<string, unknown>;
      const key = p.clipKey ?? p.clip_key;
      const pet = p.petId ?? p.pet_id;
      const rev = p.selectionRevision ?? p.selection_revision;
      clipKey = typeof key === 'string' ? key : '';
      petId = typeof pet === 'string' ? pet : null;
      revision = typeof rev === 'number' && Number.isFinite(rev) ? rev : null;
    }
    clipKey = clipKey.trim();
    if (!clipKey) return;
    if (petId !== null && revision !== null && (petId !== state.runtimePetId || revision !== state.highestRevision)) {
      return quillowDebug('pet-action-play-stale', { clipKey, petId, revision });
    }
    quillowDebug('pet-action-play', { clipKey });
    this.prepareManualAction();
    const sleep = clipKey === SLEEP_KEY;
    void this.startClip({ clipKey, loop: sleep, enterSleepMode: sleep });
  }

  publishSleeping(): void {
    const { state, view, parts } = this.ctx;
    const sleeping = state.currentKey === SLEEP_KEY;
    if (view.getState().sleeping !== sleeping) view.setState({ sleeping, sleepOrigin: sleeping ? parts.loop.sleepOrigin() : null });
  }
}
