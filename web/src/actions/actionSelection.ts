// Which action the actions tab shows: a focus request once per (pet, key, nonce), else
// the remembered selection while it is listed, else the first key.
import type { ClipRequest } from '../app/routes';

export interface SelectionInput {
  keys: readonly string[];
  current: string | null;
  focus: ClipRequest | null;
  petKey: string;
  /** Focus requests already applied, by `focusToken`. */
  applied: ReadonlySet<string>;
}

export function focusToken(petKey: string, focus: ClipRequest): string {
  return JSON.stringify([petKey, focus.clipKey.trim().toLowerCase(), focus.nonce]);
}

/** The key to select, and the focus request that chose it (to be marked applied). */
export function resolveSelection({ keys, current, focus, petKey, applied }: SelectionInput): { key: string | null; appliedFocus: string | null } {
  if (focus) {
    const key = focus.clipKey.trim().toLowerCase();
    const token = focusToken(petKey, focus);
    if (!applied.has(token) && keys.includes(key)) return { key, appliedFocus: token };
  }
  if (current && keys.includes(current)) return { key: current, appliedFocus: null };
  return { key: keys[0] ?? null, appliedFocus: null };
}

/** The session store's key of a pet's selection. */
export function selectionPetKey(petId: string | null): string {
  return petId || 'default';
}
