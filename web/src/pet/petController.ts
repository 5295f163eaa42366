// The pet view's controller: makes the parts (package and catalog, sizing and entrance,
// playback and sleep, the frame loop, cursor and pass-through, exit, the window cut)
// around one working state, wires the companions (speech, typing, hide-and-seek,
// gestures) to them and the native events to both. React only mounts it and renders
// its view state.
import { pageLocaleFor } from '../i18n/locale';
import type { Language } from '../i18n/runtime';
import { onNativeEvent } from '../native/client';
import type { PetMenuAnchor, PetSelection, Preferences } from '../native/types';
import { DragChain } from './behaviour/dragChain';
import { PointerGestures, type Point } from './behaviour/pointerGestures';
import { TYPING_KEY, isBasicActionKey } from './clips/actionKeys';
import { FrameCache } from './clips/frameCache';
import type { Rect } from './canvas/geometry';
import { decodePetFrame } from './canvas/frameMask';
import { SpriteCanvas } from './canvas/spriteCanvas';
import { PetEntrance } from './controller/entrance';
import { PetExit } from './controller/exit';
import { FrameLoop } from './controller/frameLoop';
import { PetPackage, type PetPhase } from './controller/packageLoader';
import { PetPlayback, type StartOptions } from './controller/playback';
import { PetPointer } from './controller/pointer';
import { createPetState, noteInput, type PetContext, type PetControllerDeps, type PetParts, type PetState } from './controller/state';
import { PetWindowCut } from './controller/windowCut';
import { HideSeekController } from './hideSeek/session';
import { SpeechController } from './speech/speechController';
import { TypingCompanion } from './typing/typingCompanion';
import { createPetViewStore, type PetViewStore, type SleepStep } from './viewState';
import { petTrace } from './trace';

export class PetController {
  readonly view: PetViewStore = createPetViewStore();
  readonly canvas = new SpriteCanvas();
  readonly frames: FrameCache;
  readonly speech: SpeechController;
  readonly typing: TypingCompanion;
  readonly hideSeek: HideSeekController;
  readonly gestures: PointerGestures;
  private readonly state: PetState = createPetState();
  private readonly parts: PetParts;
  /** The last show_pet_menu, until answered: a hide must not overtake it. */
  private menuShown: Promise<unknown> = Promise.resolve();
  private unsubscribers: (() => void)[] = [];

  /** Set by the view: captures or releases a pointer on its root. */
  capture: ((pointerId: number, on: boolean) => void) | null = null;

