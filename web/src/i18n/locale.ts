// Language choice of the page.
import { LANGUAGES, isLanguage, setLocale, type Language } from './runtime';

export { LANGUAGES, type Language };

export interface LanguageRow {
  code: Language;
  nativeName: string;
  tag: string;
}

export const LANGUAGE_TABLE: readonly LanguageRow[] = [
  { code: 'en', nativeName: 'English', tag: 'en' },
  { code: 'zh', nativeName: '简体中文', tag: 'zh-CN' },
  { code: 'ja', nativeName: '日本語', tag: 'ja-JP' },
  { code: 'ko', nativeName: '한국어', tag: 'ko-KR' },
  { code: 'es', nativeName: 'Español', tag: 'es' },
  { code: 'pt', nativeName: 'Português (Brasil)', tag: 'pt-BR' },
  { code: 'de', nativeName: 'Deutsch', tag: 'de' },
  { code: 'fr', nativeName: 'Français', tag: 'fr' },
  { code: 'it', nativeName: 'Italiano', tag: 'it' },
];

/** Trimmed, lower-cased, cut before the first "-" or "_"; counts only when it is one of the nine codes. */
export function matchLocale(value: string | null | undefined): Language | undefined {
  if (typeof value !== 'string') return undefined;
  const head = value.trim().toLowerCase().split(/[-_]/, 1)[0];
  return isLanguage(head) ? head : undefined;
}

/** The first of the browser's preferred languages that is one of the nine; English when none is. */
export function browserLocale(nav: Pick<Navigator, 'languages' | 'language'> | undefined = globalThis.navigator): Language {
  if (!nav) return 'en';
  const list = nav.languages && nav.languages.length > 0 ? nav.languages : [nav.language];
  for (const candidate of list) {
    const code = matchLocale(candidate);
    if (code) return code;
  }
  return 'en';
}

/** The page's language for a `locale` preference: the preference's language, else the browser's. */
export function pageLocaleFor(
  locale: string | null | undefined,
  nav?: Pick<Navigator, 'languages' | 'language'>,
): Language {
  return matchLocale(locale) ?? browserLocale(nav ?? globalThis.navigator);
}

export function languageTagFor(code: Language): string {
  return LANGUAGE_TABLE.find((row) => row.code === code)?.tag ?? 'en';
}

/** Sets the document's language attribute and makes the code the runtime's current language. */
export function applyPageLocale(code: Language): void {
  if (typeof document !== 'undefined') document.documentElement.lang = languageTagFor(code);
  setLocale(code);
}
