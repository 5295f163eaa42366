// The pets model's rules: the merged, sorted list of pets, names, images and
// page numbers. Pure functions; the provider (ControlPanelPets) feeds them.
import { breedDisplayName, isBuiltInPetId, isListEntryPlayable } from '../defaults/pets';
import { convertFileSrc } from '../native/client';
import type { InstalledPet, PetLibraryEntry } from '../native/types';

export const PETS_PER_PAGE = 12;

export interface LibraryPet {
  id: string;
  name: string;
  species: string | null;
  breed: string | null;
  sex: string | null;
  playable: boolean;
  local: InstalledPet | null;
  listEntry: PetLibraryEntry | null;
}

function trimmedOrNull(text: string | null | undefined): string | null {
  const t = (text ?? '').trim();
  return t ? t : null;
}

/** A listed pet's name when it has none of its own: its breed in title case, else Cat, Dog or the species. */
export function fallbackName(species: string | null | undefined, breed: string | null | undefined): string {
  const byBreed = breedDisplayName(breed);
  if (byBreed) return byBreed;
  const s = species ?? '';
  if (s === 'cat') return 'Cat';
  if (s === 'dog') return 'Dog';
  return s;
}

export function isPublicPet(pet: LibraryPet): boolean {
  if (pet.listEntry) return pet.listEntry.isPrivate !== true;
  return isBuiltInPetId(pet.id);
}

function positiveTime(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

/** The installed record's created time when above 0, else the list entry's, else 0. */
export function createdTimeOf(pet: LibraryPet): number {
  return positiveTime(pet.local?.createdAtMs) || positiveTime(pet.listEntry?.createdAtMs);
}

function sortGroup(pet: LibraryPet): number {
  if (!isPublicPet(pet)) return 0;
  return pet.listEntry?.publicPack === 'premium' ? 2 : 1;
}

/** Installed pets, then listed ones not installed; sorted by group, newest first, then id. */
export function buildPets(
  installed: readonly InstalledPet[],
  entries: readonly PetLibraryEntry[],
  displayNames: Record<string, string> | undefined,
): LibraryPet[] {
  const byId = new Map<string, PetLibraryEntry>();
  for (const entry of entries) if (!byId.has(entry.id)) byId.set(entry.id, entry);
  const seen = new Set<string>();
  const pets: LibraryPet[] = [];
  for (const local of installed) {
    if (seen.has(local.petId)) continue;
    seen.add(local.petId);
    pets.push({
      id: local.petId,
      name: trimmedOrNull(local.name) ?? local.petId,
      species: trimmedOrNull(local.species),
      breed: trimmedOrNull(local.breed),
      sex: trimmedOrNull(local.sex),
      playable: true,
      local,
      listEntry: byId.get(local.petId) ?? null,
    });
  }
  for (const entry of entries) {
    if (seen.has(entry.id)) continue;
    seen.add(entry.id);
    const own = trimmedOrNull(entry.name);
    pets.push({
      id: entry.id,
      name: entry.isPrivate ? (own ?? entry.id) : (own ?? fallbackName(entry.species, entry.breed)),
      species: trimmedOrNull(entry.species),
      breed: trimmedOrNull(entry.breed),
      sex: trimmedOrNull(entry.sex),
      playable: isListEntryPlayable(entry),
      local: null,
      listEntry: entry,
    });
  }
  const sorted = pets
    .map((pet, index) => ({ pet, index }))
    .sort((a, b) => {
      const group = sortGroup(a.pet) - sortGroup(b.pet);
      if (group !== 0) return group;
      const time = createdTimeOf(b.pet) - createdTimeOf(a.pet);
      if (time !== 0) return time;
      const byId = a.pet.id.localeCompare(b.pet.id);
      return byId !== 0 ? byId : a.index - b.index;
    })
    .map(({ pet }) => pet);
  for (const pet of sorted) {
    const chosen = displayNames?.[pet.id];
    if (typeof chosen === 'string' && chosen.trim()) pet.name = chosen.trim();
  }
  return sorted;
}

function isWebImage(url: string): boolean {
  return /^https?:\/\//i.test(url) || url.startsWith('data:');
}

/** The picture of a card or panel, or null for the initial. A stored avatar file comes first: it shows offline. */
export function avatarFor(pet: LibraryPet): string | null {
  const thumbnail = (pet.local?.thumbnail ?? '').trim();
  if (thumbnail && !isWebImage(thumbnail)) {
    if (thumbnail.startsWith('/') || /^[A-Za-z]:[\\/]/.test(thumbnail)) return convertFileSrc(thumbnail);
    const base = pet.local?.assetsBaseUrl;
    if (base) return convertFileSrc(`${base.replace(/\/$/, '')}/${thumbnail.replace(/^\//, '')}`);
    return convertFileSrc(thumbnail);
  }
  for (const candidate of [pet.local?.avatarUrl, pet.listEntry?.avatarUrl]) {
    const url = (candidate ?? '').trim();
    if (url && isWebImage(url)) return url;
  }
  return thumbnail || null;
}

export function initialOf(name: string): string {
  const t = name.trim();
  return t ? [...t][0].toUpperCase() : '?';
}

export type PageItem = number | 'ellipsis';

/** Every page up to 7; beyond, the first, the last and a window around the current one. */
export function paginationItems(page: number, totalPages: number): PageItem[] {
  if (totalPages <= 7) return Array.from({ length: totalPages }, (_, i) => i + 1);
  const numbers = [1];
  const from = Math.max(2, Math.min(page - 1, totalPages - 4));
  const to = Math.min(totalPages - 1, Math.max(page + 1, 5));
  for (let p = from; p <= to; p += 1) numbers.push(p);
  numbers.push(totalPages);
  const items: PageItem[] = [];
  numbers.forEach((n, i) => {
    if (i > 0 && n - numbers[i - 1] > 1) items.push('ellipsis');
    items.push(n);
  });
  return items;
}

export function totalPagesFor(count: number): number {
  return Math.max(1, Math.ceil(count / PETS_PER_PAGE));
}

export const BASIC_ACTION_KEYS = [
  'sit_idle',
  'sleep_loop',
  'typing',
  'hide_seek',
  'lick_paw',
  'look_around',
  'scratch',
  'happy_squint',
  'tongue_boop',
  'tease',
] as const;

/** The basic keys that have an installed clip ("sit" counts as "sit_idle"). */
export function learnedBasicKeys(clipKeys: readonly string[]): string[] {
  const installed = new Set(
    clipKeys.map((key) => {
      const k = key.trim().toLowerCase();
      return k === 'sit' ? 'sit_idle' : k;
    }),
  );
  return BASIC_ACTION_KEYS.filter((key) => installed.has(key));
}
