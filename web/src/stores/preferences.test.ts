import { beforeEach, describe, expect, it } from 'vitest';
import { defaultPreferences } from '../defaults/preferences';
import { __testing as localeTesting, getLocale } from '../i18n/runtime';
import type { Preferences } from '../native/types';
import { deferred, flushPromises, installFakeIpc, type FakeIpc } from '../testing/fakeIpc';
import {
  __testing,
  normalizePreferences,
  preferencesPatch,
  reloadPrefs,
  save,
  selectActivePet,
  setPrefs,
  startPrefsStore,
  usePreferencesStore,
} from './preferences';

function prefs(overrides: Partial<Preferences> = {}): Preferences {
  return { ...defaultPreferences(), ...overrides };
}

let reloads = 0;
beforeEach(() => {
  __testing.reset();
  localeTesting.reset();
  reloads = 0;
  localeTesting.setReload(() => {
    reloads += 1;
  });
});

describe('normalizePreferences', () => {
  it.each([
    ['scale', 0.813, 0.82],
    ['scale', 2, 1.5],
    ['scale', 0.1, 0.5],
    ['scale', 0.8, 0.8],
    ['scale', 1.01, 1.02],
    ['scale', Number.NaN, 0.8],
    ['sleepAfterSeconds', 3, 5],
    ['sleepAfterSeconds', 100000, 18000],
    ['sleepAfterSeconds', 299.6, 300],
    ['sleepAfterSeconds', Number.POSITIVE_INFINITY, 5],
    ['sleepAfterSeconds', 'ten' as unknown as number, 5],
  ] as const)('%s %s becomes %s', (key, input, expected) => {
    expect(normalizePreferences(prefs({ [key]: input }))[key]).toBe(expected);
  });

  it('always sets sleepUnit to minutes and keeps every other field', () => {
    const input = prefs({ sleepUnit: 'seconds', locale: 'ja', uiTheme: 'dark' });
    const out = normalizePreferences(input);
    expect(out.sleepUnit).toBe('minutes');
    expect(out.locale).toBe('ja');
    expect(out.uiTheme).toBe('dark');
    expect(Object.keys(out)).toEqual(Object.keys(input));
  });
});

describe('preferencesPatch', () => {
  it('holds only changed scalar keys, never the lists and the display names', () => {
    const previous = prefs();
    const next = { ...previous, locale: 'de', tasks: [], warmReminderRules: [], petDisplayNames: { a: 'A' } };
    expect(preferencesPatch(previous, next)).toEqual({ locale: 'de' });
  });
});

