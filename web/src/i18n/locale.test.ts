import { beforeEach, describe, expect, it, vi } from 'vitest';
import { catalogActionTitle } from './catalogActionTitle';
import { applyPageLocale, browserLocale, languageTagFor, LANGUAGE_TABLE, matchLocale, pageLocaleFor } from './locale';
import * as m from './messages';
import {
  LOCALE_STORAGE_KEY,
  __testing,
  getLocale,
  renderMessage,
  setLocale,
  stayOnLanguageChange,
  subscribeLocale,
} from './runtime';

const nav = (...languages: string[]) => ({ languages, language: languages[0] ?? '' });

describe('matchLocale', () => {
  it.each([
    ['zh-CN', 'zh'],
    [' ZH_tw ', 'zh'],
    ['zh', 'zh'],
    ['pt-BR', 'pt'],
    ['EN-us', 'en'],
    ['it', 'it'],
    ['sv', undefined],
    ['deu', undefined],
    ['', undefined],
    ['-de', undefined],
    [null, undefined],
    [undefined, undefined],
  ])('%j gives %j', (input, expected) => {
    expect(matchLocale(input)).toBe(expected);
  });
});

describe('pageLocaleFor', () => {
  it.each([
    ['zh-CN', nav('en-US'), 'zh'],
    ['pt-BR', nav('en-US'), 'pt'],
    ['sv', nav('ja-JP', 'en-US'), 'ja'],
    ['', nav('fr-CA', 'de'), 'fr'],
    ['', nav('sv', 'nl'), 'en'],
    ['', nav('de-DE'), 'de'],
    [' de ', nav('en'), 'de'],
  ])('preference %j with browser %j gives %s', (locale, browser, expected) => {
    expect(pageLocaleFor(locale, browser)).toBe(expected);
  });

  it('falls back to the single browser language when the list is empty', () => {
    expect(browserLocale({ languages: [], language: 'ko-KR' })).toBe('ko');
  });

  it('agrees with the native side for every value the language selector writes', () => {
    // native normalize_locale: cut at - or _, lower-case, nine codes else en; the selector writes '' or a code
    for (const row of LANGUAGE_TABLE) expect(pageLocaleFor(row.code, nav('en'))).toBe(row.code);
  });
});

describe('language tags', () => {
  it.each([
    ['en', 'en'],
    ['zh', 'zh-CN'],
    ['ja', 'ja-JP'],
    ['ko', 'ko-KR'],
    ['pt', 'pt-BR'],
    ['de', 'de'],
  ] as const)('%s is %s', (code, tag) => {
    expect(languageTagFor(code)).toBe(tag);
  });
});

describe('runtime', () => {
  let reload: ReturnType<typeof vi.fn<() => void>>;
  beforeEach(() => {
    __testing.reset();
    reload = vi.fn<() => void>();
    __testing.setReload(reload);
  });

  it('reads the stored language ignoring case, else English, and stores what it found once', () => {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, 'FR');
    expect(getLocale()).toBe('fr');
    __testing.reset();
    window.localStorage.setItem(LOCALE_STORAGE_KEY, 'klingon');
    expect(getLocale()).toBe('en');
    expect(window.localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('en');
    __testing.reset();
    window.localStorage.removeItem(LOCALE_STORAGE_KEY);
    expect(getLocale()).toBe('en');
    expect(window.localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('en');
    expect(reload).not.toHaveBeenCalled();
  });

  it('reloads once when the language changes, never for the language in effect', () => {
    setLocale('en');
    expect(reload).not.toHaveBeenCalled();
    setLocale('de');
    expect(reload).toHaveBeenCalledTimes(1);
    expect(window.localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('de');
    setLocale('fr');
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('keeps a window that stays on a change, telling its views of the new language', () => {
    setLocale('en');
    stayOnLanguageChange();
    const heard = vi.fn(() => getLocale());
    const stop = subscribeLocale(heard);
    setLocale('de');
    expect(reload).not.toHaveBeenCalled();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(heard).toHaveReturnedWith('de');
    expect(window.localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('de');
    setLocale('de');
    expect(heard).toHaveBeenCalledTimes(1);
    stop();
  });

  it('does not reload when storage cannot be written, and keeps the language in memory', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    setLocale('ja');
    setLocale('ja');
    expect(reload).not.toHaveBeenCalled();
    expect(getLocale()).toBe('ja');
    setItem.mockRestore();
  });

  it('applyPageLocale sets the document language to the tag', () => {
    applyPageLocale('pt');
    expect(document.documentElement.lang).toBe('pt-BR');
    expect(getLocale()).toBe('pt');
  });
});

describe('message functions', () => {
  beforeEach(() => {
    __testing.reset();
    __testing.setReload(() => {});
  });

  it('fill placeholders from the inputs', () => {
    expect(m.settings_pets_adopt_learning({ name: 'Zure', done: 2, total: 9 }, { locale: 'en' })).toBe(
      'Zure is learning basic moves… 2/9',
    );
    expect(m.settings_tab_switch({ label: 'Pets' }, { locale: 'en' })).toBe('Switch to Pets');
  });

  it('take the locale option, else the current language, and English for anything else', () => {
    const texts = ['Hello', 'Nihao', 0, 0, 0, 0, 'Hallo', 0, 0] as const;
    expect(renderMessage(texts, {}, { locale: 'de' })).toBe('Hallo');
    expect(renderMessage(texts, {}, { locale: 'fr' })).toBe('Hello');
    expect(renderMessage(texts, {}, { locale: 'zh-CN' })).toBe('Hello');
    setLocale('zh');
    expect(renderMessage(texts, {})).toBe('Nihao');
  });

  it('return a text without placeholders unchanged for an empty inputs object', () => {
    expect(m.window_title_control_panel({}, { locale: 'en' })).toBe('Quillow Control Panel');
  });

  it('give built-in catalog action titles only for the twenty built-in keys', () => {
    expect(catalogActionTitle('wave_paw', 'en')).toBe(m.catalog_action_wave_paw({}, { locale: 'en' }));
    expect(catalogActionTitle('wave_paw', 'ja-JP')).toBe(m.catalog_action_wave_paw({}, { locale: 'ja' }));
    expect(catalogActionTitle('wave_paw', 'xx')).toBe(m.catalog_action_wave_paw({}, { locale: 'en' }));
    expect(catalogActionTitle('sit_idle', 'en')).toBeUndefined();
    expect(catalogActionTitle('toString', 'en')).toBeUndefined();
  });
});
