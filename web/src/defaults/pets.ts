// The built-in public pet and the helpers that name and picture pets.
import type { ActionRef, PetLibraryEntry } from '../native/types';

/** The public download host of pet packs and their files (left to the implementer). */
export const PUBLIC_DOWNLOAD_ORIGIN = 'https://download.quillow.app';

export const BUILT_IN_ACTION_KEYS = [
  'sit_idle',
  'lick_paw',
  'look_around',
  'sleep_loop',
  'scratch',
  'happy_squint',
  'tongue_boop',
  'tease',
  'typing',
  'hide_seek',
] as const;

const BUILT_IN_ZIP_IDS: Record<(typeof BUILT_IN_ACTION_KEYS)[number], string> = {
  sit_idle: '3f1c2a4e-7b8d-4c21-9e0f-5a6b7c8d9e01',
  lick_paw: '8a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02',
  look_around: 'c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e03',
  sleep_loop: '0f9e8d7c-6b5a-4f3e-9d2c-1b0a9f8e7d04',
  scratch: '5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d05',
  happy_squint: 'e7f8a9b0-c1d2-4e3f-9a4b-5c6d7e8f9a06',
  tongue_boop: '2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e07',
  tease: '9d0e1f2a-3b4c-4d5e-8f6a-7b8c9d0e1f08',
  typing: '4e5f6a7b-8c9d-4e0f-9a1b-2c3d4e5f6a09',
  hide_seek: 'a0b1c2d3-e4f5-4a6b-8c7d-8e9f0a1b2c10',
};

export interface BuiltInPet {
  id: string;
  species: string;
  breed: string;
  sex: string;
  defaultAdoptName: string;
  avatarUrl: string;
  actions: ActionRef[];
  poses: string[];
}

export const BUILT_IN_PUBLIC_PETS: readonly BuiltInPet[] = [
  {
    id: '1295a0a9-2c60-4d57-96c7-17fb50c6a427',
    species: 'dog',
    breed: 'samoyed',
    sex: 'male',
    defaultAdoptName: 'Zure',
    avatarUrl: `${PUBLIC_DOWNLOAD_ORIGIN}/avatars/1295a0a9-2c60-4d57-96c7-17fb50c6a427.webp`,
    actions: BUILT_IN_ACTION_KEYS.map((actionKey) => ({
      actionKey,
      playableZipUrl: `${PUBLIC_DOWNLOAD_ORIGIN}/actions/${BUILT_IN_ZIP_IDS[actionKey]}.zip`,
    })),
    poses: ['sit_straight', 'sleep'],
  },
];

export function isBuiltInPetId(id: string): boolean {
  return BUILT_IN_PUBLIC_PETS.some((pet) => pet.id === id);
}

/** Trimmed thumbnail; http(s) and data addresses unchanged; else joined to `assetsBaseUrl` when there is one. */
export function petThumbnailUrl(pet: { thumbnail?: string | null; assetsBaseUrl?: string | null }): string {
  const thumbnail = (pet.thumbnail ?? '').trim();
  if (!thumbnail) return '';
  if (/^(https?:\/\/|data:)/.test(thumbnail)) return thumbnail;
  if (pet.assetsBaseUrl) return `${pet.assetsBaseUrl.replace(/\/$/, '')}/${thumbnail}`;
  return thumbnail;
}

export function isListEntryPlayable(entry: Pick<PetLibraryEntry, 'isPrivate' | 'actionIds' | 'actions'>): boolean {
  if (entry.isPrivate) return true;
  const ids = Array.isArray(entry.actionIds) && entry.actionIds.length > 0
    ? entry.actionIds
    : (entry.actions ?? []).map((action) => action.actionKey);
  return ids.includes('sit_idle') || ids.includes('sit');
}

export function breedDisplayName(breed: string | null | undefined): string | undefined {
  const trimmed = (breed ?? '').trim();
  if (!trimmed) return undefined;
  return trimmed
    .split('-')
    .map((part) => (part ? part[0].toUpperCase() + part.slice(1) : part))
    .join(' ');
}

export function speciesDisplayName(species: string, breed?: string | null): string {
  const byBreed = breedDisplayName(breed);
  if (byBreed) return byBreed;
  if (species === 'cat') return 'Cat';
  if (species === 'dog') return 'Dog';
  return species;
}
