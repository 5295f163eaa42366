// The page's compiled-message runtime: keeps the current language in
// local storage (shared by the seven windows) and picks a message's text.
import { useSyncExternalStore } from 'react';

export const LANGUAGES = ['en', 'zh', 'ja', 'ko', 'es', 'pt', 'de', 'fr', 'it'] as const;
export type Language = (typeof LANGUAGES)[number];
export type MessageValue = string | number;
export interface MessageOptions {
  /** A language code; the current language when absent. */
  locale?: string;
}

/** The runtime's own local-storage entry. */
export const LOCALE_STORAGE_KEY = 'quillow-locale';

export function isLanguage(value: unknown): value is Language {
  return typeof value === 'string' && (LANGUAGES as readonly string[]).includes(value);
}

// Used only when local storage cannot be written: the page then keeps its language
// in memory and re-renders instead of reloading.
let memoryLocale: Language | null = null;
let firstReadDone = false;
let reloadRequested = false;
let reloadsOnChange = true;
const listeners = new Set<() => void>();
let reloadPage: () => void = () => window.location.reload();

function readStored(): Language | null {
  try {
    const raw = window.localStorage.getItem(LOCALE_STORAGE_KEY);
    if (raw === null) return null;
    const lower = raw.toLowerCase();
    return isLanguage(lower) ? lower : null;
  } catch {
    return null;
  }
}

/** Writes the code and reads it back; true only when storage really holds it now. */
function writeStored(code: Language): boolean {
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, code);
    return window.localStorage.getItem(LOCALE_STORAGE_KEY) === code;
  } catch {
    return false;
  }
}

/** The current language: the stored one, else English (a language kept in memory when storage failed). */
export function getLocale(): Language {
  if (memoryLocale !== null) return memoryLocale;
  const stored = readStored();
  const current = stored ?? 'en';
  if (!firstReadDone) {
    firstReadDone = true;
    if (stored === null) writeStored(current);
  }
  return current;
}

/**
 * Keeps this window on a change of language: its views render again in the new
 * language instead. For a window whose state a reload would lose (the pet, which
 * would come in again by its entrance).
 */
export function stayOnLanguageChange(): void {
  reloadsOnChange = false;
}

/**
 * Makes the code the current language. The window reloads, so that every view renders
 * again, only when the language changed, the new code was written to storage, no
 * reload was asked for during this load and the window does not stay on a change: a
 * storage that cannot be written never causes a reload loop.
 */
export function setLocale(code: Language): void {
  const before = getLocale();
  const written = writeStored(code);
  memoryLocale = written ? null : code;
  if (before !== code) for (const listener of [...listeners]) listener();
  if (code !== before && written && !reloadRequested && reloadsOnChange) {
    reloadRequested = true;
    reloadPage();
  }
}

let storageListening = false;

export function subscribeLocale(listener: () => void): () => void {
  listeners.add(listener);
  // Another window that writes the shared entry makes this one render in it at its next render.
  if (!storageListening && typeof window !== 'undefined') {
    storageListening = true;
    window.addEventListener('storage', (event) => {
      if (event.key === LOCALE_STORAGE_KEY || event.key === null) for (const l of [...listeners]) l();
    });
  }
  return () => {
    listeners.delete(listener);
  };
}

/** React hook: the current language; re-renders the caller when it changes in this window. */
export function useLocale(): Language {
  return useSyncExternalStore(subscribeLocale, getLocale, getLocale);
}

/** Picks a message's text (nine texts in language order, 0 = same as English) and fills its placeholders. */
export function renderMessage(
  texts: readonly (string | 0)[],
  inputs: Record<string, MessageValue | undefined>,
  options?: MessageOptions,
): string {
  const language = options?.locale !== undefined ? options.locale : getLocale();
  const index = (LANGUAGES as readonly string[]).indexOf(language);
  const picked = index > 0 ? texts[index] : 0;
  const text = (picked === 0 ? texts[0] : picked) as string;
  if (text.indexOf('{') < 0) return text;
  return text.replace(/\{([A-Za-z][A-Za-z0-9_]*)\}/g, (whole, name: string) => {
    const value = inputs[name];
    return value === undefined ? whole : String(value);
  });
}

/** Test hooks: reset the once-per-load state and replace the reload. */
export const __testing = {
  reset(): void {
    memoryLocale = null;
    firstReadDone = false;
    reloadRequested = false;
    reloadsOnChange = true;
    listeners.clear();
  },
  setReload(fn: () => void): void {
    reloadPage = fn;
  },
};
