// The pets tab's list merge, as far as the start-up hydration needs it:
// installed pets joined with the listed pets, each with its list entry where one
// exists. Installed pets come
// first (newest first, as list_installed_pets answers), then the listed pets that are
// not installed, in list order.
import { isBuiltInPetId } from '../defaults/pets';
import type { InstalledPet, PetLibraryEntry } from '../native/types';

export interface PetsTabEntry {
  id: string;
  installed: InstalledPet | null;
  listEntry: PetLibraryEntry | null;
}

export function mergePetsTabList(installed: readonly InstalledPet[], listed: readonly PetLibraryEntry[]): PetsTabEntry[] {
  const byId = new Map<string, PetLibraryEntry>();
  for (const entry of listed) if (!byId.has(entry.id)) byId.set(entry.id, entry);
  const seen = new Set<string>();
  const out: PetsTabEntry[] = [];
  for (const pet of installed) {
    if (seen.has(pet.petId)) continue;
    seen.add(pet.petId);
    out.push({ id: pet.petId, installed: pet, listEntry: byId.get(pet.petId) ?? null });
  }
  for (const entry of listed) {
    if (seen.has(entry.id)) continue;
    seen.add(entry.id);
    out.push({ id: entry.id, installed: null, listEntry: entry });
  }
  return out;
}

/** Public: a list entry that is not private, or a built-in pet when no list entry says otherwise. */
export function isPublicEntry(entry: PetsTabEntry): boolean {
  if (entry.listEntry) return entry.listEntry.isPrivate !== true;
  return isBuiltInPetId(entry.id);
}

/** The first public pet of the merged list, else its first pet; null for an empty list. */
export function choosePetId(installed: readonly InstalledPet[], listed: readonly PetLibraryEntry[]): string | null {
  const merged = mergePetsTabList(installed, listed);
  if (merged.length === 0) return null;
  return (merged.find(isPublicEntry) ?? merged[0]).id;
}