  constructor(private readonly deps: PetControllerDeps) {
    const client = deps.client;
    const state = this.state;
    const random = deps.random ?? Math.random;
    this.frames = deps.frames ?? new FrameCache(decodePetFrame);
    const parts = {} as PetParts;
    this.parts = parts;
    const ctx: PetContext = { state, deps, client, view: this.view, canvas: this.canvas, frames: this.frames, random, parts };
    parts.package = new PetPackage(ctx);
    parts.entrance = new PetEntrance(ctx);
    parts.playback = new PetPlayback(ctx);
    parts.loop = new FrameLoop(ctx);
    parts.pointer = new PetPointer(ctx);
    parts.cut = new PetWindowCut(ctx);
    parts.exit = new PetExit(ctx);
    const { playback, loop, pointer } = parts;
    parts.drag = new DragChain({
      begin: (x, y) => client.beginPetDrag(x, y),
      move: (x, y) => client.dragPetWindow(x, y),
      end: () => client.endPetDrag(pointer.anchor()),
    });
    this.speech = parts.speech = new SpeechController({
      client,
      now: () => Date.now(),
      random,
      prefs: () => deps.prefs(),
      language: () => this.language(),
      canSpeak: () => state.revealed && !state.startupEntrance,
      anchor: () => pointer.anchor(),
      bubbleChanged: () => pointer.forgetPassthrough(),
    });
    this.typing = parts.typing = new TypingCompanion(
      {
        now: () => Date.now(),
        typingClip: () => state.catalog.typingClip,
        enabled: () => deps.prefs().typingCompanionEnabled,
        canReact: () =>
          state.revealed && !state.startupEntrance && !this.hideSeek.busy() && !state.asleep && !this.gestures.dragging,
        currentClip: () => state.currentKey,
        currentFromAuto: () => state.fromAuto,
        species: () => state.runtime?.species,
        packageRequest: () => state.packageRequest,
        frameRequest: () => state.frameRequest,
        noteInput: () => noteInput(state),
        takeOver: () => {
          state.frameRequest += 1;
          state.playback = null;
          state.next = null;
          loop.cancelFrameTimer();
          state.currentKey = TYPING_KEY;
          state.fromAuto = true;
          playback.publishSleeping();
          return state.frameRequest;
        },
        release: () => {
          state.currentKey = null;
          state.fromAuto = false;
          loop.requestFrame();
        },
        draw: (image) => loop.drawFrame(image),
        frames: this.frames,
        publishSymbols: (symbols) => this.view.setState({ symbols: [...symbols] }),
      },
      random,
    );
    this.hideSeek = parts.hideSeek = new HideSeekController({
      client,
      random,
      frames: this.frames,
      mounted: () => state.mounted,
      petId: () => state.runtimePetId,
      loadedPackage: () => (state.loadedPackage && state.loadedPackage.petId === state.runtimePetId ? state.loadedPackage : null),
      catalog: () => state.catalog,
      petVisible: () => state.petVisible && deps.prefs().petVisible,
      scale: () => deps.prefs().scale,
      packageRequest: () => state.packageRequest,
      revealed: () => state.revealed,
      entranceRunning: () => state.startupEntrance,
      dragging: () => this.gestures.dragging,
      viewport: () => ({ width: window.innerWidth, height: window.innerHeight }),
      quietPet: () => {
        this.typing.stop(true);
        playback.cancelPending();
        playback.wakeQuietly();
        this.speech.hide('hide-seek-start');
        pointer.dropSent();
      },
      ended: () => {
        noteInput(state);
        this.canvas.clear();
        loop.requestFrame();
        pointer.updatePassthrough();
      },
      publish: (stage, busy) => {
        this.view.setState({ stage, hideSeekBusy: busy });
        if (busy) pointer.dropSent();
      },
    });
    this.gestures = parts.gestures = new PointerGestures({
      now: () => Date.now(),
      hideSeekRunning: () => this.hideSeek.busy(),
      asleep: () => state.asleep,
      openMenu: () => {
        const count = Object.keys(state.clips).length;
        this.menuShown = client.showPetMenu(pointer.anchor(), count > 0 ? count : null).catch(() => {});
      },
      noteInput: () => noteInput(state),
      doubleClick: () => {
        playback.randomAction();
        this.speech.speakLine('doubleClick');
      },
      scheduleClickLine: () => this.speech.scheduleClickLine(),
      cancelClickLine: () => this.speech.cancelClickLine(),
      wake: () => playback.wakeByClick(),
      hideMenu: () => this.hideMenu(),
      companionPassthrough: (enabled) => {
        client.setPetMenuCursorPassthrough(enabled).catch(() => {});
        client.setPetBubbleCursorPassthrough(enabled).catch(() => {});
      },
      capture: (pointerId) => this.capture?.(pointerId, true),
      releaseCapture: (pointerId) => this.capture?.(pointerId, false),
      dragStart: (at) => {
        void parts.drag.begin(at.x, at.y);
        parts.drag.queueMove(at.x, at.y);
        pointer.updatePassthrough();
        loop.requestFrame();
      },
      dragMove: (to) => parts.drag.queueMove(to.x, to.y),
      dragEnd: (final) => {
        if (final) parts.drag.queueMove(final.x, final.y);
        void parts.drag.end(() => void this.applyWindowSize());
        pointer.updatePassthrough();
      },
      setTimer: (callback, ms) => setTimeout(callback, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    });
  }

  private language(): Language {
    return pageLocaleFor(this.deps.prefs().locale);
  }

  // ---------------------------------------------------------------- start and stop

  start(): void {
    const { state, parts } = this;
    state.mounted = true;
    state.petVisible = this.deps.prefs().petVisible;
    parts.package.publishGeometry();
    if (!this.deps.inShell) return;
    const client = this.deps.client;
    client.hidePetBubble().catch(() => {});
    const resized = () => parts.cut.send();
    window.addEventListener('resize', resized);
    this.unsubscribers.push(() => window.removeEventListener('resize', resized));
    const on = <T>(event: string, handler: (payload: T) => void) => {
      this.unsubscribers.push(onNativeEvent<T>(event, handler));
    };
    on<{ petId: string; selectionRevision: number; package: PetSelection | null }>('pet-selection-changed', (payload) => {
      void this.applyPackage(payload.package ?? null, payload.selectionRevision, payload.petId).catch(() => {});
      if (payload.petId && payload.petId === state.catalog.petId) void this.loadCatalog(payload.petId);
    });
    on<{ ready?: boolean }>('startup-ready', (snapshot) => {
      state.startupReadySeen = true;
      parts.package.setStartupReady(snapshot?.ready === true);
    });
    on<{ petId?: string; stage?: string }>('local-clip-progress', (progress) => {
      if (progress?.stage === 'ready' && progress.petId && progress.petId === state.runtimePetId) {
        void this.loadCatalog(progress.petId);
      }
    });
    on<boolean>('pet-user-visibility-changed', (visible) => {
      if (visible === false) {
        this.speech.hide('user-hide');
        state.petVisible = false;
        void this.hideSeek.cancel('pet-hidden').catch(() => {});
      } else {
        state.petVisible = true;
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
    on<unknown>('pet-action-play', (payload) => parts.playback.onActionPlay(payload));
    on<null>('pet-reset-position', () => parts.exit.resetPosition());
    on<{ x?: unknown; y?: unknown }>('pet-cursor', (at) => {
      if (typeof at?.x === 'number' && typeof at.y === 'number') this.pointerAt(at.x, at.y);
    });
    on<null>('pet-exit-request', () => void parts.exit.requestExit());
    on<null>('typing-pulse', () => this.typing.pulse());
    on<null>('hide-seek-begin', () => void this.hideSeek.begin());
    on<null>('hide-seek-cancel', () => void this.hideSeek.cancel('panel-opened').catch(() => {}));
    client
      .getPetLibrarySnapshot()
      .then((snapshot) => {
        petTrace('startup-snapshot', { ready: snapshot?.ready === true });
        if (!state.startupReadySeen) parts.package.setStartupReady(snapshot?.ready === true);
      })
      .catch(() => {});
    const request = state.packageRequest;
    client
      .refreshCurrentPet()
      .then(async (changed) => {
        if (request === state.packageRequest) {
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
    void this.menuShown.then(() => this.deps.client.hidePetMenu().catch(() => {}));
  }

  stop(): void {
    this.state.mounted = false;
    for (const stop of this.unsubscribers.splice(0)) stop();
    void this.hideSeek.cancel('unmount').catch(() => {});
    this.parts.loop.stop();
    this.typing.dispose();
    this.speech.dispose();
    this.gestures.dispose();
    this.canvas.dispose();
    this.parts.cut.dispose();
    this.frames.clear();
  }

  /** Preferences changed (the view reads the latest record on every use). */
  prefsChanged(previous: Preferences, next: Preferences): void {
    const { state, parts } = this;
    if (previous.scale !== next.scale) {
      parts.package.publishGeometry();
      this.hideSeek.checkContext();
      void this.applyWindowSize();
    }
    if (previous.petVisible !== next.petVisible) {
      state.petVisible = next.petVisible;
      this.hideSeek.checkContext();
      this.visibilityCheck();
      void this.applyWindowSize();
    }
    if (previous.sleepAfterSeconds !== next.sleepAfterSeconds) noteInput(state);
    if (!previous.clickThrough && next.clickThrough && !this.hideSeek.busy()) parts.pointer.sendPassthrough(true);
    else if (previous.clickThrough !== next.clickThrough) this.updatePassthrough();
    if (previous.tasks !== next.tasks || previous.warmReminderRules !== next.warmReminderRules) {
      this.speech.scheduleReminders();
    }
    if (previous.devPetRegionOverlay !== next.devPetRegionOverlay) this.view.setState({ overlay: next.devPetRegionOverlay });
  }

  // ---------------------------------------------------------------- the parts' doors

  applyPackage(pkg: PetSelection | null, revision: number, petId: string): Promise<void> {
    return this.parts.package.applyPackage(pkg, revision, petId);
  }

  loadCatalog(petId: string): Promise<void> {
    return this.parts.package.loadCatalog(petId);
  }

  visibilityCheck(): void {
    this.parts.package.visibilityCheck();
  }

  phase(): PetPhase {
    return this.parts.package.phase();
  }

  applyWindowSize(): Promise<void> {
    return this.parts.entrance.applyWindowSize();
  }

  cancelPending(): void {
    this.parts.playback.cancelPending();
  }

  startClip(options: StartOptions): Promise<void> {
    return this.parts.playback.startClip(options);
  }

  playNextAuto(): void {
    this.parts.playback.playNextAuto();
  }

  /** Before an action chosen in the menu. */
  prepareManualAction(): void {
    this.parts.playback.prepareManualAction();
  }

  /** The sleep symbols move with the sleep loop's frames, in the same paint. */
  readonly registerSleepStep = (step: SleepStep | null): void => {
    this.parts.loop.registerSleepStep(step);
  };

  /** During hide-and-seek the window covers the screen: only the sprite box shows. */
  readonly hideSeekShape = (box: { x: number; y: number; width: number; height: number } | null): void => {
    this.parts.cut.hideSeek(box);
  };

  requestFrame(): void {
    this.parts.loop.requestFrame();
  }

  pointerAt(clientX: number, clientY: number): void {
    this.parts.pointer.pointerAt(clientX, clientY);
  }

  updatePassthrough(): void {
    this.parts.pointer.updatePassthrough();
  }

  forgetPassthrough(): void {
    this.parts.pointer.forgetPassthrough();
  }

  isOpaqueAt(clientX: number, clientY: number): boolean {
    return this.parts.pointer.isOpaqueAt(clientX, clientY);
  }

  press(event: { button: number; pointerId: number; screenX: number; screenY: number; clientX: number; clientY: number }): void {
    this.parts.pointer.press(event);
  }

  move(pointerId: number, screen: Point): void {
    this.parts.pointer.move(pointerId, screen);
  }

  wheel(clientX: number, clientY: number, deltaY: number): boolean {
    return this.parts.pointer.wheel(clientX, clientY, deltaY);
  }

  anchor(): PetMenuAnchor {
    return this.parts.pointer.anchor();
  }

  hitbox(): Rect | null {
    return this.parts.pointer.hitbox();
  }

  // ---------------------------------------------------------------- for tests and the overlay

  debugState() {
    const { state } = this;
    return {
      revealed: state.revealed,
      currentKey: state.currentKey,
      asleep: state.asleep,
      frameAttempts: state.frameAttempts,
      pool: [...state.pool],
      phase: this.phase(),
      passthrough: this.parts.pointer.passthrough,
      framesCached: this.frames.size(),
    };
  }

  isBasic(key: string): boolean {
    return isBasicActionKey(key);
  }
}
