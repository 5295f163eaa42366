// The catalog-actions cache: the last answer of fetch_catalog_actions per
// account and pet, kept in storage under "quillow:catalog-actions:<account>:<pet>".
import { create } from 'zustand';
import { nativeClient } from '../native/client';
import type { CatalogAction, CatalogActionsSnapshot } from '../native/types';
import { errorMember, serviceErrorText } from './serviceErrorText';
import { readStorage, writeStorage } from './storage';

export interface CatalogActionsEntry {
  snapshot: CatalogActionsSnapshot | null;
  loading: boolean;
  error: string | null;
  hydrated: boolean;
}

export interface CatalogActionsState {
  byKey: Record<string, CatalogActionsEntry>;
  bySpecies: Record<string, CatalogAction[]>;
}

export const useCatalogActions = create<CatalogActionsState>(() => ({ byKey: {}, bySpecies: {} }));

export function catalogActionsKey(accountUserId: string, petId: string): string {
  return `${accountUserId}:${petId}`;
}

export function catalogActionsStorageKey(accountUserId: string, petId: string): string {
  return `quillow:catalog-actions:${accountUserId}:${petId}`;
}

function newEntry(): CatalogActionsEntry {
  return { snapshot: null, loading: false, error: null, hydrated: false };
}

/** Any entry change also sets `hydrated`. */
function updateEntry(key: string, change: Partial<CatalogActionsEntry>): void {
  useCatalogActions.setState((state) => ({
    byKey: { ...state.byKey, [key]: { ...(state.byKey[key] ?? newEntry()), ...change, hydrated: true } },
  }));
}

export function catalogActionsEntry(accountUserId: string, petId: string): CatalogActionsEntry {
  return useCatalogActions.getState().byKey[catalogActionsKey(accountUserId.trim(), petId.trim())] ?? newEntry();
}

function readStored(accountUserId: string, petId: string): CatalogActionsSnapshot | null {
  const raw = readStorage(catalogActionsStorageKey(accountUserId, petId));
  if (raw === null) return null;
  try {
    const parsed = JSON.parse(raw) as unknown;
    return parsed !== null && typeof parsed === 'object' ? (parsed as CatalogActionsSnapshot) : null;
  } catch {
    return null;
  }
}

export function loadCachedCatalogActions(accountUserId: string, petId: string): void {
  const account = accountUserId.trim();
  const pet = petId.trim();
  const stored = readStored(account, pet);
  if (stored) updateEntry(catalogActionsKey(account, pet), { snapshot: stored, loading: false, error: null });
}

export type RefreshCatalogActionsResult =
  | { ok: true; snapshot: CatalogActionsSnapshot }
  | { ok: false; error: string; optional: boolean };

export async function refreshCatalogActions({
  accountUserId,
  petId,
  isCurrent,
}: {
  accountUserId: string;
  petId: string;
  isCurrent: () => boolean;
}): Promise<RefreshCatalogActionsResult> {
  const account = accountUserId.trim();
  const pet = petId.trim();
  if (!account || !pet || !isCurrent()) return { ok: false, error: 'cancelled', optional: true };
  const key = catalogActionsKey(account, pet);
  const stored = readStored(account, pet);
  if (stored) updateEntry(key, { snapshot: stored, loading: false, error: null });
  updateEntry(key, { loading: true, error: null });
  try {
    const answer = await nativeClient().fetchCatalogActions(pet);
    if (!isCurrent() || answer?.petId !== pet) return { ok: false, error: 'stale', optional: true };
    writeStorage(catalogActionsStorageKey(account, pet), JSON.stringify(answer));
    updateEntry(key, { snapshot: answer, loading: false, error: null });
    return { ok: true, snapshot: answer };
  } catch (error) {
    if (!isCurrent()) return { ok: false, error: 'cancelled', optional: true };
    const kind = errorMember(error, 'kind');
    const status = errorMember(error, 'status');
    if (kind === 'notSignedIn' || (kind === 'http' && status === 401)) {
      updateEntry(key, { loading: false, error: null });
      return { ok: false, error: 'optional', optional: true };
    }
    const text = serviceErrorText(error, 'Could not load extended actions from the server.');
    updateEntry(key, { loading: false, error: text });
    return { ok: false, error: text, optional: false };
  }
}

/** Stores a copy of the list under the trimmed, lower-cased species; nothing for an empty species or list. */
export function setSpeciesActions(species: string, actions: CatalogAction[]): void {
  const name = species.trim().toLowerCase();
  if (!name || !Array.isArray(actions) || actions.length === 0) return;
  useCatalogActions.setState((state) => ({ bySpecies: { ...state.bySpecies, [name]: [...actions] } }));
}

export function speciesActions(species: string): CatalogAction[] {
  return useCatalogActions.getState().bySpecies[species.trim().toLowerCase()] ?? [];
}
