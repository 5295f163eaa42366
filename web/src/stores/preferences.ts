// The preferences store: mirrors the native Preferences record and sends
// every write through one ordered write chain. A change counter makes the last change
// win over reloads that were in flight; a selection counter lets only the newest
// selection reach the native side.
import { create } from 'zustand';
import { applyWindowTitle } from '../app/windowTitle';
import { SLEEP_AFTER_MAX_SECONDS, SLEEP_AFTER_MIN_SECONDS, defaultPreferences } from '../defaults/preferences';
import { applyPageLocale, pageLocaleFor } from '../i18n/locale';
import { hasNativeShell, nativeClient, onNativeEvent } from '../native/client';
import type { Preferences } from '../native/types';

export interface PreferencesStoreState {
  prefs: Preferences;
  loading: boolean;
}

export const usePreferencesStore = create<PreferencesStoreState>(() => ({
  prefs: defaultPreferences(),
  loading: true,
}));

let changeCounter = 0;
let selectionCounter = 0;
let lastApplied: Preferences = usePreferencesStore.getState().prefs;
// Every link settles (never rejects), so the chain goes on after a failed write.
let writeChain: Promise<void> = Promise.resolve();

/** Read by the start-up runner's re-read loop. */
export function prefsChangeCounter(): number {
  return changeCounter;
}

export function lastAppliedPrefs(): Preferences {
  return lastApplied;
}

/** `scale` to a multiple of 0.02 within 0.5 … 1.5; `sleepAfterSeconds` whole within 5 … 18000 (5 when not finite); `sleepUnit` "minutes". */
export function normalizePreferences(record: Preferences): Preferences {
  const scaleIn = typeof record.scale === 'number' && Number.isFinite(record.scale) ? record.scale : 0.8;
  const scale = Math.min(1.5, Math.max(0.5, Number((Math.round(scaleIn / 0.02) * 0.02).toFixed(2))));
  const sleepIn = record.sleepAfterSeconds;
  const sleepAfterSeconds =
    typeof sleepIn === 'number' && Number.isFinite(sleepIn)
      ? Math.min(SLEEP_AFTER_MAX_SECONDS, Math.max(SLEEP_AFTER_MIN_SECONDS, Math.round(sleepIn)))
      : SLEEP_AFTER_MIN_SECONDS;
  return { ...record, scale, sleepAfterSeconds, sleepUnit: 'minutes' };
}

/** Every change goes through here: normalise, set the page language, re-title the window, store. */
function applyRecord(record: Preferences): void {
  const normalized = normalizePreferences(record);
  applyPageLocale(pageLocaleFor(normalized.locale));
  applyWindowTitle();
  lastApplied = normalized;
  usePreferencesStore.setState({ prefs: normalized });
}

/** Raises the change counter and applies the record; nothing is saved. */
export function setPrefs(record: Preferences): void {
  changeCounter += 1;
  applyRecord(record);
}

/** Reads the preferences and applies them unless something changed meanwhile. */
export async function reloadPrefs(): Promise<void> {
  changeCounter += 1;
  const noted = changeCounter;
  await writeChain;
  const answer = await nativeClient().getPreferences();
  if (changeCounter === noted) applyRecord(answer);
}

function appendToChain(link: () => Promise<unknown>): Promise<unknown> {
  const result = writeChain.then(link);
  writeChain = result.then(
    () => undefined,
    () => undefined,
  );
  return result;
}

const NOT_PATCHED: ReadonlySet<string> = new Set(['tasks', 'warmReminderRules', 'petDisplayNames']);

/** The scalar keys of `next` whose value is not identical to the previous record's. */
export function preferencesPatch(previous: Preferences, next: Preferences): Partial<Preferences> {
  const patch: Record<string, unknown> = {};
  for (const key of Object.keys(next) as (keyof Preferences)[]) {
    if (NOT_PATCHED.has(key)) continue;
    if (next[key] !== previous[key]) patch[key] = next[key];
  }
  return patch as Partial<Preferences>;
}

/** Applies `next` at once and writes the changes after every earlier write has settled. */
export async function save(next: Preferences): Promise<void> {
  changeCounter += 1;
  const previous = lastApplied;
  applyRecord(next);
  const applied = lastApplied;
  const patch = preferencesPatch(previous, applied);
  const client = nativeClient();
  try {
    await appendToChain(() => {
      const writes: Promise<unknown>[] = [];
      if (Object.keys(patch).length > 0) writes.push(client.patchPreferences(patch));
      if (applied.tasks !== previous.tasks) writes.push(client.replaceTasks(applied.tasks));
      if (applied.warmReminderRules !== previous.warmReminderRules) {
        writes.push(client.replaceReminderRules(applied.warmReminderRules));
      }
      return Promise.all(writes);
    });
  } catch (error) {
    // Show what the native side really stored, then report the write's error.
    await reloadPrefs().catch(() => {});
    throw error;
  }
}

/** Selects the pet in the page at once and tells the native side on the write chain. */
export async function selectActivePet(petId: string): Promise<void> {
  const id = petId.trim();
  selectionCounter += 1;
  const selection = selectionCounter;
  changeCounter += 1;
  const petVisible = id !== lastApplied.activePetId ? true : lastApplied.petVisible;
  applyRecord({ ...lastApplied, activePetId: id, petVisible });
  const client = nativeClient();
  try {
    await appendToChain(async () => {
      // A newer selection started before this link ran: only the newest reaches the native side.
      if (selection !== selectionCounter) return;
      await client.selectPet(id);
    });
  } catch (error) {
    if (selection === selectionCounter) {
      await reloadPrefs().catch(() => {});
      await client.refreshCurrentPet().catch(() => {});
    }
    throw error;
  }
}

/** Sets `activePetId` in the page only, without saving (start-up, preferences unread). */
export function setActivePetLocally(petId: string): void {
  setPrefs({ ...lastApplied, activePetId: petId });
}

/** Starts the store; with the initial load it reads the preferences first. Gives the stop function. */
export function startPrefsStore({ initialLoad }: { initialLoad: boolean }): () => void {
  let stopped = false;
  if (initialLoad) {
    const startValue = changeCounter;
    reloadPrefs()
      .catch(() => {
        // Only when nothing else changed since the load began (the reload itself raised the counter once).
        if (!stopped && changeCounter === startValue + 1) applyRecord(defaultPreferences());
      })
      .finally(() => {
        if (!stopped) usePreferencesStore.setState({ loading: false });
      });
  }
  const unlisten = hasNativeShell()
    ? onNativeEvent('prefs-updated', () => {
        reloadPrefs().catch(() => {});
      })
    : () => {};
  return () => {
    if (stopped) return;
    stopped = true;
    changeCounter += 1;
    unlisten();
  };
}

/** Applies the record only when the change counter still has the noted value (start-up runner). */
export function applyPrefsIfUnchanged(noted: number, record: Preferences): boolean {
  if (changeCounter !== noted) return false;
  applyRecord(record);
  return true;
}

/** Ends the first load without reading (used by the start-up runner, which reads the preferences itself). */
export function markPrefsLoaded(): void {
  usePreferencesStore.setState({ loading: false });
}

export const __testing = {
  reset(): void {
    changeCounter = 0;
    selectionCounter = 0;
    writeChain = Promise.resolve();
    const prefs = defaultPreferences();
    lastApplied = prefs;
    usePreferencesStore.setState({ prefs, loading: true });
  },
  chain(): Promise<void> {
    return writeChain;
  },
};