function ipcWithPrefs(stored: () => Preferences, extra: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeIpc {
  return installFakeIpc({
    get_preferences: () => stored(),
    patch_preferences: () => null,
    replace_tasks: () => null,
    replace_reminder_rules: () => null,
    select_pet: () => ({ petId: '', selectionRevision: 1, package: null }),
    refresh_current_pet: () => ({ petId: '', selectionRevision: 1, package: null }),
    ...extra,
  });
}

describe('save', () => {
  it('sends one patch with only locale, and changes the page language at once', async () => {
    const ipc = ipcWithPrefs(() => prefs());
    const start = usePreferencesStore.getState().prefs;
    const done = save({ ...start, locale: 'de' });
    expect(usePreferencesStore.getState().prefs.locale).toBe('de');
    expect(getLocale()).toBe('de');
    expect(document.documentElement.lang).toBe('de');
    await done;
    expect(ipc.calls).toEqual([{ command: 'patch_preferences', args: { patch: { locale: 'de' } } }]);
    expect(reloads).toBe(1);
  });

  it('sends replace_tasks for a new list with the same content, and no patch', async () => {
    const ipc = ipcWithPrefs(() => prefs());
    const start = usePreferencesStore.getState().prefs;
    await save({ ...start, tasks: [...start.tasks] });
    expect(ipc.commandsCalled()).toEqual(['replace_tasks']);
  });

  it('sends replace_reminder_rules with `rules` when the rules list changed', async () => {
    const ipc = ipcWithPrefs(() => prefs());
    const rules = [{ id: 'move', enabled: true, minutes: 25, message: 'Move' }];
    await save({ ...usePreferencesStore.getState().prefs, warmReminderRules: rules });
    expect(ipc.calls).toEqual([{ command: 'replace_reminder_rules', args: { rules } }]);
  });

  it("starts a second save's writes only after the first save's writes all settled", async () => {
    const first = deferred<null>();
    const order: string[] = [];
    const ipc = ipcWithPrefs(() => prefs(), {
      patch_preferences: (args) => {
        const patch = args.patch as Partial<Preferences>;
        order.push(`start ${JSON.stringify(patch)}`);
        return patch.scale === 1 ? first.promise.then(() => (order.push('end scale'), null)) : null;
      },
    });
    const base = usePreferencesStore.getState().prefs;
    const a = save({ ...base, scale: 1 });
    const b = save({ ...usePreferencesStore.getState().prefs, searchEngine: 'bing' });
    await flushPromises(10);
    expect(order).toEqual(['start {"scale":1}']);
    first.resolve(null);
    await Promise.all([a, b]);
    expect(order).toEqual(['start {"scale":1}', 'end scale', 'start {"searchEngine":"bing"}']);
    expect(ipc.commandsCalled()).toEqual(['patch_preferences', 'patch_preferences']);
  });

  it('keeps the chain going after a failed link', async () => {
    let fail = true;
    ipcWithPrefs(() => prefs(), {
      patch_preferences: () => {
        if (fail) {
          fail = false;
          throw 'disk full';
        }
        return null;
      },
    });
    const base = usePreferencesStore.getState().prefs;
    await expect(save({ ...base, scale: 1 })).rejects.toBe('disk full');
    await expect(save({ ...usePreferencesStore.getState().prefs, scale: 1.2 })).resolves.toBeUndefined();
  });

  it('reloads what the native side stored when a write fails, and reports the error', async () => {
    const ipc = ipcWithPrefs(() => prefs({ scale: 0.9 }), {
      patch_preferences: () => {
        throw 'Unsupported preference field: scale';
      },
    });
    await expect(save({ ...usePreferencesStore.getState().prefs, scale: 1.2 })).rejects.toBe(
      'Unsupported preference field: scale',
    );
    expect(ipc.commandsCalled()).toEqual(['patch_preferences', 'get_preferences']);
    expect(usePreferencesStore.getState().prefs.scale).toBe(0.9);
  });
});

describe('change counter: the last change wins', () => {
  it.each([
    ['setPrefs', (p: Preferences) => setPrefs({ ...p, scale: 1.4 })],
    ['save', (p: Preferences) => void save({ ...p, scale: 1.4 })],
  ])('a reload in flight is dropped after %s', async (_name, change) => {
    const answer = deferred<Preferences>();
    ipcWithPrefs(() => answer.promise as unknown as Preferences);
    const reload = reloadPrefs();
    await flushPromises();
    change(usePreferencesStore.getState().prefs);
    answer.resolve(prefs({ scale: 0.6 }));
    await reload;
    expect(usePreferencesStore.getState().prefs.scale).toBe(1.4);
  });

  it('a prefs-updated during a save reloads after the save wrote, and applies the stored record', async () => {
    const write = deferred<null>();
    let stored = prefs();
    const ipc = ipcWithPrefs(() => stored, {
      patch_preferences: (args) =>
        write.promise.then(() => {
          stored = { ...stored, ...(args.patch as Partial<Preferences>) };
          return null;
        }),
    });
    const stop = startPrefsStore({ initialLoad: false });
    const saving = save({ ...usePreferencesStore.getState().prefs, searchEngine: 'bing' });
    await flushPromises();
    ipc.emit('prefs-updated', null);
    await flushPromises(10);
    expect(ipc.commandsCalled()).toEqual(['patch_preferences']);
    write.resolve(null);
    await saving;
    await flushPromises(10);
    expect(ipc.commandsCalled()).toEqual(['patch_preferences', 'get_preferences']);
    expect(usePreferencesStore.getState().prefs.searchEngine).toBe('bing');
    stop();
  });
});

describe('startPrefsStore', () => {
  it('applies the loaded record and ends loading', async () => {
    ipcWithPrefs(() => prefs({ searchEngine: 'bing' }));
    const stop = startPrefsStore({ initialLoad: true });
    await flushPromises(10);
    expect(usePreferencesStore.getState()).toMatchObject({ loading: false, prefs: { searchEngine: 'bing' } });
    stop();
  });

  it('keeps the defaults and ends loading when the load fails', async () => {
    installFakeIpc({ get_preferences: () => Promise.reject('database is closed') });
    setPrefs(prefs({ searchEngine: 'bing' }));
    const stop = startPrefsStore({ initialLoad: true });
    await flushPromises(10);
    expect(usePreferencesStore.getState().loading).toBe(false);
    expect(usePreferencesStore.getState().prefs.searchEngine).toBe('google');
    stop();
  });

  it('reloads on every prefs-updated until stopped', async () => {
    const ipc = ipcWithPrefs(() => prefs());
    const stop = startPrefsStore({ initialLoad: false });
    await flushPromises();
    ipc.emit('prefs-updated', null);
    await flushPromises(10);
    stop();
    await flushPromises();
    ipc.emit('prefs-updated', null);
    await flushPromises(10);
    expect(ipc.commandsCalled()).toEqual(['get_preferences']);
  });
});

describe('selectActivePet', () => {
  it('sends only the newest of two quick selections, and shows each new pet', async () => {
    const hold = deferred<null>();
    const ipc = ipcWithPrefs(() => prefs(), { patch_preferences: () => hold.promise });
    const blocking = save({ ...usePreferencesStore.getState().prefs, scale: 1 });
    setPrefs({ ...usePreferencesStore.getState().prefs, petVisible: false });
    const a = selectActivePet(' pet-a ');
    expect(usePreferencesStore.getState().prefs).toMatchObject({ activePetId: 'pet-a', petVisible: true });
    setPrefs({ ...usePreferencesStore.getState().prefs, petVisible: false });
    const b = selectActivePet('pet-b');
    expect(usePreferencesStore.getState().prefs).toMatchObject({ activePetId: 'pet-b', petVisible: true });
    hold.resolve(null);
    await Promise.all([blocking, a, b]);
    expect(ipc.calls.filter((call) => call.command === 'select_pet')).toEqual([
      { command: 'select_pet', args: { petId: 'pet-b' } },
    ]);
  });

  it('keeps petVisible when the same pet is selected again', async () => {
    ipcWithPrefs(() => prefs());
    setPrefs(prefs({ activePetId: 'pet-a', petVisible: false }));
    await selectActivePet('pet-a');
    expect(usePreferencesStore.getState().prefs.petVisible).toBe(false);
  });

  it('reloads and refreshes the current pet when the selection fails', async () => {
    const ipc = ipcWithPrefs(() => prefs({ activePetId: 'old' }), {
      select_pet: () => {
        throw 'Unknown pet: pet-x';
      },
    });
    await expect(selectActivePet('pet-x')).rejects.toBe('Unknown pet: pet-x');
    expect(ipc.commandsCalled()).toEqual(['select_pet', 'get_preferences', 'refresh_current_pet']);
    expect(usePreferencesStore.getState().prefs.activePetId).toBe('old');
  });
});
