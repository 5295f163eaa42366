import { describe, expect, it } from 'vitest';
import { breedDisplayName, isListEntryPlayable, petThumbnailUrl, speciesDisplayName } from './pets';
import { DEFAULT_SLEEP_SYMBOL_AREA, normalizePetRuntime, normalizeSymbolArea } from './petRuntime';
import { defaultPreferences } from './preferences';
import { installFakeIpc } from '../testing/fakeIpc';
import { appVersion, makerToolUrl, webOrigin, webUrl } from './webOrigin';

describe('web origin', () => {
  it('is the built-in default without QUILLOW_WEB_ORIGIN', () => {
    expect(webOrigin()).toBe(process.env.QUILLOW_WEB_ORIGIN ? new URL(process.env.QUILLOW_WEB_ORIGIN).origin : 'https://127.0.0.1:8787');
  });

  it.each([
    ['/contact', undefined, `${webOrigin()}/contact`],
    ['contact', undefined, `${webOrigin()}/contact`],
    ['/tools/x', { source: 'app' }, `${webOrigin()}/tools/x?source=app`],
    ['/tools/x?source=web', { source: 'app' }, `${webOrigin()}/tools/x?source=app`],
    ['/q', { q: 'a b&c' }, `${webOrigin()}/q?q=a+b%26c`],
  ])('webUrl(%j, %j)', (path, query, url) => {
    expect(webUrl(path, query)).toBe(url);
  });

  it('builds the maker tool address', () => {
    expect(makerToolUrl()).toBe(`${webOrigin()}/tools/cobbleworks?source=app`);
  });

  it('inside the shell, takes the web origin the native side gives the page', () => {
    window.__QUILLOW_IPC__ = { ...installFakeIpc(), webOrigin: 'https://svc.example.test:9443' };
    try {
      expect(makerToolUrl()).toBe('https://svc.example.test:9443/tools/cobbleworks?source=app');
    } finally {
      delete window.__QUILLOW_IPC__;
    }
  });

  it('knows the configured application version', () => {
    expect(appVersion()).toBe('2.4.6');
  });
});

describe('defaultPreferences', () => {
  it('holds the 24 keys in the record order', () => {
    const prefs = defaultPreferences();
    expect(Object.keys(prefs)).toEqual([
      'locale', 'scale', 'sleepAfterSeconds', 'sleepUnit', 'companionChatterEnabled', 'reminderSoundEnabled',
      'launchAtLogin', 'uiTheme', 'warmReminderRules', 'activePetId', 'windowX', 'windowY', 'searchEngine',
      'customSearchUrl', 'searchOpenMethod', 'searchOpenApp', 'screenshotShortcut', 'tasks', 'customizationUrl',
      'petDisplayNames', 'devPetRegionOverlay', 'petVisible', 'clickThrough', 'typingCompanionEnabled',
    ]);
    expect(prefs.customizationUrl).toBe(`${webOrigin()}/contact`);
    expect(defaultPreferences()).not.toBe(prefs);
  });
});

describe('normalizePetRuntime', () => {
  it('fills every default for an empty object', () => {
    expect(normalizePetRuntime({})).toEqual({
      petId: 'pet',
      name: 'Pet',
      thumbnail: '',
      defaultPosition: { x: 120, y: 120 },
      sprite: { anchor: { x: 0.5, y: 1 }, hitbox: { x: 0, y: 0, width: 256, height: 256 } },
    });
  });

  it.each([
    ['a species of blanks is absent', { species: '   ' }, (r: ReturnType<typeof normalizePetRuntime>) => r.species, undefined],
    ['a species is trimmed', { species: ' cat ' }, (r: ReturnType<typeof normalizePetRuntime>) => r.species, 'cat'],
    ['an empty petId stays empty', { petId: '' }, (r: ReturnType<typeof normalizePetRuntime>) => r.petId, ''],
    ['x as text takes 120, y stays', { defaultPosition: { x: '5', y: 40 } }, (r: ReturnType<typeof normalizePetRuntime>) => r.defaultPosition, { x: 120, y: 40 }],
    ['a partial hitbox', { sprite: { hitbox: { width: 100 } } }, (r: ReturnType<typeof normalizePetRuntime>) => r.sprite.hitbox, { x: 0, y: 0, width: 100, height: 256 }],
    ['a non-finite anchor', { sprite: { anchor: { x: Number.NaN, y: 0.9 } } }, (r: ReturnType<typeof normalizePetRuntime>) => r.sprite.anchor, { x: 0.5, y: 0.9 }],
    ['a sleep area passes through normalizeSymbolArea', { sleepSymbolArea: { width: 5, x: 0.9 } }, (r: ReturnType<typeof normalizePetRuntime>) => r.sleepSymbolArea, { x: 0, y: 0.06, width: 1, height: 0.4 }],
  ])('%s', (_name, input, pick, expected) => {
    expect(pick(normalizePetRuntime(input))).toEqual(expected);
  });

  it.each([null, 'pet', 3, [1]])('refuses %j', (value) => {
    expect(() => normalizePetRuntime(value)).toThrow('Invalid pet runtime config: expected object');
  });
});

