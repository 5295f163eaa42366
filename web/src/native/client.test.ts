import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { deferred, flushPromises, installFakeIpc } from '../testing/fakeIpc';
import { RULE_METHOD_PARAMS, commandNameOf, type NativeClient } from './api';
import { convertFileSrc, hasNativeShell, invokeNative, isServiceErrorLike, nativeClient } from './client';
import { createFallbackClient } from './fallback';

const EVENT_METHODS = [
  'onAccountStateChanged',
  'onAppUpdateState',
  'onActionStateChanged',
  'onLocalClipProgress',
  'onListInstallProgress',
  'onControlPanelNavigation',
  'whenControlPanelNavigationSubscribed',
];

describe('the client object', () => {
  it('has 104 methods: 97 command methods reaching 96 commands, and 7 event methods', () => {
    installFakeIpc();
    const native = nativeClient();
    const names = Object.keys(native);
    expect(names).toHaveLength(104);
    expect(names.filter((name) => EVENT_METHODS.includes(name))).toHaveLength(7);
    expect(Object.keys(RULE_METHOD_PARAMS)).toHaveLength(83);
    const fallback = createFallbackClient();
    expect(Object.keys(fallback).sort()).toEqual(names.sort());
    for (const name of names) expect(typeof (native as unknown as Record<string, unknown>)[name]).toBe('function');
  });

  it('is the fallback outside the shell and the native client inside it, tested at every call', async () => {
    expect(hasNativeShell()).toBe(false);
    await expect(nativeClient().getAccountState()).resolves.toEqual({ status: 'signedOut' });
    const ipc = installFakeIpc({ get_account_state: () => ({ status: 'signingIn' }) });
    expect(hasNativeShell()).toBe(true);
    await expect(nativeClient().getAccountState()).resolves.toEqual({ status: 'signingIn' });
    expect(ipc.commandsCalled()).toEqual(['get_account_state']);
  });
});

