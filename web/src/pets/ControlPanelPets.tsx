// The pets model of the control panel: installed pets joined with the pet
// library, selection, refreshes and the adoption state. The pets tab and
// the actions tab read it through useControlPanelPets.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { quillowDebug } from '../debug/trace';
import { nativeClient } from '../native/client';
import type { InstalledPet, PetLibraryEntry, Preferences } from '../native/types';
import { resetDataRefresh, runDataRefresh, type DataRefreshResult } from '../refresh/dataRefresh';
import { signedInUserId, useAccountStore } from '../stores/account';
import { refreshCatalogActions } from '../stores/catalogActions';
import { loadInstalledPets, refreshPetClips, useLocalClips } from '../stores/localClips';
import { selectActivePet, usePreferencesStore } from '../stores/preferences';
import { isDataRefreshDue } from '../stores/refreshStamp';
import { serviceErrorText } from '../stores/serviceErrorText';
import { dropPrivatePets, useStartupSnapshot } from '../stores/startupSnapshot';
import { useStartupState } from '../stores/startupState';
import {
  learningFor,
  reconcileInstalledBasics,
  resumeUnfinishedBatches,
  retryBatchLearning,
  startBatchLearning,
  useBasicsLearning,
  type AdoptionBasicsBatch,
  type BasicsLearning,
} from './basicsLearning';
import { avatarFor, buildPets, isPublicPet, type LibraryPet } from './petsModel';

export type RefreshFeedback = 'updated' | 'partial' | 'failed' | 'up-to-date' | null;
export type AdoptionStatus = 'locked' | 'unlocked';
export const REFRESH_FEEDBACK_MS = 3000;

/** What a finished refresh tells the user: a pet list that did not come says so, the last one stays. */
export function feedbackFor(result: DataRefreshResult): Exclude<RefreshFeedback, null> {
  const catalog = result.tasks.find((task) => task.id === 'catalog');
  if (catalog && (catalog.status === 'failed' || catalog.status === 'timedOut')) return 'failed';
  if (result.hadFailures) return 'partial';
  return result.petListChanged ? 'updated' : 'up-to-date';
}

function reachedService(result: DataRefreshResult): boolean {
  return result.tasks.some((task) => task.id === 'catalog' && task.status === 'ready');
}

export interface ControlPanelPetsValue {
  pets: LibraryPet[];
  activePetId: string | null;
  loading: boolean;
  refreshing: boolean;
  empty: boolean;
  signedOut: boolean;
  refresh: () => Promise<void>;
  refreshFeedback: RefreshFeedback;
  clearRefreshFeedback: () => void;
  select: (id: string) => Promise<void>;
  startLogin: () => Promise<void>;
  avatarFor: (pet: LibraryPet) => string | null;
  /** Raised when images that failed may load now (the network or the service came back). */
  imageRetry: number;
  listEntries: PetLibraryEntry[];
  listEntryFor: (pet: LibraryPet) => PetLibraryEntry | null;
  adoptionStatusFor: (pet: LibraryPet) => AdoptionStatus;
  learningFor: (pet: LibraryPet) => BasicsLearning | null;
  adopt: (petId: string, name?: string | null) => Promise<void>;
  isAdopting: (pet: LibraryPet) => boolean;
  retryLearning: (petId: string) => Promise<void>;
  installedClipKeysFor: (pet: LibraryPet) => string[];
  adoptErrorFor: (petId: string) => string | null;
  isPublic: (pet: LibraryPet) => boolean;
}

const NO_ENTRIES: PetLibraryEntry[] = [];
const NO_INSTALLED: InstalledPet[] = [];

const PetsContext = createContext<ControlPanelPetsValue | null>(null);

export function useControlPanelPets(): ControlPanelPetsValue {
  const value = useContext(PetsContext);
  if (!value) throw new Error('useControlPanelPets requires ControlPanelPetsProvider');
  return value;
}

