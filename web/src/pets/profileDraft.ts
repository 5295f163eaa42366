// The profile editor's draft and the rules of saving it.
import type { PetProfile } from '../native/types';
import { createdTimeOf, type LibraryPet } from './petsModel';

export interface ProfileDraft {
  name: string;
  species: 'cat' | 'dog';
  breed: string;
  sex: '' | 'male' | 'female';
  sinceDate: string;
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

export function localDateText(ms: number): string {
  const d = ms > 0 ? new Date(ms) : new Date();
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function openDraft(pet: LibraryPet, displayName: string): ProfileDraft {
  const sex = (pet.sex ?? '').trim().toLowerCase();
  return {
    name: displayName,
    species: pet.species === 'dog' ? 'dog' : 'cat',
    breed: (pet.breed ?? '').trim(),
    sex: sex === 'male' || sex === 'female' ? sex : '',
    sinceDate: localDateText(createdTimeOf(pet)),
  };
}

/** Local midnight of a "YYYY-MM-DD" date, or null. */
export function localMidnight(text: string): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  const ms = date.getTime();
  return Number.isFinite(ms) ? ms : null;
}

/** The update_pet_profile arguments, or null when the draft cannot be saved. */
export function profileToSave(pet: LibraryPet, draft: ProfileDraft): PetProfile | null {
  const name = draft.name.trim();
  if (!name) return null;
  const createdAtMs = localMidnight(draft.sinceDate);
  if (createdAtMs === null) return null;
  return {
    petId: pet.id,
    name,
    species: draft.species,
    breed: draft.breed.trim() || (pet.breed ?? '').trim() || null,
    sex: draft.sex || null,
    createdAtMs,
  };
}

/** Minutes typed in the sleep field as stored seconds (5 … 18000), or null for nothing to store. */
export function sleepSecondsFromText(text: string): number | null {
  const t = text.trim();
  if (!t || !/^[0-9]*[.,]?[0-9]+$/.test(t)) return null;
  const minutes = Number(t.replace(',', '.'));
  if (!Number.isFinite(minutes)) return null;
  return Math.min(18000, Math.max(5, Math.round(minutes * 60)));
}

export function sleepMinutesText(seconds: number): string {
  return String(Math.round((seconds / 60) * 10) / 10);
}