describe('command methods', () => {
  const cases: [string, (c: NativeClient) => Promise<unknown>, string, Record<string, unknown>][] = [
    ['loadDefaultPackage()', (c) => c.loadDefaultPackage(), 'load_default_package', {}],
    ['beginPetDrag(1, 2)', (c) => c.beginPetDrag(1, 2), 'begin_pet_drag', { screenX: 1, screenY: 2 }],
    ['patchPreferences(patch)', (c) => c.patchPreferences({ locale: 'de' }), 'patch_preferences', { patch: { locale: 'de' } }],
    ['replaceReminderRules([])', (c) => c.replaceReminderRules([]), 'replace_reminder_rules', { rules: [] }],
    ['installAccountPet without the optional ones', (c) => c.installAccountPet('p', 'N'), 'install_account_pet', { petId: 'p', name: 'N' }],
    ['playPetAction', (c) => c.playPetAction('wave', 'p', 3), 'play_pet_action', { clipKey: 'wave', petId: 'p', selectionRevision: 3 }],
    ['acknowledgeControlPanelNavigation(4)', (c) => c.acknowledgeControlPanelNavigation(4), 'acknowledge_control_panel_navigation', { sequence: 4 }],
    ['enterHideSeek(request)', (c) => c.enterHideSeek({ sessionId: 's', petId: 'p', selectionRevision: 1 }), 'enter_hide_seek', { sessionId: 's', petId: 'p', selectionRevision: 1 }],
    ['resetPetPosition()', (c) => c.resetPetPosition(), 'reset_pet_position', { x: null, y: null }],
    ['resetPetPosition(5)', (c) => c.resetPetPosition(5), 'reset_pet_position', { x: 5, y: null }],
    ['revealPetWindow(request)', (c) => c.revealPetWindow({ petId: 'p', selectionRevision: 2 }), 'reveal_pet_window', { petId: 'p', selectionRevision: 2 }],
    ['hidePetWindow()', (c) => c.hidePetWindow(), 'hide_pet_window', {}],
    ['hidePetWindow(selection)', (c) => c.hidePetWindow({ petId: 'p', selectionRevision: 2 }), 'hide_pet_window', { petId: 'p', selectionRevision: 2 }],
    ['openControlPanelWindow()', (c) => c.openControlPanelWindow(), 'open_control_panel_window', { tab: null, clipKey: null }],
    ['openControlPanelWindow(tab, clip)', (c) => c.openControlPanelWindow('actions', 'wave'), 'open_control_panel_window', { tab: 'actions', clipKey: 'wave' }],
    [
      'updatePetProfile(profile)',
      (c) => c.updatePetProfile({ petId: 'p', name: 'N', species: 'cat', breed: 'x', sex: 'male', createdAtMs: 5, extra: 1 } as never),
      'update_pet_profile',
      { petId: 'p', name: 'N', species: 'cat', breed: 'x', sex: 'male', createdAtMs: 5 },
    ],
    ['showPetMenu(anchor)', (c) => c.showPetMenu({ left: 1, top: 2, width: 3, height: 4 }), 'show_pet_menu', { anchor: { left: 1, top: 2, width: 3, height: 4 }, actionCount: null }],
    ['resizePetMenu(4)', (c) => c.resizePetMenu(4), 'resize_pet_menu', { actionCount: 4, hideSeekVisible: false }],
    ['triggerScreenshot()', (c) => c.triggerScreenshot(), 'start_screenshot', {}],
    ['getAccountCredits()', (c) => c.getAccountCredits(), 'get_account_credits', { forceRefresh: null }],
    ['getAccountCredits(false)', (c) => c.getAccountCredits(false), 'get_account_credits', { forceRefresh: false }],
    ['refreshPetList()', (c) => c.refreshPetList(), 'refresh_pet_library', {}],
    ['adoptPet with a blank name', (c) => c.adoptPet('p', '   '), 'adopt_pet', { petId: 'p', name: null }],
    ['adoptPet with blanks around the name', (c) => c.adoptPet('p', '  Zure '), 'adopt_pet', { petId: 'p', name: 'Zure' }],
    ['adoptPet without a name', (c) => c.adoptPet('p'), 'adopt_pet', { petId: 'p', name: null }],
    ['teachAction without options', (c) => c.teachAction('p', 'wave'), 'teach_action', { petId: 'p', actionKey: 'wave', mode: null, forceNew: null, rekey: null }],
    ['teachAction with options', (c) => c.teachAction('p', 'wave', { mode: 'cloud', forceNew: true }), 'teach_action', { petId: 'p', actionKey: 'wave', mode: 'cloud', forceNew: true, rekey: null }],
  ];

  it.each(cases)('%s', async (_name, call, command, args) => {
    const ipc = installFakeIpc({ [command]: () => null });
    await call(nativeClient());
    expect(ipc.calls).toEqual([{ command, args }]);
  });

  it('derives every rule command name from the method name', () => {
    expect(commandNameOf('getPendingControlPanelNavigation')).toBe('get_pending_control_panel_navigation');
    expect(commandNameOf('setPetBubbleCursorPassthrough')).toBe('set_pet_bubble_cursor_passthrough');
  });

  it('passes the native error value unchanged', async () => {
    const serviceError = { kind: 'http', status: 401 };
    installFakeIpc({ fetch_catalog_actions: () => Promise.reject(serviceError), select_pet: () => Promise.reject('Unknown pet: x') });
    await expect(nativeClient().fetchCatalogActions('p')).rejects.toBe(serviceError);
    await expect(nativeClient().selectPet('x')).rejects.toBe('Unknown pet: x');
  });

  it('fails with "Zonel runtime unavailable" outside the shell', async () => {
    await expect(invokeNative('get_preferences')).rejects.toThrow('Zonel runtime unavailable');
  });
});

describe('event methods', () => {
  it('deliver payloads until ended', async () => {
    const ipc = installFakeIpc();
    const seen: unknown[] = [];
    const end = nativeClient().onAccountStateChanged((state) => seen.push(state));
    await flushPromises();
    ipc.emit('account-state-changed', { status: 'signedOut' });
    end();
    ipc.emit('account-state-changed', { status: 'signingIn' });
    expect(seen).toEqual([{ status: 'signedOut' }]);
    expect(ipc.listenerCount('account-state-changed')).toBe(0);
  });

  it('an end while the registration is under way removes the listener as soon as it is registered', async () => {
    const ipc = installFakeIpc();
    const hold = deferred();
    ipc.holdRegistration = hold.promise;
    const seen: unknown[] = [];
    const end = nativeClient().onLocalClipProgress((p) => seen.push(p));
    end();
    hold.resolve();
    await flushPromises(10);
    expect(ipc.listenerCount('local-clip-progress')).toBe(0);
    ipc.emit('local-clip-progress', {});
    expect(seen).toEqual([]);
  });

  it('whenControlPanelNavigationSubscribed resolves once the listener is registered', async () => {
    const ipc = installFakeIpc();
    const seen: unknown[] = [];
    const remove = await nativeClient().whenControlPanelNavigationSubscribed((request) => seen.push(request));
    expect(ipc.listenerCount('control-panel-navigation')).toBe(1);
    ipc.emit('control-panel-navigation', { sequence: 1, tab: 'care' });
    remove();
    expect(ipc.listenerCount('control-panel-navigation')).toBe(0);
    expect(seen).toEqual([{ sequence: 1, tab: 'care' }]);
  });
});

