// The pet view's controller: selection and runtime, clip catalog, visibility, window
// sizing and the entrance, playback and idle auto-play, sleep, pointer input, the
// frame loop and cursor pass-through. React only mounts it and renders its view state.
//
// Nothing runs while nothing changes: an animation frame is requested only while a
// clip has a frame due, the entrance slides, a drag is under way or hide-and-seek
// plays; a clip advances on its own frame clock; the shell tells where the cursor is
// over the window, and pass-through is sent only on change.
import { quillowDebug } from '../debug/trace';
import { normalizePetRuntime, type PetRuntime } from '../defaults/petRuntime';
import { pageLocaleFor } from '../i18n/locale';
import type { Language } from '../i18n/runtime';
import type { NativeClient } from '../native/api';
import { onNativeEvent } from '../native/client';
import { WindowShape, shellWindowShape } from '../native/windowShape';
import type { PetMenuAnchor, PetSelection, Preferences } from '../native/types';
import { buildAutoPlayPool, idleChoice, uniformOther, type RandomSource } from './behaviour/autoPlay';
import { DragChain } from './behaviour/dragChain';
import { PointerGestures, type Point } from './behaviour/pointerGestures';
import { BASIC_ACTION_KEYS, SLEEP_KEY, TYPING_KEY, isBasicActionKey, isSitLike } from './clips/actionKeys';
import { catalogActionsOf, deriveClips, emptyCatalog, type ClipCatalog, type ClipRecord } from './clips/clipCatalog';
import { FrameCache } from './clips/frameCache';
import { frameIndex, isCompleted, makeTimeline, msUntilNextFrame, type Timeline } from './clips/timeline';
import { hitboxRect, petWindowSize, sleepAnchor, spriteBox, spriteRect, windowSizeKey, type Rect } from './canvas/geometry';
import { decodePetFrame } from './canvas/frameMask';
import { SpriteCanvas } from './canvas/spriteCanvas';
import { HideSeekController } from './hideSeek/session';
import { SpeechController } from './speech/speechController';
import { TypingCompanion } from './typing/typingCompanion';
import { createPetViewStore, type PetViewStore, type SleepStep } from './viewState';
import { petTrace } from './trace';

export const ENTRANCE_MS = 880;
export const EMPTY_POOL_RETRY_MS = 5000;
export const MAX_FRAME_ATTEMPTS = 3;
export const SCALE_STEP = 0.02;

export interface PetControllerDeps {
  client: NativeClient;
  inShell: boolean;
  prefs(): Preferences;
  savePrefs(next: Preferences): Promise<void>;
  random?: RandomSource;
  frames?: FrameCache;
}

interface Playback {
  timeline: Timeline;
  frames: HTMLImageElement[];
  lastIndex: number;
  loop: boolean;
}

interface NextClip {
  key: string;
  frames: Promise<HTMLImageElement[] | null>;
}

export interface StartOptions {
  clipKey: string;
  loop?: boolean;
  enterSleepMode?: boolean;
  fromAuto?: boolean;
}

const mono = () => performance.now();

export class PetController {
  readonly view: PetViewStore = createPetViewStore();
  readonly canvas = new SpriteCanvas();
  readonly frames: FrameCache;
  readonly speech: SpeechController;
  readonly typing: TypingCompanion;
  readonly hideSeek: HideSeekController;
  readonly gestures: PointerGestures;
  private readonly drag: DragChain;
  private readonly client: NativeClient;
  private readonly shape: WindowShape | null;
  private readonly random: RandomSource;

  // Selection and runtime.
  private loadedPackage: PetSelection | null = null;
  private runtimePetId: string | null = null;
  private runtime: PetRuntime | null = null;
  private highestRevision = -1;
  private packageRequest = 0;
  private startupReady = false;
  private startupReadySeen = false;
  private petVisible = true;

  // Clip catalog.
  private catalog: ClipCatalog = emptyCatalog();
  private listSequence = new Map<string, { next: number; applied: number; tail: Promise<unknown> }>();

  // Entrance.
  private windowKey = '';
  private startupEntrance = false;
  private entranceLock = false;
  private frameAttempts = 0;
  private revealed = false;

  // Playback.
  private clips: Record<string, ClipRecord> = {};
  private pool: string[] = [];
  private currentKey: string | null = null;
  private fromAuto = false;
  private asleep = false;
  private starting = false;
  private retryAt = 0;
  private frameRequest = 0;
  private playback: Playback | null = null;
  private next: NextClip | null = null;
  private lastInputAt = Date.now();

  // Frame loop and pass-through.
  private rafHandle: number | null = null;
  private frameTimer: ReturnType<typeof setTimeout> | null = null;
  private slide: ((now: number) => boolean) | null = null;
  private mouse = { x: -1, y: -1 };
  private passthroughSent: boolean | null = null;
  private exitRequested = false;
  private mounted = false;
  /** The last show_pet_menu, until answered: a hide must not overtake it. */
  private menuShown: Promise<unknown> = Promise.resolve();
  private unsubscribers: (() => void)[] = [];

