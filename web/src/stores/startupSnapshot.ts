// The start-up snapshot store: the page's copy of the native start-up
// snapshot. Filled by the start-up coordinator of the control panel.
import { create } from 'zustand';
import { bootTrace } from '../debug/trace';
import { hasNativeShell, nativeClient } from '../native/client';
import { emptySnapshot } from '../native/fallback';
import type { PetLibraryEntry, StartupSnapshot } from '../native/types';

export interface StartupSnapshotState {
  snapshot: StartupSnapshot | null;
  bootReady: boolean;
}

export const useStartupSnapshot = create<StartupSnapshotState>(() => ({ snapshot: null, bootReady: false }));


/** A late snapshot that is not ready never undoes readiness. */
export function applyStartupSnapshot(snapshot: StartupSnapshot): void {
  if (useStartupSnapshot.getState().bootReady && !snapshot.ready) return;
  const pets = Array.isArray(snapshot.pets) ? snapshot.pets : [];
  bootTrace('startup-store apply', { ready: snapshot.ready, count: pets.length });
  useStartupSnapshot.setState({ snapshot: { ...snapshot, pets }, bootReady: snapshot.ready === true });
}

let subscriptionActive = false;

/** Listens to `startup-ready` and reads the snapshot once; gives the end function. */
export async function subscribeStartupSnapshot(): Promise<() => void> {
  if (!hasNativeShell()) {
    useStartupSnapshot.setState({ snapshot: emptySnapshot(), bootReady: true });
    return () => {};
  }
  if (subscriptionActive) return () => {};
  subscriptionActive = true;
  let unlisten: () => void;
  try {
    unlisten = await nativeClient().subscribeStartupReady((snapshot) => applyStartupSnapshot(snapshot));
  } catch (error) {
    subscriptionActive = false;
    throw error;
  }
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    subscriptionActive = false;
    unlisten();
  };
}

/** The snapshot's pets, or an empty list. */
export function currentPets(): PetLibraryEntry[] {
  return useStartupSnapshot.getState().snapshot?.pets ?? [];
}

/** Replaces the snapshot's pets (from the empty snapshot when there is none); keeps bootReady. */
export function setSnapshotPets(list: PetLibraryEntry[]): void {
  const base = useStartupSnapshot.getState().snapshot ?? emptySnapshot();
  useStartupSnapshot.setState({ snapshot: { ...base, pets: list, petListOk: list.length > 0 } });
}

export function dropPrivatePets(): void {
  setSnapshotPets(currentPets().filter((pet) => pet.isPrivate !== true));
}

/** The coordinator's fallback when no snapshot came in time. */
export function markBootReadyWithoutSnapshot(): void {
  useStartupSnapshot.setState({ bootReady: true });
}

export const __testing = {
  reset(): void {
    subscriptionActive = false;
    useStartupSnapshot.setState({ snapshot: null, bootReady: false });
  },
};
