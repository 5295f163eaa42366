// The pets model of the control panel: installed pets joined with the pet
// library, selection, refreshes and the adoption state. The pets tab and
// the actions tab read it through useControlPanelPets.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { quillowDebug } from '../debug/trace';
import { nativeClient } from '../native/client';
import type { InstalledPet, PetLibraryEntry, Preferences } from '../native/types';
import { runDataRefresh } from '../refresh/dataRefresh';
import { signedInUserId, useAccountStore } from '../stores/account';
import { refreshCatalogActions } from '../stores/catalogActions';
import { loadInstalledPets, refreshPetClips, useLocalClips } from '../stores/localClips';
import { selectActivePet, usePreferencesStore } from '../stores/preferences';
import { serviceErrorText } from '../stores/serviceErrorText';
import { dropPrivatePets, useStartupSnapshot } from '../stores/startupSnapshot';
import { useStartupState } from '../stores/startupState';
import {
  learningFor,
  resumeUnfinishedBatches,
  retryBatchLearning,
  startBatchLearning,
  useBasicsLearning,
  type AdoptionBasicsBatch,
  type BasicsLearning,
} from './basicsLearning';
import { avatarFor, buildPets, isPublicPet, type LibraryPet } from './petsModel';

export type RefreshFeedback = 'updated' | 'partial' | 'up-to-date' | null;
export type AdoptionStatus = 'locked' | 'unlocked';
export const REFRESH_FEEDBACK_MS = 3000;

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
        if (seq !== refreshSeq.current) return;
        if (withFeedback) setRefreshFeedback(result.hadFailures ? 'partial' : result.petListChanged ? 'updated' : 'up-to-date');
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

  // Another account: its private pets go at once, the lists come again.
  const seenUser = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (seenUser.current === undefined) {
      seenUser.current = userId;
      return;
    }
    if (seenUser.current === userId) return;
    seenUser.current = userId;
    dropPrivatePets();
    refreshSeq.current += 1;
    running.current = false;
    if (bootReady) void runRefresh('account', false);
  }, [userId, bootReady, runRefresh]);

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
