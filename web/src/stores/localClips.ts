// The page's local clips store, as far as the foundation uses it: installed
// pets, each pet's clips and sources, and the clip progress reports.
import { create } from 'zustand';
import { nativeClient } from '../native/client';
import type { InstalledPet, JsonObject, LocalActionClip, LocalActionSource } from '../native/types';
import { failureText } from './serviceErrorText';

export interface LocalClipsState {
  installed: InstalledPet[] | null;
  installedReady: boolean;
  installedError: string | null;
  clipsByPet: Record<string, LocalActionClip[]>;
  clipsReadyByPet: Record<string, boolean>;
  clipsErrorByPet: Record<string, string | null>;
  sourcesByPet: Record<string, LocalActionSource[]>;
  progressByPet: Record<string, Record<string, JsonObject>>;
}

export function initialLocalClipsState(): LocalClipsState {
  return {
    installed: null,
    installedReady: false,
    installedError: null,
    clipsByPet: {},
    clipsReadyByPet: {},
    clipsErrorByPet: {},
    sourcesByPet: {},
    progressByPet: {},
  };
}

export const useLocalClips = create<LocalClipsState>(() => initialLocalClipsState());

/** Re-reads the installed pets; on failure `installedReady` is true with the error and the old list kept. Rejects with the failure. */
export async function loadInstalledPets(): Promise<InstalledPet[]> {
  try {
    const installed = await nativeClient().listInstalledPets();
    useLocalClips.setState({ installed, installedReady: true, installedError: null });
    return installed;
  } catch (error) {
    useLocalClips.setState({ installedReady: true, installedError: failureText(error) });
    throw error;
  }
}

export function refreshInstalledPets(): Promise<void> {
  return loadInstalledPets().then(
    () => undefined,
    () => undefined,
  );
}

export function setPetClips(petId: string, clips: LocalActionClip[], error: string | null = null): void {
  useLocalClips.setState((state) => ({
    clipsByPet: { ...state.clipsByPet, [petId]: clips },
    clipsReadyByPet: { ...state.clipsReadyByPet, [petId]: true },
    clipsErrorByPet: { ...state.clipsErrorByPet, [petId]: error },
  }));
}

export function setPetSources(petId: string, sources: LocalActionSource[]): void {
  useLocalClips.setState((state) => ({ sourcesByPet: { ...state.sourcesByPet, [petId]: sources } }));
}

export async function refreshPetClips(petId: string): Promise<void> {
  try {
    setPetClips(petId, await nativeClient().listLocalActionClips(petId));
  } catch (error) {
    const previous = useLocalClips.getState().clipsByPet[petId] ?? [];
    setPetClips(petId, previous, failureText(error));
  }
}

/** Re-reads the pet's cached sources; rejects with the failure (the old sources stay). */
export async function refreshSources(petId: string): Promise<LocalActionSource[]> {
  const sources = await nativeClient().listLocalActionSources(petId);
  setPetSources(petId, sources);
  return sources;
}

function applyProgress(report: JsonObject): void {
  const petId = typeof report.petId === 'string' ? report.petId : '';
  const clipKey = typeof report.clipKey === 'string' ? report.clipKey : '';
  if (!petId) return;
  useLocalClips.setState((state) => ({
    progressByPet: {
      ...state.progressByPet,
      [petId]: { ...(state.progressByPet[petId] ?? {}), [clipKey]: report },
    },
  }));
  if (report.stage === 'ready') void refreshPetClips(petId);
}

/** Listens to `local-clip-progress`; with the initial load also re-reads the installed pets. */
export function startLocalClipsStore({ initialLoad }: { initialLoad: boolean }): () => void {
  const unlisten = nativeClient().onLocalClipProgress(applyProgress);
  if (initialLoad) void refreshInstalledPets();
  return unlisten;
}
