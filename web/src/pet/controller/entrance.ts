// The window's size for the sprite box and the entrance: the first frame drawn, the
// window placed at the plan's start, revealed, and slid in. One entrance at a time; a
// selection that moves on makes the running one stale.
import { quillowDebug } from '../../debug/trace';
import type { PetSelection } from '../../native/types';
import { BASIC_ACTION_KEYS, isSitLike } from '../clips/actionKeys';
import { petWindowSize, spriteBox, windowSizeKey } from '../canvas/geometry';
import { petTrace } from '../trace';
import { MAX_FRAME_ATTEMPTS } from './packageLoader';
import { mono, type PetContext } from './state';

export const ENTRANCE_MS = 880;

export class PetEntrance {
  constructor(private readonly ctx: PetContext) {}

  async applyWindowSize(): Promise<void> {
    const { state, deps, client, parts } = this.ctx;
    if (parts.gestures.dragging || !state.runtime) return;
    const prefs = deps.prefs();
    const box = spriteBox(state.runtime, prefs.scale);
    petTrace('apply-window-size', {
      petId: state.runtimePetId,
      width: box.width,
      height: box.height,
      startupReady: state.startupReady,
      petVisible: prefs.petVisible,
      sitLoopCount: state.catalog.sitLoopCount,
      frameAttempt: state.frameAttempts,
      petRevealed: state.revealed,
    });
    if (!state.startupReady) return quillowDebug('pet-apply-window-size-wait-boot');
    if (!prefs.petVisible || !state.petVisible) return quillowDebug('pet-apply-window-size-skip', { reason: 'hidden' });
    if (!state.revealed && (!parts.package.hasSitClip() || state.frameAttempts >= MAX_FRAME_ATTEMPTS)) {
      return quillowDebug('pet-apply-window-size-wait-clips');
    }
    let holdsLock = false;
    if (!state.revealed) {
      if (state.entranceLock) return quillowDebug('pet-apply-window-size-skip', { reason: 'startup-lock' });
      state.entranceLock = true;
      holdsLock = true;
      state.startupEntrance = true;
    }
    const request = state.packageRequest;
    const pkg = state.loadedPackage;
    const stale = () => request !== state.packageRequest || (holdsLock && !state.entranceLock);
    try {
      if (!pkg || pkg.petId !== state.runtimePetId) return;
      const key = windowSizeKey(box);
      if (key === state.windowKey && state.revealed) return;
      await parts.hideSeek.cancel('window-change').catch(() => {});
      if (stale() || !deps.prefs().petVisible) return;
      const size = petWindowSize(box);
      await client.setPetWindowSize(size.width, size.height);
      if (stale()) return;
      state.windowKey = key;
      if (state.revealed) {
        client.revealPetWindow(pkg).catch((error) => console.error(error));
        return;
      }
      await this.runEntrance(pkg, stale);
    } catch (error) {
      console.warn('[pet] window sizing failed', error);
    } finally {
      if (holdsLock) {
        state.entranceLock = false;
        state.startupEntrance = false;
        // A package that arrived during this entrance was skipped for the lock: it gets its turn now.
        if (state.revealed || request !== state.packageRequest) void this.applyWindowSize();
      }
    }
  }

