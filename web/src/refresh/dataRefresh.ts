// The desktop data refresh: one pass over the pet list, installed pets,
// credits, update state and the selected pet's clips, action states, sources and
// catalog actions. Each step is a named task whose outcome is reported to the caller.
import { creditsQueryKey, getQueryClient } from '../app/queryClient';
import { quillowDebug } from '../debug/trace';
import { nativeClient } from '../native/client';
import type { AccountCredits, AccountState, ActionState, PetLibraryEntry } from '../native/types';
import { refreshAccountId, useAccountStore } from '../stores/account';
import { actionStateKey, useActionStates } from '../stores/actionStates';
import { loadCachedCatalogActions, refreshCatalogActions, setSpeciesActions } from '../stores/catalogActions';
import { loadInstalledPets, loadSources, setPetClips, setPetSources, useLocalClips } from '../stores/localClips';
import { usePreferencesStore } from '../stores/preferences';
import { stampDataRefresh } from '../stores/refreshStamp';
import { errorMember, failureText } from '../stores/serviceErrorText';
import { currentPets, setSnapshotPets } from '../stores/startupSnapshot';

export type RefreshReason = 'startup' | 'manual' | 'account' | 'focus';

export interface TaskReport {
  id: string;
  status: 'ready' | 'failed' | 'timedOut' | 'skipped';
  error?: string;
  durationMs?: number;
}

export interface DataRefreshOptions {
  reason: RefreshReason;
  /** Milliseconds since the epoch; every task with a deadline must finish before it. */
  deadline?: number;
  isCurrent?: () => boolean;
  resolvePetId: () => string;
  reportTask?: (report: TaskReport) => void;
  petListSeq?: number;
  nextPetListSeq?: () => number;
}

export interface DataRefreshResult {
  status: 'ready' | 'degraded';
  petListChanged: boolean;
  hadFailures: boolean;
  petId: string;
  tasks: TaskReport[];
}

export const REFRESH_DEADLINE_ERROR = 'refresh deadline exceeded';
export const UPDATE_CHECK_WAIT_MS = 8_000;

type Outcome<T> =
  | { kind: 'value'; value: T }
  | { kind: 'failed'; text: string }
  | { kind: 'deadline' }
  | { kind: 'cancelled' };

let inFlight: { key: string; promise: Promise<DataRefreshResult> } | null = null;
let petListSeqCounter = 0;

/** Same account and reason while one runs: the same promise. Anything else: a new refresh. */
export function runDataRefresh(options: DataRefreshOptions): Promise<DataRefreshResult> {
  const accountState = useAccountStore.getState().state;
  const accountId = refreshAccountId(accountState);
  const key = `${accountId ?? 'anon'}:${options.reason}`;
  if (inFlight && inFlight.key === key) return inFlight.promise;
  const entry: { key: string; promise: Promise<DataRefreshResult> } = { key, promise: Promise.resolve(null as never) };
  entry.promise = refresh(options, accountState, accountId).finally(() => {
    if (inFlight === entry) inFlight = null;
  });
  inFlight = entry;
  return entry.promise;
}

/** Forgets the refresh in flight and makes every older pet-list answer stale. */
export function resetDataRefresh(): void {
  inFlight = null;
  petListSeqCounter += 1;
}

function selectedPetId(): string {
  return (usePreferencesStore.getState().prefs.activePetId ?? '').trim();
}

