// The selected pet's package and runtime, its clip catalog, and whether the window
// may show: a newer selection revision always wins, and a catalog read applies only
// for the package it was asked for.
import { quillowDebug } from '../../debug/trace';
import { normalizePetRuntime } from '../../defaults/petRuntime';
import type { PetSelection } from '../../native/types';
import { buildAutoPlayPool } from '../behaviour/autoPlay';
import { SLEEP_KEY, TYPING_KEY, isSitLike } from '../clips/actionKeys';
import { catalogActionsOf, deriveClips, emptyCatalog } from '../clips/clipCatalog';
import { spriteBox } from '../canvas/geometry';
import { petTrace } from '../trace';
import { mono, noteInput, type PetContext } from './state';

export const MAX_FRAME_ATTEMPTS = 3;

export type PetPhase = 'error' | 'waitingBoot' | 'waitingPackage' | 'waitingClips' | 'visible' | 'loadingFrame';

export class PetPackage {
  private listSequence = new Map<string, { next: number; applied: number; tail: Promise<unknown> }>();

  constructor(private readonly ctx: PetContext) {}

  publishGeometry(): void {
    const { state, deps, view, canvas } = this.ctx;
    const scale = deps.prefs().scale;
    const box = spriteBox(state.runtime, scale);
    view.setState({ runtime: state.runtime, scale, box, overlay: deps.prefs().devPetRegionOverlay });
    canvas.setBox(box);
  }

  setStartupReady(ready: boolean): void {
    const { state, parts } = this.ctx;
    if (state.startupReady === ready) return;
    state.startupReady = ready;
    this.visibilityCheck();
    void parts.entrance.applyWindowSize();
  }

  async applyPackage(pkg: PetSelection | null, revision: number, petId: string): Promise<void> {
    const { state, client, parts } = this.ctx;
    if (revision < state.highestRevision) return;
    petTrace('package-apply-start', { petId, packagePetId: pkg?.petId ?? null, revision });
    state.highestRevision = revision;
    const loaded = state.loadedPackage;
    if (pkg && loaded && loaded.petId === pkg.petId && loaded.selectionRevision === pkg.selectionRevision) {
      quillowDebug('pet-package-apply-skip', { petId: pkg.petId, revision });
      return;
    }
    state.packageRequest += 1;
    const request = state.packageRequest;
    // A slide of the previous package ends now, not on its deadline.
    state.slide?.(mono());
    await parts.hideSeek.cancel('package-change').catch(() => {});
    if (request !== state.packageRequest) return;
    quillowDebug('pet-package-apply', { petId, revision });
    state.loadedPackage = pkg;
    state.runtimePetId = null;
    state.runtime = null;
    parts.playback.resetForPackage();
    state.revealed = false;
    state.windowKey = '';
    state.frameAttempts = 0;
    parts.speech.resetForPackage();
    client.hidePetBubble().catch(() => {});
    this.ctx.canvas.clear();
    noteInput(state);
    this.publishGeometry();
    client.hidePetWindow({ petId, selectionRevision: revision }).catch((error) => {
      petTrace('package-hide-error', { petId, revision, error: String(error) });
    });
    if (!pkg) return;
    try {
      const config = await client.readPetRuntimeConfig(pkg.petId);
      if (request !== state.packageRequest) return;
      state.runtime = normalizePetRuntime(config);
      state.runtimePetId = pkg.petId;
      const { hitbox } = state.runtime.sprite;
      petTrace('package-runtime-loaded', { petId: pkg.petId, revision, hitboxWidth: hitbox.width, hitboxHeight: hitbox.height });
    } catch (error) {
      if (request === state.packageRequest) state.loadedPackage = null;
      petTrace('package-runtime-error', { petId: pkg.petId, revision, error: String(error) });
      throw error;
    }
    this.publishGeometry();
    void this.loadCatalog(pkg.petId);
    this.visibilityCheck();
    void parts.entrance.applyWindowSize();
  }

  // ---------------------------------------------------------------- clip catalog

  async loadCatalog(petId: string): Promise<void> {
    const { state, client } = this.ctx;
    const request = state.packageRequest;
    if (state.catalog.petId !== petId) state.catalog = emptyCatalog(petId);
    state.catalog = { ...state.catalog, loading: true, error: null };
    try {
      const [raw, cached] = await Promise.all([this.listClips(petId), client.readCatalogActionsCache(petId).catch(() => null)]);
      if (request !== state.packageRequest || state.catalog.petId !== petId) return;
      if (raw === null) return;
      state.catalog = {
        ...state.catalog,
        ...deriveClips(raw),
        rawClips: raw,
        catalogActions: catalogActionsOf(cached),
        loading: false,
        generation: state.catalog.generation + 1,
      };
      petTrace('clip-catalog-loaded', {
        petId,
        clips: state.catalog.clips.map((clip) => ({ key: clip.clipKey, frameCount: clip.frames.length, firstFrame: clip.frames[0] ?? null })),
        catalogActionCount: state.catalog.catalogActions.length,
      });
    } catch (error) {
      if (request !== state.packageRequest || state.catalog.petId !== petId) return;
      state.catalog = { ...state.catalog, loading: false, error: String(error), generation: state.catalog.generation + 1 };
      petTrace('clip-catalog-error', { petId, error: String(error) });
    }
    this.catalogChanged();
  }

