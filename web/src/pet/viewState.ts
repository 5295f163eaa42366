// What the pet view renders, kept apart from the controller's working state so that
// the hot path (frames, pointer, pass-through) never re-renders the page.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { PetRuntime } from '../defaults/petRuntime';
import type { Size } from './canvas/geometry';
import type { HideSeekGame } from './hideSeek/game';
import type { RisingSymbol } from './typing/symbols';

export interface HideSeekStageState {
  game: HideSeekGame;
  hideFrames: HTMLImageElement[];
  sitFrames: HTMLImageElement[];
  sitFps: number;
  hideFps: number;
}

export interface PetViewState {
  runtime: PetRuntime | null;
  scale: number;
  box: Size;
  /** The sleep loop is the current clip: the Z letters float. */
  sleeping: boolean;
  /** Where the Z letters start, relative to the sprite box. */
  sleepOrigin: { x: number; y: number } | null;
  symbols: RisingSymbol[];
  hideSeekBusy: boolean;
  stage: HideSeekStageState | null;
  overlay: boolean;
}

export type PetViewStore = StoreApi<PetViewState>;

export function createPetViewStore(): PetViewStore {
  return createStore<PetViewState>(() => ({
    runtime: null,
    scale: 1,
    box: { width: 256, height: 256 },
    sleeping: false,
    sleepOrigin: null,
    symbols: [],
    hideSeekBusy: false,
    stage: null,
    overlay: false,
  }));
}

/** One step of the Z letters; `origin` moves them (without a render) when the drawn frame's top moved. */
export type SleepStep = (origin?: { x: number; y: number } | null) => void;