/** The list a failed refresh still brings: neither pack came, the account's own pets did. */
function petsOfFailure(error: unknown): PetLibraryEntry[] | null {
  const pets = errorMember(error, 'pets');
  return Array.isArray(pets) ? (pets as PetLibraryEntry[]) : null;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function samePet(a: PetLibraryEntry, b: PetLibraryEntry): boolean {
  return (
    a.id === b.id &&
    a.name === b.name &&
    a.species === b.species &&
    (a.breed ?? null) === (b.breed ?? null) &&
    (a.sex ?? null) === (b.sex ?? null) &&
    a.isPrivate === b.isPrivate &&
    a.playable === b.playable &&
    JSON.stringify(a.actions ?? []) === JSON.stringify(b.actions ?? []) &&
    JSON.stringify(a.poses ?? []) === JSON.stringify(b.poses ?? [])
  );
}

/** Merges a new pet list into the current one. */
export function mergePetList(
  current: readonly PetLibraryEntry[],
  next: readonly PetLibraryEntry[],
): { list: PetLibraryEntry[]; changed: boolean } {
  const currentUnique: PetLibraryEntry[] = [];
  const currentIds = new Set<string>();
  for (const pet of current) {
    if (currentIds.has(pet.id)) continue;
    currentIds.add(pet.id);
    currentUnique.push(pet);
  }
  const nextById = new Map<string, PetLibraryEntry>();
  for (const pet of next) if (!nextById.has(pet.id)) nextById.set(pet.id, pet);
  const sameSet = nextById.size === currentIds.size && [...currentIds].every((id) => nextById.has(id));
  if (!sameSet) return { list: [...next], changed: true };
  if (currentUnique.every((pet) => samePet(pet, nextById.get(pet.id)!))) {
    return { list: [...current], changed: false };
  }
  return { list: currentUnique.map((pet) => nextById.get(pet.id)!), changed: true };
}

async function refresh(
  options: DataRefreshOptions,
  accountState: AccountState,
  accountId: string | null,
): Promise<DataRefreshResult> {
  const client = nativeClient();
  const tasks: TaskReport[] = [];
  const isCurrent = options.isCurrent ?? (() => true);
  const report = (taskReport: TaskReport) => {
    tasks.push(taskReport);
    options.reportTask?.(taskReport);
  };

  /** Runs one task. */
  async function runTask<T>(
    id: string,
    work: () => Promise<T>,
    { withDeadline = true, current = isCurrent }: { withDeadline?: boolean; current?: () => boolean } = {},
  ): Promise<Outcome<T>> {
    if (!current()) return { kind: 'cancelled' };
    const deadline = withDeadline ? options.deadline : undefined;
    if (deadline !== undefined && Date.now() >= deadline) {
      report({ id, status: 'timedOut', error: REFRESH_DEADLINE_ERROR });
      return { kind: 'deadline' };
    }
    const started = Date.now();
    type Raced = { kind: 'ok'; value: T } | { kind: 'error'; error: unknown } | { kind: 'timer' };
    const contenders: Promise<Raced>[] = [
      Promise.resolve()
        .then(work)
        .then(
          (value): Raced => ({ kind: 'ok', value }),
          (error): Raced => ({ kind: 'error', error }),
        ),
    ];
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (deadline !== undefined) {
      contenders.push(
        new Promise<Raced>((resolve) => {
          timer = setTimeout(() => resolve({ kind: 'timer' }), Math.max(0, deadline - Date.now()));
        }),
      );
    }
    const raced = await Promise.race(contenders);
    if (timer !== undefined) clearTimeout(timer);
    const durationMs = Date.now() - started;
    if (raced.kind === 'timer') {
      report({ id, status: 'timedOut', error: REFRESH_DEADLINE_ERROR, durationMs });
      return { kind: 'deadline' };
    }
    if (!current()) return { kind: 'cancelled' };
    if (raced.kind === 'ok') {
      report({ id, status: 'ready', durationMs });
      return { kind: 'value', value: raced.value };
    }
    const text = failureText(raced.error);
    report({ id, status: 'failed', error: text, durationMs });
    return { kind: 'failed', text };
  }

  const skip = (id: string) => report({ id, status: 'skipped' });

  // Group 1: catalog, installed-pets, credits, update.
  const ownSeq = options.petListSeq ?? (petListSeqCounter += 1);
  const latestSeq = () => (options.nextPetListSeq ? options.nextPetListSeq() : petListSeqCounter);
  const catalogTask = runTask('catalog', async () => {
    let list: PetLibraryEntry[];
    try {
      list = await client.refreshPetList();
    } catch (error) {
      if (latestSeq() !== ownSeq || errorMember(error, 'kind') === 'accountChanged') throw new Error('stale pet list refresh');
      quillowDebug('pet-list-sync-unavailable', error);
      // Still a failure (the packs are old), but the account's own pets show now.
      const pets = petsOfFailure(error);
      if (pets && isCurrent()) setSnapshotPets(mergePetList(currentPets(), pets).list);
      throw new Error('pet list unavailable');
    }
    if (latestSeq() !== ownSeq) throw new Error('stale pet list refresh');
    const merged = mergePetList(currentPets(), Array.isArray(list) ? list : []);
    if (isCurrent()) setSnapshotPets(merged.list);
    return merged;
  });

  const installedTask = runTask('installed-pets', () => loadInstalledPets());

  const creditsCurrent = () => isCurrent() && refreshAccountId(useAccountStore.getState().state) === accountId;
  const creditsTask = (async () => {
    if (accountState.status !== 'signedIn' || !accountId) {
      skip('credits');
      return;
    }
    const queryClient = getQueryClient();
    const key = creditsQueryKey(accountId);
    const outcome = await runTask(
      'credits',
      async () => {
        const value = await client.getAccountCredits(false);
        if (creditsCurrent()) queryClient.setQueryData(key, value);
        // A balance that carries an error text marks this task failed; the refresh goes on.
        if (value && typeof value.error === 'string' && value.error) throw value.error;
        return value;
      },
      { current: creditsCurrent },
    );
    if (outcome.kind !== 'value' && outcome.kind !== 'cancelled' && queryClient.getQueryData(key) === undefined) {
      const fallback: AccountCredits = { uiVisible: true, error: outcome.kind === 'failed' ? outcome.text : null };
      queryClient.setQueryData(key, fallback);
    }
  })();

  const updateTask = runTask('update', () =>
    Promise.race([client.checkAppUpdateBackground().then(
      () => undefined,
      () => undefined,
    ), sleep(UPDATE_CHECK_WAIT_MS)]),
  );

  const [catalogOutcome] = await Promise.all([catalogTask, installedTask, creditsTask, updateTask]);

  if (!isCurrent()) {
    return { status: 'degraded', petListChanged: false, hadFailures: true, petId: '', tasks };
  }

  const petId = (options.resolvePetId() ?? '').trim();
  const pets = catalogOutcome.kind === 'value' ? catalogOutcome.value.list : currentPets();

  if (catalogOutcome.kind === 'value' && isCurrent()) {
    await runTask('playable-zips', () => client.syncPrivatePlayables(), { withDeadline: false });
  }

  if (!petId) {
    skip('inventory');
    skip('action-states');
    skip('sources');
  } else {
    const petCurrent = () => isCurrent() && selectedPetId() === petId;
    await Promise.all([
      (async () => {
        const before = useLocalClips.getState().clipsByPet[petId];
        const outcome = await runTask('inventory', () => client.listLocalActionClips(petId), { current: petCurrent });
        if (outcome.kind === 'value') setPetClips(petId, outcome.value);
        else if (outcome.kind === 'deadline' && before === undefined) setPetClips(petId, []);
        else if ((outcome.kind === 'deadline' || outcome.kind === 'failed') && before !== undefined) {
          setPetClips(petId, before);
        }
      })(),
      (async () => {
        const before = useActionStates.getState().byKey;
        const outcome = await runTask('action-states', () => client.listActionStates(petId), { current: petCurrent });
        if (outcome.kind !== 'value' || !Array.isArray(outcome.value)) return;
        const now = useActionStates.getState().byKey;
        const next: Record<string, ActionState> = { ...now };
        for (const state of outcome.value) {
          const key = actionStateKey(state.petId, state.actionKey);
          // A state that arrived by event meanwhile wins.
          if (now[key] === before[key]) next[key] = state;
        }
        useActionStates.setState({ byKey: next });
      })(),
      (async () => {
        const before = useLocalClips.getState().sourcesByPet[petId];
        const outcome = await runTask('sources', () => loadSources(petId), { current: petCurrent });
        if (outcome.kind === 'failed' && before !== undefined) setPetSources(petId, before);
      })(),
    ]);
  }

  // Species catalogs, then catalog-actions (no deadline).
  if (accountId) {
    const speciesCurrent = () => isCurrent() && refreshAccountId(useAccountStore.getState().state) === accountId;
    if (speciesCurrent()) {
      try {
        const catalogs = await client.fetchSpeciesCatalogs();
        if (speciesCurrent() && catalogs && typeof catalogs === 'object') {
          for (const [species, actions] of Object.entries(catalogs)) setSpeciesActions(species, actions);
        }
      } catch {
        // ignored; reports nothing
      }
    }
  }
  const petEntry = pets.find((pet) => pet.id === petId);
  if (!accountId || !petId || !petEntry || petEntry.isPrivate !== true) {
    skip('catalog-actions');
  } else {
    const started = Date.now();
    loadCachedCatalogActions(accountId, petId);
    const result = await refreshCatalogActions({
      accountUserId: accountId,
      petId,
      isCurrent: () =>
        isCurrent() && refreshAccountId(useAccountStore.getState().state) === accountId && selectedPetId() === petId,
    });
    if (result.ok) {
      report({ id: 'catalog-actions', status: 'ready', durationMs: Date.now() - started });
      setSpeciesActions(petEntry.species ?? '', result.snapshot.actions ?? []);
    } else if (result.error === 'cancelled') {
      skip('catalog-actions');
    } else if (result.optional) {
      report({ id: 'catalog-actions', status: 'ready', durationMs: Date.now() - started });
    } else {
      report({ id: 'catalog-actions', status: 'failed', error: result.error, durationMs: Date.now() - started });
    }
  }

  const hadFailures = tasks.some((task) => task.status === 'failed' || task.status === 'timedOut');
  if (!hadFailures) stampDataRefresh(Date.now());
  return {
    status: hadFailures ? 'degraded' : 'ready',
    petListChanged: catalogOutcome.kind === 'value' ? catalogOutcome.value.changed : false,
    hadFailures,
    petId,
    tasks,
  };
}

export const __testing = {
  reset(): void {
    inFlight = null;
    petListSeqCounter = 0;
  },
};