  /** Serialised per pet; a result applies only when no later request applied one. Null when superseded. */
  private async listClips(petId: string) {
    let entry = this.listSequence.get(petId);
    if (!entry) {
      entry = { next: 0, applied: -1, tail: Promise.resolve() };
      this.listSequence.set(petId, entry);
    }
    const sequence = entry.next++;
    const previous = entry.tail;
    const call = previous.catch(() => {}).then(() => this.ctx.client.listLocalActionClips(petId));
    entry.tail = call;
    const result = await call;
    if (entry.applied > sequence) return null;
    entry.applied = sequence;
    return result;
  }

  private catalogChanged(): void {
    const { state, parts, frames } = this.ctx;
    const catalog = state.catalog;
    state.clips = { ...catalog.clipMap };
    if (state.asleep && !state.clips[SLEEP_KEY]) parts.playback.wakeQuietly();
    state.pool = buildAutoPlayPool(Object.keys(state.clips), catalog.catalogActions);
    state.frameAttempts = 0;
    // Frames of clips that left the catalog are let go; the others stay within the budget.
    frames.retain([...Object.values(state.clips), catalog.typingClip, catalog.hideSeekClip]);
    frames.use([state.currentKey ? state.clips[state.currentKey] : null, state.next ? state.clips[state.next.key] : null, catalog.typingClip]);
    if (state.currentKey && state.currentKey !== TYPING_KEY && !state.clips[state.currentKey]) parts.playback.cancelPending();
    parts.hideSeek.checkContext();
    this.visibilityCheck();
    void parts.entrance.applyWindowSize();
    parts.loop.requestFrame();
  }

  // ---------------------------------------------------------------- visibility

  hasSitClip(): boolean {
    const { state } = this.ctx;
    return state.catalog.petId === state.runtimePetId && state.catalog.sitLoopCount > 0 && Object.keys(state.clips).some(isSitLike);
  }

  visibilityCheck(): void {
    const { state, deps, client, parts } = this.ctx;
    if (parts.hideSeek.busy()) return;
    const prefs = deps.prefs();
    const activePetId = prefs.activePetId || state.loadedPackage?.petId || '';
    const hasPackage = state.loadedPackage !== null && state.loadedPackage.petId === activePetId;
    const sit = this.hasSitClip();
    const visible = state.petVisible && prefs.petVisible;
    petTrace('visibility-sync', {
      petId: activePetId,
      startupReady: state.startupReady,
      hasPackage,
      petVisible: visible,
      sitLoopCount: sit ? state.catalog.sitLoopCount : 0,
      catalogLoading: state.catalog.loading,
      catalogError: state.catalog.error,
      petRevealed: state.revealed,
      frameAttempt: state.frameAttempts,
    });
    if (!activePetId) return quillowDebug('pet-visibility-sync-skip', { reason: 'no-active-pet' });
    if (state.loadedPackage && state.loadedPackage.petId !== activePetId) {
      return quillowDebug('pet-visibility-sync-skip', { reason: 'package-pet-mismatch' });
    }
    if (state.revealed && !sit) {
      quillowDebug('pet-window-hide', { reason: 'no-sit-loop-clip' });
      state.revealed = false;
      this.ctx.canvas.clear();
      parts.playback.cancelPending();
      if (state.loadedPackage) client.hidePetWindow(state.loadedPackage).catch(() => {});
      return;
    }
    if (!visible && sit) return quillowDebug('pet-visibility-blocked');
    if (state.revealed && visible && state.loadedPackage) {
      client.revealPetWindow(state.loadedPackage).catch((error) => console.error(error));
      parts.pointer.updatePassthrough();
      return;
    }
    const phase = this.phase();
    if (phase === 'loadingFrame' && !state.revealed && visible && state.startupReady && !state.catalog.loading) {
      state.windowKey = '';
      quillowDebug('pet-visibility-reveal-scheduled');
      void parts.entrance.applyWindowSize();
    }
  }

  phase(): PetPhase {
    const { state, deps } = this.ctx;
    const sit = this.hasSitClip();
    if ((state.catalog.error && !sit) || (state.frameAttempts >= MAX_FRAME_ATTEMPTS && !state.revealed)) return 'error';
    if (!state.startupReady) return 'waitingBoot';
    if (!state.loadedPackage || !state.runtimePetId) return 'waitingPackage';
    if (!sit || !(state.petVisible && deps.prefs().petVisible)) return 'waitingClips';
    return state.revealed ? 'visible' : 'loadingFrame';
  }
}
