// Shapes the tests hand to the fake bridge.
import { defaultPreferences } from '../defaults/preferences';
import type { PetLibraryEntry, Preferences, StartupSnapshot } from '../native/types';
import { browserSnapshot, browserUpdateState } from '../native/fallback';

export function pet(id: string, overrides: Partial<PetLibraryEntry> = {}): PetLibraryEntry {
  return {
    id,
    name: `Pet ${id}`,
    species: 'cat',
    breed: null,
    sex: null,
    isPrivate: false,
    playable: true,
    avatarUrl: null,
    createdAtMs: 1,
    actions: [],
    actionIds: [],
    poses: [],
    source: null,
    publicPack: null,
    ...overrides,
  };
}

export function snapshot(overrides: Partial<StartupSnapshot> = {}): StartupSnapshot {
  return { ...browserSnapshot(), ...overrides };
}

export function preferences(overrides: Partial<Preferences> = {}): Preferences {
  return { ...defaultPreferences(), ...overrides };
}

export const updateState = browserUpdateState('idle');