describe('subscribeStartupReady', () => {
  const snapshot = (ready: boolean) => ({ ready, pets: [], sessionStatus: 'signedOut', petListOk: false, petListError: null, creditsPrefetched: false, networkTasks: [] });

  it('registers first, then passes the read snapshot', async () => {
    const order: string[] = [];
    const ipc = installFakeIpc({
      get_pet_library_snapshot: () => {
        order.push(`read with ${ipc.listenerCount('startup-ready')} listener`);
        return snapshot(true);
      },
    });
    const seen: unknown[] = [];
    const end = await nativeClient().subscribeStartupReady((s) => seen.push(s));
    expect(order).toEqual(['read with 1 listener']);
    expect(seen).toEqual([snapshot(true)]);
    end();
    expect(ipc.listenerCount('startup-ready')).toBe(0);
  });

  it('drops the read snapshot when startup-ready arrived first', async () => {
    const read = deferred<unknown>();
    const ipc = installFakeIpc({ get_pet_library_snapshot: () => read.promise });
    const seen: unknown[] = [];
    const subscribed = nativeClient().subscribeStartupReady((s) => seen.push(s));
    await flushPromises();
    ipc.emit('startup-ready', snapshot(true));
    read.resolve(snapshot(false));
    await subscribed;
    expect(seen).toEqual([snapshot(true)]);
  });

  it('ignores a failed read; later events still arrive', async () => {
    const ipc = installFakeIpc({ get_pet_library_snapshot: () => Promise.reject('startup snapshot lock poisoned') });
    const seen: unknown[] = [];
    await nativeClient().subscribeStartupReady((s) => seen.push(s));
    expect(seen).toEqual([]);
    ipc.emit('startup-ready', snapshot(true));
    expect(seen).toEqual([snapshot(true)]);
  });
});

