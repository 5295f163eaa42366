// The page's local clips store: installed pets, each pet's clips and cached
// sources, and the last clip progress report per clip with its monotonic percent.
import { create } from 'zustand';
import { nativeClient } from '../native/client';
import type { InstalledPet, JsonObject, LocalActionClip, LocalActionSource, LocalClipProgress } from '../native/types';
import { failureText } from './serviceErrorText';

export type ClipProgressEntry = LocalClipProgress & { monotonicPercent: number };

export interface LocalClipsState {
  installed: InstalledPet[] | null;
  installedReady: boolean;
  installedError: string | null;
  clipsByPet: Record<string, LocalActionClip[]>;
  clipsReadyByPet: Record<string, boolean>;
  clipsErrorByPet: Record<string, string | null>;
  sourcesByPet: Record<string, LocalActionSource[]>;
  progressByPet: Record<string, Record<string, ClipProgressEntry>>;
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

// Raised when the progress listener is removed: loads started before it are dropped.
let generation = 0;
const chains = new Map<string, Promise<unknown>>();
const requestSeq = new Map<string, number>();
const appliedSeq = new Map<string, number>();
type ProgressListener = (report: LocalClipProgress) => void;
const progressListeners = new Set<ProgressListener>();

/** Re-reads the installed pets; on failure `installedReady` is true with the error and the old list kept. Rejects with the failure. */
export async function loadInstalledPets(): Promise<InstalledPet[]> {
  const started = generation;
  try {
    const installed = await nativeClient().listInstalledPets();
    if (started === generation) useLocalClips.setState({ installed, installedReady: true, installedError: null });
    return installed;
  } catch (error) {
    if (started === generation) useLocalClips.setState({ installedReady: true, installedError: failureText(error) });
    throw error;
  }
}

export function refreshInstalledPets(): Promise<void> {
  return loadInstalledPets().then(
    () => undefined,
    () => undefined,
  );
}

/** Sets the pet's clips as loaded (the start-up runner's own load). */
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

async function loadClips(petId: string, seq: number, started: number): Promise<LocalActionClip[]> {
  try {
    const clips = await nativeClient().listLocalActionClips(petId);
    if (started !== generation) return clips;
    if (seq >= (appliedSeq.get(petId) ?? 0)) {
      appliedSeq.set(petId, seq);
      useLocalClips.setState((state) => ({
        clipsByPet: { ...state.clipsByPet, [petId]: Array.isArray(clips) ? clips : [] },
        clipsErrorByPet: { ...state.clipsErrorByPet, [petId]: null },
        clipsReadyByPet: { ...state.clipsReadyByPet, [petId]: true },
      }));
    } else {
      useLocalClips.setState((state) => ({ clipsReadyByPet: { ...state.clipsReadyByPet, [petId]: true } }));
    }
    return clips;
  } catch (error) {
    if (started === generation) {
      useLocalClips.setState((state) => ({
        clipsReadyByPet: { ...state.clipsReadyByPet, [petId]: true },
        clipsErrorByPet: { ...state.clipsErrorByPet, [petId]: failureText(error) },
      }));
    }
    throw error;
  }
}

/** Reloads the pet's clips after the pet's earlier loads settled; rejects with a failure (the old clips stay). */
export function refreshClips(petId: string): Promise<LocalActionClip[]> {
  const seq = (requestSeq.get(petId) ?? 0) + 1;
  requestSeq.set(petId, seq);
  const started = generation;
  const previous = chains.get(petId) ?? Promise.resolve();
  const run = previous.then(
    () => loadClips(petId, seq, started),
    () => loadClips(petId, seq, started),
  );
  const tail = run.catch(() => undefined);
  chains.set(petId, tail);
  void tail.then(() => {
    if (chains.get(petId) === tail) chains.delete(petId);
  });
  return run;
}

/** `refreshClips` that never rejects (the error stays in `clipsErrorByPet`). */
export function refreshPetClips(petId: string): Promise<void> {
  return refreshClips(petId).then(
    () => undefined,
    () => undefined,
  );
}

/** Reloads the clips of all the pets at once; failures stay in `clipsErrorByPet`. */
export async function refreshClipsForPets(petIds: readonly string[]): Promise<void> {
  await Promise.all([...new Set(petIds)].map((petId) => refreshPetClips(petId)));
}

/** Reads the pet's cached sources; rejects with the failure (the old sources stay). */
export async function loadSources(petId: string): Promise<LocalActionSource[]> {
  const started = generation;
  const sources = await nativeClient().listLocalActionSources(petId);
  const list = Array.isArray(sources) ? sources : [];
  if (started === generation) setPetSources(petId, list);
  return list;
}

/** Reads the pet's cached sources; a failure counts as an empty list. */
export async function refreshSources(petId: string): Promise<LocalActionSource[]> {
  const started = generation;
  try {
    return await loadSources(petId);
  } catch {
    if (started === generation) setPetSources(petId, []);
    return [];
  }
}

export function installedClipKeysFor(petId: string): string[] {
  return (useLocalClips.getState().clipsByPet[petId] ?? []).map((clip) => clip.clipKey);
}

const COUNTED_STAGES: ReadonlySet<string> = new Set(['sampling', 'encoding', 'framing', 'verifying']);

function stageValue(report: LocalClipProgress): number | null {
  if (report.stage === 'ready' || report.stage === 'confirming') return 99;
  const { completed, total } = report;
  if (
    typeof report.stage === 'string' &&
    COUNTED_STAGES.has(report.stage) &&
    typeof total === 'number' &&
    total > 0 &&
    typeof completed === 'number' &&
    Number.isFinite(completed)
  ) {
    return 99 * Math.min(1, Math.max(0, completed / total));
  }
  return null;
}

/** The percent a progress bar may show: never lower than before within one download. */
export function monotonicPercent(report: LocalClipProgress, previous: ClipProgressEntry | undefined): number {
  if (report.stage === 'ready') return 100;
  const before = report.stage === 'downloading' || report.stage === 'downloaded' ? 0 : (previous?.monotonicPercent ?? 0);
  const value = stageValue(report);
  if (value === null) return before;
  return Math.max(before, Math.min(99, Math.round(value)));
}

function applyProgress(payload: JsonObject): void {
  const report = payload as LocalClipProgress;
  if (typeof report.petId !== 'string' || !report.petId || typeof report.clipKey !== 'string') return;
  const { petId, clipKey } = report;
  const previous = useLocalClips.getState().progressByPet[petId]?.[clipKey];
  const entry: ClipProgressEntry = { ...report, monotonicPercent: monotonicPercent(report, previous) };
  useLocalClips.setState((state) => ({
    progressByPet: { ...state.progressByPet, [petId]: { ...(state.progressByPet[petId] ?? {}), [clipKey]: entry } },
  }));
  for (const listener of [...progressListeners]) listener(report);
  if (report.stage === 'ready') refreshClips(petId).catch(() => undefined);
}

/** Called with every `local-clip-progress` payload; gives the unsubscribe function. */
export function subscribeLocalClipProgress(listener: ProgressListener): () => void {
  progressListeners.add(listener);
  return () => {
    progressListeners.delete(listener);
  };
}

/**
 * Listens to `local-clip-progress`; with the initial load also re-reads the installed pets.
 * The stop function drops the results of loads still on their way and forgets the load chains.
 */
export function startLocalClipsStore({ initialLoad }: { initialLoad: boolean }): () => void {
  const unlistenProgress = nativeClient().onLocalClipProgress(applyProgress);
  // An avatar arrives after its adoption has answered.
  const unlistenInstall = nativeClient().onListInstallProgress(() => void refreshInstalledPets());
  const unlisten = () => {
    unlistenProgress();
    unlistenInstall();
  };
  if (initialLoad) void refreshInstalledPets();
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    generation += 1;
    unlisten();
    chains.clear();
  };
}

export const localClipsStore = {
  use: useLocalClips,
  getState: useLocalClips.getState,
  refreshInstalledPets,
  refreshClips,
  refreshClipsForPets,
  refreshSources,
  installedClipKeysFor,
  subscribeLocalClipProgress,
  listenLocalClipProgress: startLocalClipsStore,
};

export const __testing = {
  reset(): void {
    generation += 1;
    chains.clear();
    requestSeq.clear();
    appliedSeq.clear();
    progressListeners.clear();
    useLocalClips.setState(initialLocalClipsState(), true);
  },
};