  private async runEntrance(pkg: PetSelection, stale: () => boolean): Promise<void> {
    const { state, client, parts, frames } = this.ctx;
    const plan = await client.planStartupEntrance();
    if (stale()) return;
    const candidates = BASIC_ACTION_KEYS.filter((key) => state.clips[key]);
    const first = candidates.find(isSitLike) ?? candidates[0];
    if (!first) {
      state.windowKey = '';
      quillowDebug('pet-entrance-abort', { reason: 'no-entrance-candidate' });
      petTrace('entrance-no-candidate', { petId: pkg.petId, candidateKeys: candidates });
      return;
    }
    const order = [first, ...candidates.filter((key) => key !== first)];
    let drawnKey: string | null = null;
    for (const key of order) {
      const clip = state.clips[key];
      if (!clip) continue;
      const began = performance.now();
      try {
        const loaded = await frames.load(clip);
        if (stale()) return;
        const shown = parts.loop.drawFrame(loaded[0]);
        petTrace('entrance-clip-decoded', { petId: pkg.petId, clipKey: key, frameCount: loaded.length, shown, elapsedMs: Math.round(performance.now() - began) });
        if (shown) {
          drawnKey = key;
          break;
        }
        throw new Error('Cannot draw WebP frame');
      } catch (error) {
        if (stale()) return;
        console.warn('[webp] startup clip failed', key, error);
        petTrace('entrance-clip-error', { petId: pkg.petId, clipKey: key, firstFrame: clip.frames[0] ?? null, elapsedMs: Math.round(performance.now() - began), error: String(error) });
        parts.playback.dropClip(key);
      }
    }
    if (!drawnKey) {
      state.windowKey = '';
      client.hidePetWindow(pkg).catch(() => {});
      state.frameAttempts += 1;
      quillowDebug('pet-entrance-abort', { reason: 'frames-failed-to-draw' });
      if (state.frameAttempts < MAX_FRAME_ATTEMPTS) queueMicrotask(() => void this.applyWindowSize());
      return;
    }
    state.startupEntrance = true;
    await client.movePetWindowOrigin(plan.startX, plan.startY);
    if (stale()) return;
    petTrace('native-reveal-request', { petId: pkg.petId, revision: pkg.selectionRevision, entranceClip: drawnKey, startX: plan.startX, startY: plan.startY });
    const shown = await client.revealPetWindow(pkg);
    if (stale()) return;
    if (!shown) {
      state.windowKey = '';
      state.revealed = false;
      petTrace('native-reveal-rejected', { petId: pkg.petId, revision: pkg.selectionRevision });
      client.refreshCurrentPet().catch((error) => petTrace('native-reveal-refresh-error', { petId: pkg.petId, error: String(error) }));
      return;
    }
    state.revealed = true;
    parts.pointer.dropSent();
    state.frameAttempts = 0;
    quillowDebug('pet-window-reveal', { petId: pkg.petId });
    petTrace('native-reveal-returned', { petId: pkg.petId, revision: pkg.selectionRevision, entranceClip: drawnKey });
    await this.slideWindow(plan.startX, plan.startY, plan.endX, plan.endY, stale);
    if (stale()) return;
    await client.savePetPosition().catch(() => {});
    state.startupEntrance = false;
    parts.speech.afterEntrance();
    parts.pointer.updatePassthrough();
    const request = state.packageRequest;
    setTimeout(() => {
      if (request === state.packageRequest) parts.playback.playNextAuto();
    }, 0);
  }

  /**
   * Ease-out cubic over 880 ms, one origin move per animation frame. A timer ends it on
   * its deadline as well: a window hidden meanwhile gets no animation frames.
   */
  private slideWindow(sx: number, sy: number, ex: number, ey: number, stale: () => boolean): Promise<void> {
    const { state, client, parts } = this.ctx;
    return new Promise((resolve) => {
      const began = mono();
      let done = false;
      const finish = () => {
        done = true;
        clearTimeout(deadline);
        if (state.slide === step) state.slide = null;
      };
      const step = (now: number): boolean => {
        if (done) return false;
        if (stale()) {
          finish();
          resolve();
          return false;
        }
        const p = 1 - (1 - Math.min(1, Math.max(0, (now - began) / ENTRANCE_MS))) ** 3;
        if (p >= 1) {
          finish();
          client.movePetWindowOrigin(ex, ey).catch(() => {}).finally(() => resolve());
          return false;
        }
        client.movePetWindowOrigin(sx + (ex - sx) * p, sy + (ey - sy) * p).catch(() => {});
        return true;
      };
      const deadline = setTimeout(() => step(Math.max(mono(), began + ENTRANCE_MS)), ENTRANCE_MS);
      state.slide = step;
      parts.loop.requestFrame();
    });
  }
}