describe('normalizeSymbolArea', () => {
  it.each([
    [{ width: 5, x: 0.9 }, { x: 0, y: 0.06, width: 1, height: 0.4 }],
    [{ width: 0.01 }, { x: 0.55, y: 0.06, width: 0.08, height: 0.4 }],
    [{ height: 'tall' }, { x: 0.55, y: 0.06, width: 0.27, height: 0.4 }],
    [{ x: 0.9, width: 0.3 }, { x: 0.7, y: 0.06, width: 0.3, height: 0.4 }],
    [{ y: -1 }, { x: 0.55, y: 0, width: 0.27, height: 0.4 }],
    [null, DEFAULT_SLEEP_SYMBOL_AREA],
  ])('%j gives %j', (area, expected) => {
    const got = normalizeSymbolArea(area);
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(got[key]).toBeCloseTo(expected[key], 10);
  });
});

describe('pet helpers', () => {
  it.each([
    [{ thumbnail: 'avatar.png', assetsBaseUrl: 'https://cdn.example/pets/' }, 'https://cdn.example/pets/avatar.png'],
    [{ thumbnail: 'avatar.png', assetsBaseUrl: 'https://cdn.example/pets' }, 'https://cdn.example/pets/avatar.png'],
    [{ thumbnail: 'avatar.png', assetsBaseUrl: null }, 'avatar.png'],
    [{ thumbnail: '  ', assetsBaseUrl: 'https://x' }, ''],
    [{ thumbnail: 'data:image/png;base64,AAA', assetsBaseUrl: 'https://x' }, 'data:image/png;base64,AAA'],
    [{ thumbnail: 'https://a/b.png', assetsBaseUrl: 'https://x' }, 'https://a/b.png'],
  ])('petThumbnailUrl(%j)', (input, url) => {
    expect(petThumbnailUrl(input)).toBe(url);
  });

  it.each([
    ['samoyed', 'Samoyed'],
    ['british-shorthair', 'British Shorthair'],
    ['  ', undefined],
    [null, undefined],
  ])('breedDisplayName(%j)', (breed, name) => {
    expect(breedDisplayName(breed)).toBe(name);
  });

  it.each([
    ['cat', '', 'Cat'],
    ['dog', null, 'Dog'],
    ['rabbit', undefined, 'rabbit'],
    ['dog', 'samoyed', 'Samoyed'],
  ])('speciesDisplayName(%j, %j)', (species, breed, name) => {
    expect(speciesDisplayName(species, breed)).toBe(name);
  });

  it.each([
    [{ isPrivate: true, actionIds: [], actions: [] }, true],
    [{ isPrivate: false, actionIds: ['sit_idle'], actions: [] }, true],
    [{ isPrivate: false, actionIds: [], actions: [{ actionKey: 'sit' }] }, true],
    [{ isPrivate: false, actionIds: ['tease'], actions: [] }, false],
  ])('isListEntryPlayable(%j) is %s', (entry, playable) => {
    expect(isListEntryPlayable(entry)).toBe(playable);
  });
});
