// The pet view's working state, owned here and shared by the parts of the controller:
// each part reads and writes the fields of its own concern and reaches the others
// through `parts`. Nothing here renders: what the page shows is in the view store.
import type { PetRuntime } from '../../defaults/petRuntime';
import type { NativeClient } from '../../native/api';
import type { PetSelection, Preferences } from '../../native/types';
import type { RandomSource } from '../behaviour/autoPlay';
import type { DragChain } from '../behaviour/dragChain';
import type { PointerGestures } from '../behaviour/pointerGestures';
import type { SpriteCanvas } from '../canvas/spriteCanvas';
import { emptyCatalog, type ClipCatalog, type ClipRecord } from '../clips/clipCatalog';
import type { FrameCache } from '../clips/frameCache';
import type { Timeline } from '../clips/timeline';
import type { HideSeekController } from '../hideSeek/session';
import type { SpeechController } from '../speech/speechController';
import type { TypingCompanion } from '../typing/typingCompanion';
import type { PetViewStore } from '../viewState';
import type { PetEntrance } from './entrance';
import type { PetExit } from './exit';
import type { FrameLoop } from './frameLoop';
import type { PetPackage } from './packageLoader';
import type { PetPointer } from './pointer';
import type { PetPlayback } from './playback';
import type { PetWindowCut } from './windowCut';

export interface Playback {
  timeline: Timeline;
  frames: HTMLImageElement[];
  lastIndex: number;
  loop: boolean;
}

export interface NextClip {
  key: string;
  frames: Promise<HTMLImageElement[] | null>;
}

export interface PetState {
  // Selection and runtime.
  loadedPackage: PetSelection | null;
  runtimePetId: string | null;
  runtime: PetRuntime | null;
  highestRevision: number;
  packageRequest: number;
  startupReady: boolean;
  startupReadySeen: boolean;
  petVisible: boolean;

  // Clip catalog.
  catalog: ClipCatalog;

  // Entrance.
  windowKey: string;
  startupEntrance: boolean;
  entranceLock: boolean;
  frameAttempts: number;
  revealed: boolean;

  // Playback.
  clips: Record<string, ClipRecord>;
  pool: string[];
  currentKey: string | null;
  fromAuto: boolean;
  asleep: boolean;
  starting: boolean;
  retryAt: number;
  frameRequest: number;
  playback: Playback | null;
  next: NextClip | null;
  lastInputAt: number;

  // Frame loop: the entrance's slide step while it runs; whether the view is mounted.
  slide: ((now: number) => boolean) | null;
  mounted: boolean;
}

export function createPetState(): PetState {
  return {
    loadedPackage: null,
    runtimePetId: null,
    runtime: null,
    highestRevision: -1,
    packageRequest: 0,
    startupReady: false,
    startupReadySeen: false,
    petVisible: true,
    catalog: emptyCatalog(),
    windowKey: '',
    startupEntrance: false,
    entranceLock: false,
    frameAttempts: 0,
    revealed: false,
    clips: {},
    pool: [],
    currentKey: null,
    fromAuto: false,
    asleep: false,
    starting: false,
    retryAt: 0,
    frameRequest: 0,
    playback: null,
    next: null,
    lastInputAt: Date.now(),
    slide: null,
    mounted: false,
  };
}

export interface PetControllerDeps {
  client: NativeClient;
  inShell: boolean;
  prefs(): Preferences;
  savePrefs(next: Preferences): Promise<void>;
  random?: RandomSource;
  frames?: FrameCache;
}

/** The parts of the controller, each of one concern; set once all are made. */
export interface PetParts {
  package: PetPackage;
  entrance: PetEntrance;
  playback: PetPlayback;
  loop: FrameLoop;
  pointer: PetPointer;
  cut: PetWindowCut;
  exit: PetExit;
  speech: SpeechController;
  typing: TypingCompanion;
  hideSeek: HideSeekController;
  gestures: PointerGestures;
  drag: DragChain;
}

/** What every part is made with. */
export interface PetContext {
  readonly state: PetState;
  readonly deps: PetControllerDeps;
  readonly client: NativeClient;
  readonly view: PetViewStore;
  readonly canvas: SpriteCanvas;
  readonly frames: FrameCache;
  readonly random: RandomSource;
  readonly parts: PetParts;
}

export const mono = () => performance.now();

export function noteInput(state: PetState): void {
  state.lastInputAt = Date.now();
}