  constructor(private readonly deps: PetControllerDeps) {
    this.client = deps.client;
    this.shape = deps.inShell ? shellWindowShape() : null;
    this.random = deps.random ?? Math.random;
    this.frames = deps.frames ?? new FrameCache(decodePetFrame);
    this.drag = new DragChain({
      begin: (x, y) => this.client.beginPetDrag(x, y),
      move: (x, y) => this.client.dragPetWindow(x, y),
      end: () => this.client.endPetDrag(this.anchor()),
    });
    this.speech = new SpeechController({
      client: this.client,
      now: () => Date.now(),
      random: this.random,
      prefs: () => deps.prefs(),
      language: () => this.language(),
      canSpeak: () => this.revealed && !this.startupEntrance,
      anchor: () => this.anchor(),
      bubbleChanged: () => this.forgetPassthrough(),
    });
    this.typing = new TypingCompanion(
      {
        now: () => Date.now(),
        typingClip: () => this.catalog.typingClip,
        enabled: () => deps.prefs().typingCompanionEnabled,
        canReact: () =>
          this.revealed && !this.startupEntrance && !this.hideSeek.busy() && !this.asleep && !this.gestures.dragging,
        currentClip: () => this.currentKey,
        currentFromAuto: () => this.fromAuto,
        species: () => this.runtime?.species,
        packageRequest: () => this.packageRequest,
        frameRequest: () => this.frameRequest,
        noteInput: () => this.noteInput(),
        takeOver: () => {
          this.frameRequest += 1;
          this.playback = null;
          this.next = null;
          this.cancelFrameTimer();
          this.currentKey = TYPING_KEY;
          this.fromAuto = true;
          this.publishSleeping();
          return this.frameRequest;
        },
        release: () => {
          this.currentKey = null;
          this.fromAuto = false;
          this.requestFrame();
        },
        draw: (image) => this.drawFrame(image),
        frames: this.frames,
        publishSymbols: (symbols) => this.view.setState({ symbols: [...symbols] }),
      },
      this.random,
    );
    this.hideSeek = new HideSeekController({
      client: this.client,
      random: this.random,
      frames: this.frames,
      mounted: () => this.mounted,
      petId: () => this.runtimePetId,
      loadedPackage: () =>
        this.loadedPackage && this.loadedPackage.petId === this.runtimePetId ? this.loadedPackage : null,
      catalog: () => this.catalog,
      petVisible: () => this.petVisible && deps.prefs().petVisible,
      scale: () => deps.prefs().scale,
      packageRequest: () => this.packageRequest,
      revealed: () => this.revealed,
      entranceRunning: () => this.startupEntrance,
      dragging: () => this.gestures.dragging,
      viewport: () => ({ width: window.innerWidth, height: window.innerHeight }),
      quietPet: () => {
        this.typing.stop(true);
        this.cancelPending();
        this.wakeQuietly();
        this.speech.hide('hide-seek-start');
        this.passthroughSent = null;
      },
      ended: () => {
        this.lastInputAt = Date.now();
        this.canvas.clear();
        this.requestFrame();
        this.updatePassthrough();
      },
      publish: (stage, busy) => {
        this.view.setState({ stage, hideSeekBusy: busy });
        if (busy) this.passthroughSent = null;
      },
    });
    this.gestures = new PointerGestures({
      now: () => Date.now(),
      hideSeekRunning: () => this.hideSeek.busy(),
      asleep: () => this.asleep,
      openMenu: () => {
        const count = Object.keys(this.clips).length;
        this.menuShown = this.client.showPetMenu(this.anchor(), count > 0 ? count : null).catch(() => {});
      },
      noteInput: () => this.noteInput(),
      doubleClick: () => {
        this.randomAction();
        this.speech.speakLine('doubleClick');
      },
      scheduleClickLine: () => this.speech.scheduleClickLine(),
      cancelClickLine: () => this.speech.cancelClickLine(),
      wake: () => this.wakeByClick(),
      hideMenu: () => this.hideMenu(),
      companionPassthrough: (enabled) => {
        this.client.setPetMenuCursorPassthrough(enabled).catch(() => {});
        this.client.setPetBubbleCursorPassthrough(enabled).catch(() => {});
      },
      capture: (pointerId) => this.capture?.(pointerId, true),
      releaseCapture: (pointerId) => this.capture?.(pointerId, false),
      dragStart: (at) => {
        void this.drag.begin(at.x, at.y);
        this.drag.queueMove(at.x, at.y);
        this.updatePassthrough();
        this.requestFrame();
      },
      dragMove: (to) => this.drag.queueMove(to.x, to.y),
      dragEnd: (final) => {
        if (final) this.drag.queueMove(final.x, final.y);
        void this.drag.end(() => void this.applyWindowSize());
        this.updatePassthrough();
      },
      setTimer: (callback, ms) => setTimeout(callback, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    });
  }

  /** Set by the view: captures or releases a pointer on its root. */
  capture: ((pointerId: number, on: boolean) => void) | null = null;

  private language(): Language {
    return pageLocaleFor(this.deps.prefs().locale);
  }

  private noteInput(): void {
    this.lastInputAt = Date.now();
  }

  // ---------------------------------------------------------------- start and stop

  start(): void {
    this.mounted = true;
    this.petVisible = this.deps.prefs().petVisible;
    this.publishGeometry();
    if (!this.deps.inShell) return;
    const client = this.client;
    client.hidePetBubble().catch(() => {});
    const resized = () => this.sendShape();
    window.addEventListener('resize', resized);
    this.unsubscribers.push(() => window.removeEventListener('resize', resized));
    const on = <T>(event: string, handler: (payload: T) => void) => {
      this.unsubscribers.push(onNativeEvent<T>(event, handler));
    };
    on<{ petId: string; selectionRevision: number; package: PetSelection | null }>('pet-selection-changed', (payload) => {
      void this.applyPackage(payload.package ?? null, payload.selectionRevision, payload.petId).catch(() => {});
      if (payload.petId && payload.petId === this.catalog.petId) void this.loadCatalog(payload.petId);
    });
    on<{ ready?: boolean }>('startup-ready', (snapshot) => {
      this.startupReadySeen = true;
      this.setStartupReady(snapshot?.ready === true);
    });
    on<{ petId?: string; stage?: string }>('local-clip-progress', (progress) => {
      if (progress?.stage === 'ready' && progress.petId && progress.petId === this.runtimePetId) {
        void this.loadCatalog(progress.petId);
      }
    });
    on<boolean>('pet-user-visibility-changed', (visible) => {
      if (visible === false) {
        this.speech.hide('user-hide');
        this.petVisible = false;
        void this.hideSeek.cancel('pet-hidden').catch(() => {});
      } else {
        this.petVisible = true;
        this.visibilityCheck();
        void this.applyWindowSize();
      }
    });
    on<string>('pet-speak', (text) => {
      if (typeof text === 'string' && text) this.speech.notice(text);
    });
    on<null>('pet-bubble-hidden', () => {
      this.speech.bubbleHidden();
      this.forgetPassthrough();
    });
    on<unknown>('pet-action-play', (payload) => this.onActionPlay(payload));
    on<null>('pet-reset-position', () => this.onResetPosition());
    on<{ x?: unknown; y?: unknown }>('pet-cursor', (at) => {
      if (typeof at?.x === 'number' && typeof at.y === 'number') this.pointerAt(at.x, at.y);
    });
    on<null>('pet-exit-request', () => void this.onExitRequest());
    on<null>('typing-pulse', () => this.typing.pulse());
    on<null>('hide-seek-begin', () => void this.hideSeek.begin());
    on<null>('hide-seek-cancel', () => void this.hideSeek.cancel('panel-opened').catch(() => {}));
    client
      .getPetLibrarySnapshot()
      .then((snapshot) => {
        petTrace('startup-snapshot', { ready: snapshot?.ready === true });
        if (!this.startupReadySeen) this.setStartupReady(snapshot?.ready === true);
      })
      .catch(() => {});
    const request = this.packageRequest;
    client
      .refreshCurrentPet()
      .then(async (changed) => {
        if (request === this.packageRequest) {
          await this.applyPackage(changed.package as PetSelection | null, changed.selectionRevision, changed.petId).catch(() => {});
        }
      })
      .catch(() => console.warn('[pet] current selection unavailable'))
      .finally(() => {
        client.runtimeReady().catch(() => {});
      });
  }

  /**
   * Hides the pet menu once a show still on its way has been answered: the show is a
   * task on the native side, and a hide that ran first would leave the menu open.
   */
  hideMenu(): void {
    void this.menuShown.then(() => this.client.hidePetMenu().catch(() => {}));
  }

  stop(): void {
    this.mounted = false;
    for (const stop of this.unsubscribers.splice(0)) stop();
    void this.hideSeek.cancel('unmount').catch(() => {});
    this.cancelFrameTimer();
    if (this.rafHandle !== null) cancelAnimationFrame(this.rafHandle);
    this.rafHandle = null;
    this.typing.dispose();
    this.speech.dispose();
    this.gestures.dispose();
    this.canvas.dispose();
    this.shape?.dispose();
    this.frames.clear();
  }

  private setStartupReady(ready: boolean): void {
    if (this.startupReady === ready) return;
    this.startupReady = ready;
    this.visibilityCheck();
    void this.applyWindowSize();
  }

  /** Preferences changed (the view reads the latest record on every use). */
  prefsChanged(previous: Preferences, next: Preferences): void {
    if (previous.scale !== next.scale) {
      this.publishGeometry();
      this.hideSeek.checkContext();
      void this.applyWindowSize();
    }
    if (previous.petVisible !== next.petVisible) {
      this.petVisible = next.petVisible;
      this.hideSeek.checkContext();
      this.visibilityCheck();
      void this.applyWindowSize();
    }
    if (previous.sleepAfterSeconds !== next.sleepAfterSeconds) this.noteInput();
    if (!previous.clickThrough && next.clickThrough && !this.hideSeek.busy()) this.sendPassthrough(true);
    else if (previous.clickThrough !== next.clickThrough) this.updatePassthrough();
    if (previous.tasks !== next.tasks || previous.warmReminderRules !== next.warmReminderRules) {
      this.speech.scheduleReminders();
    }
    if (previous.devPetRegionOverlay !== next.devPetRegionOverlay) this.view.setState({ overlay: next.devPetRegionOverlay });
  }

  private publishGeometry(): void {
    const scale = this.deps.prefs().scale;
    const box = spriteBox(this.runtime, scale);
    this.view.setState({ runtime: this.runtime, scale, box, overlay: this.deps.prefs().devPetRegionOverlay });
    this.canvas.setBox(box);
  }

  // ---------------------------------------------------------------- package

  async applyPackage(pkg: PetSelection | null, revision: number, petId: string): Promise<void> {
    if (revision < this.highestRevision) return;
    petTrace('package-apply-start', { petId, packagePetId: pkg?.petId ?? null, revision });
    this.highestRevision = revision;
    const loaded = this.loadedPackage;
    if (pkg && loaded && loaded.petId === pkg.petId && loaded.selectionRevision === pkg.selectionRevision) {
      quillowDebug('pet-package-apply-skip', { petId: pkg.petId, revision });
      return;
    }
    this.packageRequest += 1;
    const request = this.packageRequest;
    // A slide of the previous package ends now, not on its deadline.
    this.slide?.(mono());
    await this.hideSeek.cancel('package-change').catch(() => {});
    if (request !== this.packageRequest) return;
    quillowDebug('pet-package-apply', { petId, revision });
    this.loadedPackage = pkg;
    this.runtimePetId = null;
    this.runtime = null;
    this.resetForPackage();
    this.revealed = false;
    this.windowKey = '';
    this.frameAttempts = 0;
    this.speech.resetForPackage();
    this.client.hidePetBubble().catch(() => {});
    this.canvas.clear();
    this.noteInput();
    this.publishGeometry();
    this.client.hidePetWindow({ petId, selectionRevision: revision }).catch((error) => {
      petTrace('package-hide-error', { petId, revision, error: String(error) });
    });
    if (!pkg) return;
    try {
      const config = await this.client.readPetRuntimeConfig(pkg.petId);
      if (request !== this.packageRequest) return;
      this.runtime = normalizePetRuntime(config);
      this.runtimePetId = pkg.petId;
      const { hitbox } = this.runtime.sprite;
      petTrace('package-runtime-loaded', { petId: pkg.petId, revision, hitboxWidth: hitbox.width, hitboxHeight: hitbox.height });
    } catch (error) {
      if (request === this.packageRequest) this.loadedPackage = null;
      petTrace('package-runtime-error', { petId: pkg.petId, revision, error: String(error) });
      throw error;
    }
    this.publishGeometry();
    void this.loadCatalog(pkg.petId);
    this.visibilityCheck();
    void this.applyWindowSize();
  }

  // ---------------------------------------------------------------- clip catalog

  async loadCatalog(petId: string): Promise<void> {
    const request = this.packageRequest;
    if (this.catalog.petId !== petId) this.catalog = emptyCatalog(petId);
    this.catalog = { ...this.catalog, loading: true, error: null };
    try {
      const [raw, cached] = await Promise.all([
        this.listClips(petId),
        this.client.readCatalogActionsCache(petId).catch(() => null),
      ]);
      if (request !== this.packageRequest || this.catalog.petId !== petId) return;
      if (raw === null) return;
      this.catalog = {
        ...this.catalog,
        ...deriveClips(raw),
        rawClips: raw,
        catalogActions: catalogActionsOf(cached),
        loading: false,
        generation: this.catalog.generation + 1,
      };
      petTrace('clip-catalog-loaded', {
        petId,
        clips: this.catalog.clips.map((clip) => ({ key: clip.clipKey, frameCount: clip.frames.length, firstFrame: clip.frames[0] ?? null })),
        catalogActionCount: this.catalog.catalogActions.length,
      });
    } catch (error) {
      if (request !== this.packageRequest || this.catalog.petId !== petId) return;
      this.catalog = { ...this.catalog, loading: false, error: String(error), generation: this.catalog.generation + 1 };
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
    const call = previous.catch(() => {}).then(() => this.client.listLocalActionClips(petId));
    entry.tail = call;
    const result = await call;
    if (entry.applied > sequence) return null;
    entry.applied = sequence;
    return result;
  }

  private catalogChanged(): void {
    const catalog = this.catalog;
    this.clips = { ...catalog.clipMap };
    if (this.asleep && !this.clips[SLEEP_KEY]) this.wakeQuietly();
    this.pool = buildAutoPlayPool(Object.keys(this.clips), catalog.catalogActions);
    this.frameAttempts = 0;
    // Frames of clips that left the catalog are let go; the others stay within the budget.
    this.frames.retain([...Object.values(this.clips), catalog.typingClip, catalog.hideSeekClip]);
    this.frames.use([this.currentKey ? this.clips[this.currentKey] : null, this.next ? this.clips[this.next.key] : null, catalog.typingClip]);
    if (this.currentKey && this.currentKey !== TYPING_KEY && !this.clips[this.currentKey]) this.cancelPending();
    this.hideSeek.checkContext();
    this.visibilityCheck();
    void this.applyWindowSize();
    this.requestFrame();
  }

  // ---------------------------------------------------------------- visibility

  private hasSitClip(): boolean {
    return this.catalog.petId === this.runtimePetId && this.catalog.sitLoopCount > 0 && Object.keys(this.clips).some(isSitLike);
  }

  visibilityCheck(): void {
    if (this.hideSeek.busy()) return;
    const prefs = this.deps.prefs();
    const activePetId = prefs.activePetId || this.loadedPackage?.petId || '';
    const hasPackage = this.loadedPackage !== null && this.loadedPackage.petId === activePetId;
    const sit = this.hasSitClip();
    const visible = this.petVisible && prefs.petVisible;
    petTrace('visibility-sync', {
      petId: activePetId,
      startupReady: this.startupReady,
      hasPackage,
      petVisible: visible,
      sitLoopCount: sit ? this.catalog.sitLoopCount : 0,
      catalogLoading: this.catalog.loading,
      catalogError: this.catalog.error,
      petRevealed: this.revealed,
      frameAttempt: this.frameAttempts,
    });
    if (!activePetId) return quillowDebug('pet-visibility-sync-skip', { reason: 'no-active-pet' });
    if (this.loadedPackage && this.loadedPackage.petId !== activePetId) {
      return quillowDebug('pet-visibility-sync-skip', { reason: 'package-pet-mismatch' });
    }
    if (this.revealed && !sit) {
      quillowDebug('pet-window-hide', { reason: 'no-sit-loop-clip' });
      this.revealed = false;
      this.canvas.clear();
      this.cancelPending();
        if (this.loadedPackage) this.client.hidePetWindow(this.loadedPackage).catch(() => {});
      return;
    }
    if (!visible && sit) return quillowDebug('pet-visibility-blocked');
    if (this.revealed && visible && this.loadedPackage) {
      this.client.revealPetWindow(this.loadedPackage).catch((error) => console.error(error));
      this.updatePassthrough();
      return;
    }
    const phase = this.phase();
    if (phase === 'loadingFrame' && !this.revealed && visible && this.startupReady && !this.catalog.loading) {
      this.windowKey = '';
      quillowDebug('pet-visibility-reveal-scheduled');
      void this.applyWindowSize();
    }
  }

  phase(): 'error' | 'waitingBoot' | 'waitingPackage' | 'waitingClips' | 'visible' | 'loadingFrame' {
    const sit = this.hasSitClip();
    if ((this.catalog.error && !sit) || (this.frameAttempts >= MAX_FRAME_ATTEMPTS && !this.revealed)) return 'error';
    if (!this.startupReady) return 'waitingBoot';
    if (!this.loadedPackage || !this.runtimePetId) return 'waitingPackage';
    if (!sit || !(this.petVisible && this.deps.prefs().petVisible)) return 'waitingClips';
    return this.revealed ? 'visible' : 'loadingFrame';
  }

  // ---------------------------------------------------------------- window size and entrance

  async applyWindowSize(): Promise<void> {
    if (this.gestures.dragging || !this.runtime) return;
    const prefs = this.deps.prefs();
    const box = spriteBox(this.runtime, prefs.scale);
    petTrace('apply-window-size', {
      petId: this.runtimePetId,
      width: box.width,
      height: box.height,
      startupReady: this.startupReady,
      petVisible: prefs.petVisible,
      sitLoopCount: this.catalog.sitLoopCount,
      frameAttempt: this.frameAttempts,
      petRevealed: this.revealed,
    });
    if (!this.startupReady) return quillowDebug('pet-apply-window-size-wait-boot');
    if (!prefs.petVisible || !this.petVisible) return quillowDebug('pet-apply-window-size-skip', { reason: 'hidden' });
    if (!this.revealed && (!this.hasSitClip() || this.frameAttempts >= MAX_FRAME_ATTEMPTS)) {
      return quillowDebug('pet-apply-window-size-wait-clips');
    }
    let holdsLock = false;
    if (!this.revealed) {
      if (this.entranceLock) return quillowDebug('pet-apply-window-size-skip', { reason: 'startup-lock' });
      this.entranceLock = true;
      holdsLock = true;
      this.startupEntrance = true;
    }
    const request = this.packageRequest;
    const pkg = this.loadedPackage;
    const stale = () => request !== this.packageRequest || (holdsLock && !this.entranceLock);
    try {
      if (!pkg || pkg.petId !== this.runtimePetId) return;
      const key = windowSizeKey(box);
      if (key === this.windowKey && this.revealed) return;
      await this.hideSeek.cancel('window-change').catch(() => {});
      if (stale() || !this.deps.prefs().petVisible) return;
      const size = petWindowSize(box);
      await this.client.setPetWindowSize(size.width, size.height);
      if (stale()) return;
      this.windowKey = key;
      if (this.revealed) {
        this.client.revealPetWindow(pkg).catch((error) => console.error(error));
        return;
      }
      await this.runEntrance(pkg, stale);
    } catch (error) {
      console.warn('[pet] window sizing failed', error);
    } finally {
      if (holdsLock) {
        this.entranceLock = false;
        this.startupEntrance = false;
        // A package that arrived during this entrance was skipped for the lock: it gets its turn now.
        if (this.revealed || request !== this.packageRequest) void this.applyWindowSize();
      }
    }
  }

  private async runEntrance(pkg: PetSelection, stale: () => boolean): Promise<void> {
    const client = this.client;
    const plan = await client.planStartupEntrance();
    if (stale()) return;
    const candidates = BASIC_ACTION_KEYS.filter((key) => this.clips[key]);
    const first = candidates.find(isSitLike) ?? candidates[0];
    if (!first) {
      this.windowKey = '';
      quillowDebug('pet-entrance-abort', { reason: 'no-entrance-candidate' });
      petTrace('entrance-no-candidate', { petId: pkg.petId, candidateKeys: candidates });
      return;
    }
    const order = [first, ...candidates.filter((key) => key !== first)];
    let drawnKey: string | null = null;
    for (const key of order) {
      const clip = this.clips[key];
      if (!clip) continue;
      const began = performance.now();
      try {
        const frames = await this.frames.load(clip);
        if (stale()) return;
        const shown = this.drawFrame(frames[0]);
        petTrace('entrance-clip-decoded', { petId: pkg.petId, clipKey: key, frameCount: frames.length, shown, elapsedMs: Math.round(performance.now() - began) });
        if (shown) {
          drawnKey = key;
          break;
        }
        throw new Error('Cannot draw WebP frame');
      } catch (error) {
        if (stale()) return;
        console.warn('[webp] startup clip failed', key, error);
        petTrace('entrance-clip-error', { petId: pkg.petId, clipKey: key, firstFrame: clip.frames[0] ?? null, elapsedMs: Math.round(performance.now() - began), error: String(error) });
        this.dropClip(key);
      }
    }
    if (!drawnKey) {
      this.windowKey = '';
      client.hidePetWindow(pkg).catch(() => {});
      this.frameAttempts += 1;
      quillowDebug('pet-entrance-abort', { reason: 'frames-failed-to-draw' });
      if (this.frameAttempts < MAX_FRAME_ATTEMPTS) queueMicrotask(() => void this.applyWindowSize());
      return;
    }
    this.startupEntrance = true;
    await client.movePetWindowOrigin(plan.startX, plan.startY);
    if (stale()) return;
    petTrace('native-reveal-request', { petId: pkg.petId, revision: pkg.selectionRevision, entranceClip: drawnKey, startX: plan.startX, startY: plan.startY });
    const shown = await client.revealPetWindow(pkg);
    if (stale()) return;
    if (!shown) {
      this.windowKey = '';
      this.revealed = false;
      petTrace('native-reveal-rejected', { petId: pkg.petId, revision: pkg.selectionRevision });
      client.refreshCurrentPet().catch((error) => petTrace('native-reveal-refresh-error', { petId: pkg.petId, error: String(error) }));
      return;
    }
    this.revealed = true;
    this.passthroughSent = null;
    this.frameAttempts = 0;
    quillowDebug('pet-window-reveal', { petId: pkg.petId });
    petTrace('native-reveal-returned', { petId: pkg.petId, revision: pkg.selectionRevision, entranceClip: drawnKey });
    await this.slideWindow(plan.startX, plan.startY, plan.endX, plan.endY, stale);
    if (stale()) return;
    await client.savePetPosition().catch(() => {});
    this.startupEntrance = false;
    this.speech.afterEntrance();
    this.updatePassthrough();
    const request = this.packageRequest;
    setTimeout(() => {
      if (request === this.packageRequest) this.playNextAuto();
    }, 0);
  }

  /**
   * Ease-out cubic over 880 ms, one origin move per animation frame. A timer ends it on
   * its deadline as well: a window hidden meanwhile gets no animation frames.
   */
  private slideWindow(sx: number, sy: number, ex: number, ey: number, stale: () => boolean): Promise<void> {
    return new Promise((resolve) => {
      const began = mono();
      let done = false;
      const finish = () => {
        done = true;
        clearTimeout(deadline);
        if (this.slide === step) this.slide = null;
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
          this.client.movePetWindowOrigin(ex, ey).catch(() => {}).finally(() => resolve());
          return false;
        }
        this.client.movePetWindowOrigin(sx + (ex - sx) * p, sy + (ey - sy) * p).catch(() => {});
        return true;
      };
      const deadline = setTimeout(() => step(Math.max(mono(), began + ENTRANCE_MS)), ENTRANCE_MS);
      this.slide = step;
      this.requestFrame();
    });
  }

  // ---------------------------------------------------------------- playback

  private resetForPackage(): void {
    this.cancelPending();
    this.frames.clear();
    this.clips = {};
    this.pool = [];
    this.asleep = false;
    this.typing.stop(false);
    this.publishSleeping();
  }

  cancelPending(): void {
    this.frameRequest += 1;
    this.playback = null;
    this.next = null;
    this.starting = false;
    this.currentKey = null;
    this.fromAuto = false;
    this.cancelFrameTimer();
    this.publishSleeping();
  }

  private dropClip(key: string): void {
    delete this.clips[key];
    this.pool = this.pool.filter((k) => k !== key);
  }

  async startClip(options: StartOptions): Promise<void> {
    const key = options.clipKey.trim();
    if (this.hideSeek.busy() || !key) return;
    const clip = this.clips[key];
    if (!clip) return quillowDebug('action-clip-unresolved', { key });
    const sleep = key === SLEEP_KEY;
    const loop = (options.loop ?? false) && sleep;
    this.asleep = (options.enterSleepMode ?? loop) && sleep;
    this.fromAuto = (options.fromAuto ?? false) || loop;
    this.currentKey = key;
    this.frameRequest += 1;
    const request = this.frameRequest;
    const pkg = this.packageRequest;
    this.playback = null;
    this.cancelFrameTimer();
    const prepared = loop ? null : this.next;
    this.next = null;
    this.publishSleeping();
    quillowDebug('action-clip-start', { key });
    try {
      const frames =
        prepared && prepared.key === key ? ((await prepared.frames) ?? (await this.frames.load(clip))) : await this.frames.load(clip);
      if (request !== this.frameRequest || pkg !== this.packageRequest) return;
      if (frames.length === 0) throw new Error('WebP frame decode failed');
      if (!this.drawFrame(frames[0])) throw new Error('Cannot draw WebP frame');
      const timeline = makeTimeline(frames.length, clip.fps, mono(), loop);
      this.playback = { timeline, frames, lastIndex: 0, loop };
      if (loop) {
        this.frames.use([clip, this.catalog.typingClip]);
      } else {
        const nextKey = idleChoice(this.pool, key, this.random);
        const nextClip = nextKey ? this.clips[nextKey] : undefined;
        if (nextKey && nextClip) {
          this.next = { key: nextKey, frames: this.frames.load(nextClip).catch(() => null) };
        }
        this.frames.use([clip, nextClip, this.catalog.typingClip]);
      }
      this.scheduleFrame();
    } catch (error) {
      if (request !== this.frameRequest || pkg !== this.packageRequest) return;
      console.warn('[webp] action unavailable', key, error);
      this.dropClip(key);
      this.currentKey = null;
      this.publishSleeping();
      if (Object.keys(this.clips).length === 0) {
        this.revealed = false;
        this.windowKey = '';
        this.canvas.clear();
        this.speech.hide('no-webp-clips');
        if (this.loadedPackage) this.client.hidePetWindow(this.loadedPackage).catch(() => {});
      } else {
        this.requestFrame();
      }
    }
  }

  private sleepDue(): boolean {
    const seconds = Math.max(0, this.deps.prefs().sleepAfterSeconds);
    return (
      !this.asleep &&
      this.clips[SLEEP_KEY] !== undefined &&
      this.revealed &&
      !this.startupEntrance &&
      !this.gestures.dragging &&
      Date.now() - this.lastInputAt >= seconds * 1000
    );
  }

  playNextAuto(): void {
    if (
      this.hideSeek.busy() ||
      !this.revealed ||
      this.startupEntrance ||
      this.asleep ||
      this.starting ||
      this.currentKey !== null ||
      Date.now() < this.retryAt
    ) {
      return;
    }
    this.starting = true;
    try {
      if (this.sleepDue()) {
        void this.startClip({ clipKey: SLEEP_KEY, loop: true, enterSleepMode: true });
        return;
      }
      if (this.pool.length === 0) this.pool = buildAutoPlayPool(Object.keys(this.clips), this.catalog.catalogActions);
      if (this.pool.length === 0) {
        this.retryAt = Date.now() + EMPTY_POOL_RETRY_MS;
        this.frameTimer = setTimeout(() => {
          this.frameTimer = null;
          this.requestFrame();
        }, EMPTY_POOL_RETRY_MS);
        return;
      }
      const key = this.next && this.pool.includes(this.next.key) ? this.next.key : idleChoice(this.pool, null, this.random);
      if (key) void this.startClip({ clipKey: key, fromAuto: true });
    } finally {
      this.starting = false;
    }
  }

  private finishPlayback(): void {
    this.playback = null;
    this.currentKey = null;
    this.fromAuto = false;
    this.playNextAuto();
  }

  private randomAction(): void {
    if (this.pool.length === 0) this.pool = buildAutoPlayPool(Object.keys(this.clips), this.catalog.catalogActions);
    const key = uniformOther(this.pool, this.currentKey, this.random);
    this.starting = false;
    if (key) void this.startClip({ clipKey: key });
  }

  /** Wakes without the click rules (menu actions, hide-and-seek, a catalog without sleep). */
  private wakeQuietly(): void {
    if (!this.asleep) return;
    this.asleep = false;
    this.noteInput();
    this.publishSleeping();
  }

  private wakeByClick(): void {
    this.asleep = false;
    this.noteInput();
    this.frameRequest += 1;
    this.playback = null;
    this.next = null;
    this.currentKey = null;
    this.cancelFrameTimer();
    this.publishSleeping();
    this.requestFrame();
  }

  /** Before an action chosen in the menu. */
  prepareManualAction(): void {
    this.typing.stop(true);
    this.speech.hide('menu-action');
    this.noteInput();
    this.wakeQuietly();
    this.cancelPending();
    this.client.hidePetBubble().catch(() => {});
  }

  private onActionPlay(payload: unknown): void {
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
    if (petId !== null && revision !== null && (petId !== this.runtimePetId || revision !== this.highestRevision)) {
      return quillowDebug('pet-action-play-stale', { clipKey, petId, revision });
    }
    quillowDebug('pet-action-play', { clipKey });
    this.prepareManualAction();
    const sleep = clipKey === SLEEP_KEY;
    void this.startClip({ clipKey, loop: sleep, enterSleepMode: sleep });
  }

  private onResetPosition(): void {
    if (!this.runtime || this.gestures.dragging) return;
    const { x, y } = this.runtime.defaultPosition;
    void this.hideSeek
      .cancel('package-change')
      .catch(() => {})
      .then(() => this.client.resetPetPosition(x, y))
      .catch(() => {});
  }

  private async onExitRequest(): Promise<void> {
    if (this.exitRequested) return;
    this.exitRequested = true;
    await this.hideSeek.cancel('package-change').catch(() => {});
    try {
      await this.client.finishPetExit();
    } catch {
      this.exitRequested = false;
    }
  }

  // ---------------------------------------------------------------- drawing and the frame loop

  private sleepStep: SleepStep | null = null;

  /** The sleep symbols move with the sleep loop's frames, in the same paint. */
  readonly registerSleepStep = (step: SleepStep | null): void => {
    this.sleepStep = step;
  };

  /** The window cut to the drawn frame's pixels (only a desktop without a compositor cuts it). */
  private sendShape(): void {
    // Not even worked out while the shell cuts the window to its own frames.
    if (!this.shape?.wanted || this.hideSeek.busy()) return;
    // Until the page has the window's new size its layout is the old one's: the
    // resize that follows cuts again. A cut from a stale layout could leave too
    // little of the window for the engine to keep drawing it.
    const size = petWindowSize(this.view.getState().box);
    if (window.innerWidth !== size.width || window.innerHeight !== size.height) return;
    const rects = this.canvas.opaqueShapeOnClient();
    if (rects) this.shape.update(rects);
  }

  /** During hide-and-seek the window covers the screen: only the sprite box shows. */
  readonly hideSeekShape = (box: { x: number; y: number; width: number; height: number } | null): void => {
    if (!box) return this.shape?.update([[0, 0, 0, 0]]);
    const x = Math.floor(box.x);
    const y = Math.floor(box.y);
    this.shape?.update([[x, y, Math.ceil(box.x + box.width) - x, Math.ceil(box.y + box.height) - y]]);
  };

  private drawFrame(image: HTMLImageElement): boolean {
    const drawn = this.canvas.draw(image);
    if (drawn) this.sendShape();
    // A new frame under a cursor at rest can change what the cursor is over.
    if (drawn) this.updatePassthrough();
    // The letters follow the frame's top themselves: a render per sleep frame costs more than the frame.
    if (drawn && this.currentKey === SLEEP_KEY) this.sleepStep?.(this.sleepOrigin());
    return drawn;
  }

  private publishSleeping(): void {
    const sleeping = this.currentKey === SLEEP_KEY;
    if (this.view.getState().sleeping !== sleeping) this.view.setState({ sleeping, sleepOrigin: sleeping ? this.sleepOrigin() : null });
  }

  /** Two thirds across and at the top of the visible sprite. */
  private sleepOrigin(): { x: number; y: number } {
    return sleepAnchor(this.canvas.opaqueBoundsOnCanvas(), this.view.getState().box);
  }

  requestFrame(): void {
    if (this.rafHandle !== null || !this.mounted) return;
    this.rafHandle = requestAnimationFrame((ts) => {
      this.rafHandle = null;
      this.tick(ts);
    });
  }

  private cancelFrameTimer(): void {
    if (this.frameTimer !== null) clearTimeout(this.frameTimer);
    this.frameTimer = null;
  }

  /** Sleeps until the current clip's next frame is due. */
  private scheduleFrame(): void {
    const playback = this.playback;
    if (!playback) return;
    this.cancelFrameTimer();
    const wait = msUntilNextFrame(playback.timeline, mono());
    this.frameTimer = setTimeout(() => {
      this.frameTimer = null;
      this.requestFrame();
    }, Math.ceil(wait) + 1);
  }

  private tick(now: number): void {
    if (this.hideSeek.busy()) {
      this.passthroughSent = null;
      return;
    }
    let again = false;
    if (this.slide) {
      if (this.slide(now)) again = true;
      else this.slide = null;
    }
    if (this.gestures.dragging) {
      this.drag.queueMove(0, 0);
      again = true;
    }
    const playback = this.playback;
    if (playback) {
      const t = mono();
      const index = frameIndex(playback.timeline, t);
      if (index !== playback.lastIndex) {
        playback.lastIndex = index;
        this.drawFrame(playback.frames[index]);
      }
      if (isCompleted(playback.timeline, t)) this.finishPlayback();
      else this.scheduleFrame();
    } else if (!this.startupEntrance && !this.asleep) {
      this.playNextAuto();
    }
    if (again) this.requestFrame();
  }

  // ---------------------------------------------------------------- pass-through

  /** Where the cursor is, in page coordinates: from the page's own pointer events or the shell's cursor watch. */
  pointerAt(clientX: number, clientY: number): void {
    this.mouse = { x: clientX, y: clientY };
    this.updatePassthrough();
  }

  /** Decided only while the view has revealed the window: before that the window is not the view's to drive. */
  updatePassthrough(): void {
    if (this.hideSeek.busy() || !this.revealed) return;
    const { x, y } = this.mouse;
    const inside = x >= 0 && y >= 0 && x <= window.innerWidth && y <= window.innerHeight;
    const over = inside && this.canvas.isOpaqueAt(x, y);
    this.sendPassthrough(this.deps.prefs().clickThrough || !(this.gestures.dragging || over));
  }

  private sendPassthrough(enabled: boolean): void {
    if (!this.deps.inShell || this.passthroughSent === enabled) return;
    this.passthroughSent = enabled;
    this.client.setCursorPassthrough(enabled).catch(() => {
      // Unknown state on the native side: send again next time.
      this.passthroughSent = null;
    });
  }

  /** A bubble was shown or hidden: the native side re-enables the mouse on the pet window, so the cached value is stale. */
  forgetPassthrough(): void {
    this.passthroughSent = null;
    this.updatePassthrough();
  }

  // ---------------------------------------------------------------- pointer and wheel

  isOpaqueAt(clientX: number, clientY: number): boolean {
    return this.canvas.isOpaqueAt(clientX, clientY);
  }

  press(event: { button: number; pointerId: number; screenX: number; screenY: number; clientX: number; clientY: number }): void {
    this.gestures.press(event.button, event.pointerId, { x: event.screenX, y: event.screenY }, this.isOpaqueAt(event.clientX, event.clientY));
  }

  move(pointerId: number, screen: Point): void {
    this.gestures.move(pointerId, screen);
  }

  wheel(clientX: number, clientY: number, deltaY: number): boolean {
    if (this.gestures.dragging || this.hideSeek.busy() || !this.runtime || deltaY === 0) return false;
    const prefs = this.deps.prefs();
    const page = { width: window.innerWidth, height: window.innerHeight };
    const box = spriteBox(this.runtime, prefs.scale);
    const hit = hitboxRect(this.runtime, prefs.scale, spriteRect(page, box));
    const inHitbox = clientX >= hit.left && clientX <= hit.left + hit.width && clientY >= hit.top && clientY <= hit.top + hit.height;
    if (!inHitbox || !this.isOpaqueAt(clientX, clientY)) return false;
    const direction = deltaY < 0 ? 1 : -1;
    const scale = Math.min(1.5, Math.max(0.5, Number((Math.round((prefs.scale + SCALE_STEP * direction) / SCALE_STEP) * SCALE_STEP).toFixed(2))));
    if (scale !== prefs.scale) this.deps.savePrefs({ ...prefs, scale }).catch(() => {});
    return true;
  }

  /** The visible pixels in page coordinates: the opaque bounds, else the hitbox, else the sprite box. */
  anchor(): PetMenuAnchor {
    const bounds = this.canvas.opaqueBoundsOnClient();
    if (bounds) return bounds;
    const page = { width: window.innerWidth, height: window.innerHeight };
    const scale = this.deps.prefs().scale;
    const box = spriteBox(this.runtime, scale);
    const sprite = spriteRect(page, box);
    const rect: Rect = this.runtime ? hitboxRect(this.runtime, scale, sprite) : sprite;
    return { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
  }

  // ---------------------------------------------------------------- for tests and the overlay

  debugState() {
    return {
      revealed: this.revealed,
      currentKey: this.currentKey,
      asleep: this.asleep,
      frameAttempts: this.frameAttempts,
      pool: [...this.pool],
      phase: this.phase(),
      passthrough: this.passthroughSent,
      framesCached: this.frames.size(),
    };
  }

  hitbox(): Rect | null {
    if (!this.runtime) return null;
    const scale = this.deps.prefs().scale;
    const page = { width: window.innerWidth, height: window.innerHeight };
    return hitboxRect(this.runtime, scale, spriteRect(page, spriteBox(this.runtime, scale)));
  }

  isBasic(key: string): boolean {
    return isBasicActionKey(key);
  }
}