export function ControlPanelPetsProvider({ prefs, children }: { prefs: Preferences; children?: ReactNode }) {
  const prefsLoading = usePreferencesStore((s) => s.loading);
  const installed = useLocalClips((s) => s.installed);
  const installedReady = useLocalClips((s) => s.installedReady);
  const clipsByPet = useLocalClips((s) => s.clipsByPet);
  const clipsReadyByPet = useLocalClips((s) => s.clipsReadyByPet);
  const entries = useStartupSnapshot((s) => s.snapshot?.pets ?? NO_ENTRIES);
  const bootReady = useStartupSnapshot((s) => s.bootReady);
  const accountState = useAccountStore((s) => s.state);
  const startLogin = useAccountStore((s) => s.startLogin);
  useBasicsLearning((s) => s.learning);
  // The start-up runner picks the first pet itself while it runs.
  const runnerBusy = useStartupState((s) => s.managed && s.status === 'loading');

  const [refreshing, setRefreshing] = useState(false);
  const [refreshFeedback, setRefreshFeedback] = useState<RefreshFeedback>(null);
  const [imageRetry, setImageRetry] = useState(0);
  const [adoptingIds, setAdoptingIds] = useState<ReadonlySet<string>>(new Set());
  const [adoptErrors, setAdoptErrors] = useState<Record<string, string>>({});
  const lastStatus = useRef(new Map<string, AdoptionStatus>());
  const refreshSeq = useRef(0);
  const running = useRef(false);

  const pets = useMemo(() => buildPets(installed ?? NO_INSTALLED, entries, prefs.petDisplayNames), [installed, entries, prefs.petDisplayNames]);
  const activePetId = (prefs.activePetId ?? '').trim() || null;
  const baseLoading = pets.length > 0 || (installedReady && (installed?.length ?? 0) > 0) ? false : !bootReady;
  const loading = baseLoading || (refreshing && pets.length === 0);
  const empty = !loading && pets.length === 0;
  const userId = signedInUserId(accountState);

  const clearRefreshFeedback = useCallback(() => setRefreshFeedback(null), []);
  useEffect(() => {
    if (!refreshFeedback) return;
    const timer = setTimeout(() => setRefreshFeedback(null), REFRESH_FEEDBACK_MS);
    return () => clearTimeout(timer);
  }, [refreshFeedback]);

  const runRefresh = useCallback(
    async (reason: 'manual' | 'account' | 'focus', withFeedback: boolean) => {
      if (running.current && reason !== 'account') return;
      const seq = ++refreshSeq.current;
      running.current = true;
      setRefreshing(true);
      try {
        const result = await runDataRefresh({ reason, resolvePetId: () => activePetId ?? '' });
        if (reachedService(result)) setImageRetry((n) => n + 1);
        if (seq !== refreshSeq.current) return;
        if (withFeedback) setRefreshFeedback(feedbackFor(result));
      } catch (error) {
        if (seq === refreshSeq.current && withFeedback) setRefreshFeedback('partial');
        console.error('Refreshing the pets failed', error);
      } finally {
        if (seq === refreshSeq.current) {
          running.current = false;
          setRefreshing(false);
        }
      }
    },
    [activePetId],
  );
  const refresh = useCallback(() => runRefresh('manual', true), [runRefresh]);

  // Another account: its private pets go at once, a pet list still on its
  // way counts as overtaken, and the lists come again once boot is complete.
  // At first use the lists come for the signed-in account unless the
  // start-up runner has them already.
  const seenUser = useRef<string | null | undefined>(undefined);
  const accountRefresh = useRef<'first-use' | 'changed' | null>(null);
  useEffect(() => {
    if (seenUser.current === undefined) {
      seenUser.current = userId;
      if (userId) accountRefresh.current = 'first-use';
    } else if (seenUser.current !== userId) {
      seenUser.current = userId;
      dropPrivatePets();
      resetDataRefresh();
      refreshSeq.current += 1;
      running.current = false;
      setRefreshing(true);
      accountRefresh.current = 'changed';
    }
    if (!accountRefresh.current || !bootReady) return;
    const kind = accountRefresh.current;
    accountRefresh.current = null;
    if (kind === 'first-use') {
      const startup = useStartupState.getState();
      if (startup.managed && (startup.status === 'loading' || startup.accountId === userId)) return;
    }
    void runRefresh('account', false);
  }, [userId, bootReady, runRefresh]);

  // The control panel gaining focus refreshes the data once it is a day old.
  useEffect(() => {
    const onFocus = () => {
      if (document.visibilityState !== 'visible' || running.current || !isDataRefreshDue(Date.now())) return;
      void runRefresh('focus', false);
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [runRefresh]);

  useEffect(() => {
    const onOnline = () => setImageRetry((n) => n + 1);
    window.addEventListener('online', onOnline);
    return () => window.removeEventListener('online', onOnline);
  }, []);

  // A stopped basics run counts the clips that arrive later.
  const seenClipKeys = useRef(new Map<string, string>());
  useEffect(() => {
    for (const pet of pets) {
      if (!pet.local) continue;
      const keys = (clipsByPet[pet.id] ?? []).map((clip) => clip.clipKey);
      const seen = keys.join('\n');
      if (seenClipKeys.current.get(pet.id) === seen) continue;
      seenClipKeys.current.set(pet.id, seen);
      reconcileInstalledBasics(pet.id, keys);
    }
  }, [pets, clipsByPet]);

  const select = useCallback(async (id: string) => {
    try {
      await selectActivePet(id);
      await refreshPetClips(id);
    } catch (error) {
      console.error('Selecting the pet failed', error);
    }
  }, []);

  // Default selection: the first public pet, else the first.
  useEffect(() => {
    if (prefsLoading || loading || refreshing || pets.length === 0 || activePetId || runnerBusy) return;
    const first = pets.find(isPublicPet) ?? pets[0];
    void select(first.id);
  }, [prefsLoading, loading, refreshing, pets, activePetId, runnerBusy, select]);

  // Runs the program's end cut short pick up once the installed pets are known.
  const resumed = useRef(false);
  useEffect(() => {
    if (resumed.current || !installedReady || !installed) return;
    resumed.current = true;
    void resumeUnfinishedBatches(installed.map((p) => p.petId));
  }, [installedReady, installed]);

  const adoptionStatusFor = useCallback(
    (pet: LibraryPet): AdoptionStatus => {
      let status: AdoptionStatus = pet.local ? 'unlocked' : 'locked';
      const last = lastStatus.current.get(pet.id);
      if (last === 'unlocked' && refreshing) status = 'unlocked';
      if (pet.local && !clipsReadyByPet[pet.id]) status = last ?? 'unlocked';
      lastStatus.current.set(pet.id, status);
      return status;
    },
    [refreshing, clipsReadyByPet],
  );

  const adopt = useCallback(
    async (petId: string, name?: string | null) => {
      const pet = pets.find((p) => p.id === petId);
      if ((pet && pet.local) || adoptingIds.has(petId)) return;
      setAdoptErrors((e) => {
        const next = { ...e };
        delete next[petId];
        return next;
      });
      setAdoptingIds((s) => new Set(s).add(petId));
      const chosen = (name ?? '').trim() || (prefs.petDisplayNames?.[petId] ?? '').trim() || null;
      try {
        const answer = await nativeClient().adoptPet(petId, chosen);
        quillowDebug('adoption-adopt', { petId });
        const list = await loadInstalledPets().catch(() => useLocalClips.getState().installed ?? []);
        const merged = buildPets(list, useStartupSnapshot.getState().snapshot?.pets ?? [], prefs.petDisplayNames);
        const found = merged.find((p) => p.id === petId);
        // The owner's pet: its catalog comes at once, so that its premium
        // actions can be taught without waiting for a refresh.
        if (found?.listEntry?.isPrivate === true && userId) {
          void refreshCatalogActions({ accountUserId: userId, petId, isCurrent: () => true });
        }
        if (found) await refreshPetClips(petId);
        if (found && answer.basicsBatch) void startBatchLearning(petId, answer.basicsBatch as unknown as AdoptionBasicsBatch);
      } catch (error) {
        console.warn('[adoption] adopt failed', petId, error);
        setAdoptErrors((e) => ({ ...e, [petId]: serviceErrorText(error, 'Adopt failed') }));
      } finally {
        setAdoptingIds((s) => {
          const next = new Set(s);
          next.delete(petId);
          return next;
        });
      }
    },
    [pets, adoptingIds, prefs.petDisplayNames, userId],
  );

  const value: ControlPanelPetsValue = {
    pets,
    activePetId,
    loading,
    refreshing,
    empty,
    signedOut: !userId,
    refresh,
    refreshFeedback,
    clearRefreshFeedback,
    select,
    startLogin,
    avatarFor,
    imageRetry,
    listEntries: entries,
    listEntryFor: (pet) => pet.listEntry ?? entries.find((entry) => entry.id === pet.id) ?? null,
    adoptionStatusFor,
    learningFor: (pet) => learningFor(pet.id),
    adopt,
    isAdopting: (pet) => adoptingIds.has(pet.id),
    retryLearning: (petId) => retryBatchLearning(petId),
    installedClipKeysFor: (pet) => (clipsByPet[pet.id] ?? []).map((clip) => clip.clipKey),
    adoptErrorFor: (petId) => adoptErrors[petId] ?? null,
    isPublic: isPublicPet,
  };
  return <PetsContext.Provider value={value}>{children}</PetsContext.Provider>;
}