describe('browser fallback answers', () => {
  const client = () => createFallbackClient();
  const update = (status: string) => ({
    status,
    currentVersion: '2.4.6',
    version: null,
    releaseNotes: null,
    publishedAt: null,
    downloadedBytes: 0,
    totalBytes: null,
    error: null,
    updateRequired: false,
    minimumSupportedVersion: null,
    devSimulation: false,
    devSimulationComplete: false,
  });

  it.each([
    ['getMousePosition', (c: NativeClient) => c.getMousePosition(), { x: 180, y: 200 }],
    ['getPetWindowGeometry', (c: NativeClient) => c.getPetWindowGeometry(), { x: 120, y: 120 }],
    ['planStartupEntrance', (c: NativeClient) => c.planStartupEntrance(), { startX: -344, startY: 420, endX: 72, endY: 420, fromLeft: true }],
    ['revealPetWindow', (c: NativeClient) => c.revealPetWindow({ petId: 'p', selectionRevision: 1 }), true],
    ['togglePetVisible', (c: NativeClient) => c.togglePetVisible(), true],
    ['setPetDisplayName', (c: NativeClient) => c.setPetDisplayName('p', 'N'), { petId: 'p', name: 'N', thumbnail: '', createdAtMs: 0, assetsBaseUrl: null, species: 'cat' }],
    ['listInstalledPets', (c: NativeClient) => c.listInstalledPets(), []],
    ['refreshPetList', (c: NativeClient) => c.refreshPetList(), []],
    ['refreshCurrentPet', (c: NativeClient) => c.refreshCurrentPet(), { petId: '', selectionRevision: 0, package: null }],
    ['getPendingControlPanelNavigation', (c: NativeClient) => c.getPendingControlPanelNavigation(), null],
    ['getAccountState', (c: NativeClient) => c.getAccountState(), { status: 'signedOut' }],
    ['getAccountCredits', (c: NativeClient) => c.getAccountCredits(), { uiVisible: false }],
    ['petNeedsAdoption', (c: NativeClient) => c.petNeedsAdoption('p'), false],
    ['adoptPet', (c: NativeClient) => c.adoptPet('p', 'N'), { petId: 'p', basicsBatch: null }],
    ['syncPrivatePlayables (replaced is a list, as the native answer)', (c: NativeClient) => c.syncPrivatePlayables(), { replaced: [] }],
    ['checkAppUpdate', (c: NativeClient) => c.checkAppUpdate(), update('upToDate')],
    ['getAppUpdateState (the configured version)', (c: NativeClient) => c.getAppUpdateState(), update('idle')],
    ['runAppUpdate', (c: NativeClient) => c.runAppUpdate(), update('idle')],
    ['fetchSpeciesCatalogs', (c: NativeClient) => c.fetchSpeciesCatalogs(), {}],
    ['getTeachQueueSnapshot', (c: NativeClient) => c.getTeachQueueSnapshot(), {
      generation: { active: [], waiting: [], concurrencyLimit: 1 },
      processing: { active: [], waiting: [], concurrencyLimit: 1 },
      pipelineWorkerBusy: false,
    }],
    ['getPetLibrarySnapshot', (c: NativeClient) => c.getPetLibrarySnapshot(), { ready: true, pets: [], sessionStatus: 'signedOut', petListOk: false, petListError: null, creditsPrefetched: false, networkTasks: [] }],
    ['patchPreferences (no value)', (c: NativeClient) => c.patchPreferences({}), undefined],
    ['openControlPanelWindow (no value)', (c: NativeClient) => c.openControlPanelWindow(), undefined],
  ])('%s', async (_name, call, expected) => {
    await expect(call(client())).resolves.toEqual(expected);
  });

  it.each([
    ['loadDefaultPackage', (c: NativeClient) => c.loadDefaultPackage(), 'No online pet is selected'],
    ['selectPet', (c: NativeClient) => c.selectPet('p'), 'Select an online pet in Zonel'],
    ['installAccountPet', (c: NativeClient) => c.installAccountPet('p', 'N'), 'Account pets require Zonel'],
    ['teachAction', (c: NativeClient) => c.teachAction('p', 'wave'), 'Pet actions require Zonel'],
    ['petActionOp', (c: NativeClient) => c.petActionOp('p', 'wave', 'delete'), 'Pet actions require Zonel'],
    ['downloadPetActionVideo', (c: NativeClient) => c.downloadPetActionVideo('https://x', 'a.mp4'), 'Downloads require Zonel'],
    ['exportLocalActionZip', (c: NativeClient) => c.exportLocalActionZip('p', 'wave'), 'Export requires Zonel'],
    ['clearAllAppData', (c: NativeClient) => c.clearAllAppData(), 'Clear all data requires Zonel'],
  ])('%s rejects with an error object', async (_name, call, message) => {
    const error = await call(client()).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe(message);
  });

  it('gives the default preferences as a fresh copy each time', async () => {
    const a = await client().getPreferences();
    const b = await client().getPreferences();
    expect(a).toEqual(b);
    expect(a).not.toBe(b);
    expect(a.tasks).not.toBe(b.tasks);
  });

  it('calls subscribeStartupReady back at once with the browser snapshot', async () => {
    const seen: unknown[] = [];
    const end = await client().subscribeStartupReady((s) => seen.push(s));
    expect(seen).toHaveLength(1);
    expect(typeof end).toBe('function');
  });
});

describe('helpers', () => {
  it.each([
    [{ kind: 'accountChanged' }, true],
    [{ kind: 'network' }, true],
    [{ kind: 'http', status: 500 }, true],
    [{ kind: 'invalidResponse' }, true],
    [{ kind: 'notSignedIn' }, false],
    ['network', false],
    [null, false],
  ])('isServiceErrorLike(%j) is %s', (value, expected) => {
    expect(isServiceErrorLike(value)).toBe(expected);
  });

  it('turns a local path into the scoped asset address', () => {
    expect(convertFileSrc('/home/u/.local/share/com.quillow.desktop/pets/p 1/avatar.webp')).toBe(
      'quillow-asset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fcom.quillow.desktop%2Fpets%2Fp%201%2Favatar.webp',
    );
  });
});

describe('the bridge is touched by the command client only', () => {
  it('no production module outside src/native/client.ts names __QUILLOW_IPC__', () => {
    const root = join(__dirname, '..');
    const offenders: string[] = [];
    const walk = (dir: string) => {
      for (const entry of readdirSync(dir)) {
        const path = join(dir, entry);
        if (statSync(path).isDirectory()) {
          if (entry !== 'testing' && entry !== 'generated') walk(path);
          continue;
        }
        if (!/\.(ts|tsx)$/.test(entry) || /\.test\.tsx?$/.test(entry)) continue;
        const rel = relative(root, path).split('\\').join('/');
        if (rel === 'native/client.ts') continue;
        if (readFileSync(path, 'utf8').includes('__QUILLOW_IPC__')) offenders.push(rel);
      }
    };
    walk(root);
    expect(offenders).toEqual([]);
  });
});
