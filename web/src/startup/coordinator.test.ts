import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAccountStore } from '../stores/account';
import { usePreferencesStore } from '../stores/preferences';
import { useStartupSnapshot } from '../stores/startupSnapshot';
import { useStartupState, type StartupTaskId } from '../stores/startupState';
import { installFakeIpc, type FakeIpc, type Handler } from '../testing/fakeIpc';
import { pet, preferences, snapshot, updateState } from '../testing/fixtures';
import { resetStores } from '../testing/resetStores';
import { NATIVE_UNAVAILABLE, startStartupCoordinator } from './coordinator';

let release: (() => void) | null = null;

beforeEach(() => {
  resetStores();
});
afterEach(async () => {
  release?.();
  release = null;
  vi.useRealTimers();
  await new Promise((resolve) => setTimeout(resolve, 0));
});

function nativeSide(overrides: Record<string, Handler> = {}): FakeIpc {
  return installFakeIpc({
    get_pet_library_snapshot: () => snapshot(),
    get_preferences: () => preferences(),
    get_account_state: () => ({ status: 'signedOut' }),
    refresh_pet_library: () => [],
    list_installed_pets: () => [],
    check_app_update_background: () => updateState,
    sync_private_playables: () => ({ replaced: [] }),
    list_local_action_clips: () => [],
    list_action_states: () => [],
    list_local_action_sources: () => [],
    select_pet: (args) => ({ petId: args.petId, selectionRevision: 1, package: null }),
    load_default_package: () => ({ petId: usePreferencesStore.getState().prefs.activePetId, selectionRevision: 1 }),
    read_pet_runtime_config: (args) => ({ petId: args.petId }),
    get_account_credits: () => ({ uiVisible: true, balance: 5 }),
    fetch_species_catalogs: () => ({}),
    fetch_catalog_actions: (args) => ({ petId: args.petId, accountGeneration: 1, actions: [], fetchedAtMs: 1 }),
    client_pet_trace_log: () => null,
    ...overrides,
  });
}

const statusOf = (id: StartupTaskId) => useStartupState.getState().tasks[id]?.status;

async function settled(): Promise<void> {
  await vi.waitFor(() => expect(useStartupState.getState().status).not.toBe('loading'), { timeout: 5_000 });
}

function traceLines(ipc: FakeIpc): string[] {
  return ipc.calls.filter((call) => call.command === 'client_pet_trace_log').map((call) => String(call.args.line));
}

describe('start-up coordinator', () => {
  it('with the native side already ready: native ready, every task settles, status ready', async () => {
    const ipc = nativeSide({
      get_preferences: () => preferences({ activePetId: 'p1' }),
      refresh_pet_library: () => [pet('p1')],
    });
    release = startStartupCoordinator();
    expect(useStartupState.getState().managed).toBe(true);
    await settled();
    const { tasks, status, packageReady, petId, preferencesRestored } = useStartupState.getState();
    expect(status).toBe('ready');
    expect(tasks.native?.status).toBe('ready');
    expect(tasks.native?.durationMs).toBeLessThan(1_000);
    expect(Object.fromEntries(Object.entries(tasks).map(([id, state]) => [id, state?.status]))).toEqual({
      native: 'ready',
      catalog: 'ready',
      preferences: 'ready',
      'installed-pets': 'ready',
      account: 'ready',
      update: 'ready',
      selection: 'skipped',
      credits: 'skipped',
      inventory: 'ready',
      'action-states': 'ready',
      sources: 'ready',
      'catalog-actions': 'skipped',
      package: 'ready',
    });
    expect({ packageReady, petId, preferencesRestored }).toEqual({ packageReady: true, petId: 'p1', preferencesRestored: true });
    expect(usePreferencesStore.getState().loading).toBe(false);
    const complete = traceLines(ipc).find((line) => line.includes('interface-startup-complete'));
    expect(complete).toMatch(/^\[quillow\] boot \{"event":"interface-startup-complete","degraded":false,/);
    expect(traceLines(ipc).some((line) => line.includes('"event":"interface-startup-task","id":"native"'))).toBe(true);
  });

  it('a snapshot whose network tasks hold a failure makes native failed and the status degraded', async () => {
    nativeSide({
      get_pet_library_snapshot: () =>
        snapshot({ networkTasks: [{ id: 'session', ok: false, timedOut: true, error: 'timed out' }] }),
    });
    release = startStartupCoordinator();
    await settled();
    expect(statusOf('native')).toBe('failed');
    expect(useStartupState.getState().status).toBe('degraded');
  });

  it('waits while the boot pipeline runs, and a late not-ready snapshot changes nothing', async () => {
    const ipc = nativeSide({ get_pet_library_snapshot: () => snapshot({ ready: false }) });
    release = startStartupCoordinator();
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(useStartupState.getState().status).toBe('loading');
    expect(statusOf('native')).toBe('pending');
    ipc.emit('startup-ready', snapshot({ ready: true, pets: [pet('a')] }));
    await settled();
    expect(statusOf('native')).toBe('ready');
    ipc.emit('startup-ready', snapshot({ ready: false }));
    expect(useStartupSnapshot.getState().bootReady).toBe(true);
    expect(useStartupSnapshot.getState().snapshot?.ready).toBe(true);
  });

  it('without a snapshot within 12 s it goes on with the local fallback', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    nativeSide({ get_pet_library_snapshot: () => new Promise(() => {}) });
    release = startStartupCoordinator();
    await vi.advanceTimersByTimeAsync(11_999);
    expect(statusOf('native')).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(useStartupState.getState().tasks.native).toEqual({ status: 'failed', error: NATIVE_UNAVAILABLE, durationMs: 12_000 });
    await vi.advanceTimersByTimeAsync(100);
    await vi.runOnlyPendingTimersAsync();
    expect(useStartupState.getState().status).toBe('degraded');
  });

  it('with no pet selected and the preferences read, selects the first public pet through the native side', async () => {
    const ipc = nativeSide({
      get_pet_library_snapshot: () => snapshot({ pets: [pet('private-1', { isPrivate: true }), pet('public-1')] }),
      get_account_state: () => ({ status: 'signedIn', user: { id: 'u1' } }),
      refresh_pet_library: () => [pet('private-1', { isPrivate: true }), pet('public-1')],
    });
    release = startStartupCoordinator();
    await settled();
    expect(statusOf('selection')).toBe('ready');
    expect(ipc.calls.filter((call) => call.command === 'select_pet')).toEqual([{ command: 'select_pet', args: { petId: 'public-1' } }]);
    expect(usePreferencesStore.getState().prefs.activePetId).toBe('public-1');
    expect(useStartupState.getState().accountId).toBe('u1');
  });

  it('with the preferences unreadable, the pet is only set in the page and selection is skipped', async () => {
    const ipc = nativeSide({
      get_preferences: () => Promise.reject('database is closed'),
      get_pet_library_snapshot: () => snapshot({ pets: [pet('public-1')] }),
      refresh_pet_library: () => [pet('public-1')],
    });
    release = startStartupCoordinator();
    await settled();
    expect(statusOf('preferences')).toBe('failed');
    expect(statusOf('selection')).toBe('skipped');
    expect(usePreferencesStore.getState().prefs.activePetId).toBe('public-1');
    expect(ipc.commandsCalled()).not.toContain('select_pet');
    expect(useStartupState.getState().status).toBe('degraded');
  });

  it('signed out: credits and catalog-actions are skipped and private pets leave the snapshot', async () => {
    nativeSide({
      get_pet_library_snapshot: () => snapshot({ pets: [pet('private-1', { isPrivate: true }), pet('public-1')] }),
      refresh_pet_library: () => Promise.reject({ kind: 'network' }),
    });
    release = startStartupCoordinator();
    await settled();
    expect(statusOf('credits')).toBe('skipped');
    expect(statusOf('catalog-actions')).toBe('skipped');
    expect(useStartupSnapshot.getState().snapshot?.pets.map((p) => p.id)).toEqual(['public-1']);
    expect(useStartupState.getState().tasks.catalog).toMatchObject({ status: 'failed', error: 'Error: pet list unavailable' });
  });

  it('a sign-in that completes during the hydration runs the data refresh again for the new account', async () => {
    let refreshes = 0;
    const ipc: FakeIpc = nativeSide({
      get_preferences: () => preferences({ activePetId: 'mine' }),
      refresh_pet_library: () => {
        refreshes += 1;
        if (refreshes === 1) ipc.emit('account-state-changed', { status: 'signedIn', user: { id: 'u2' } });
        return [pet('mine', { isPrivate: true })];
      },
    });
    release = startStartupCoordinator();
    await settled();
    expect(refreshes).toBe(2);
    expect(useStartupState.getState().accountId).toBe('u2');
    expect(useAccountStore.getState().state).toEqual({ status: 'signedIn', user: { id: 'u2' } });
    expect(statusOf('credits')).toBe('ready');
    expect(statusOf('catalog-actions')).toBe('ready');
  });

  it.each([
    [
      'an event changed the state: the event wins',
      (ipc: FakeIpc) => ipc.emit('account-state-changed', { status: 'signedIn', user: { id: 'from-event' } }),
      'from-event',
      0,
    ],
    [
      'a refresh that failed moved only the sequence: the re-read answer is applied',
      () => window.dispatchEvent(new Event('focus')),
      'u1',
      2,
    ],
  ])('account task, while its first read runs %s', async (_name, interfere, expectedId, failingRead) => {
    let reads = 0;
    const ipc: FakeIpc = nativeSide({
      get_account_state: () => {
        reads += 1;
        if (reads === 1) interfere(ipc);
        if (reads === failingRead) return Promise.reject('bridge busy');
        return { status: 'signedIn', user: { id: 'u1' } };
      },
    });
    release = startStartupCoordinator();
    await settled();
    expect(statusOf('account')).toBe('ready');
    expect(useAccountStore.getState().state).toEqual({ status: 'signedIn', user: { id: expectedId } });
  });

  it('outside the shell it is boot-ready at once and runs against the fallback client', async () => {
    release = startStartupCoordinator();
    await settled();
    expect(useStartupSnapshot.getState()).toMatchObject({ bootReady: true, snapshot: { ready: false, pets: [] } });
    expect(statusOf('native')).toBe('ready');
    expect(statusOf('preferences')).toBe('ready');
    expect(statusOf('package')).toBe('skipped');
    expect(useStartupState.getState().status).toBe('ready');
  });

  it('a second start holds the running coordinator; the last release stops it', async () => {
    nativeSide();
    const first = startStartupCoordinator();
    const second = startStartupCoordinator();
    await settled();
    first();
    first();
    second();
    await new Promise((resolve) => setTimeout(resolve, 0));
    // A new start after the stop resets the start-up state store.
    release = startStartupCoordinator();
    expect(useStartupState.getState().status).toBe('loading');
    await settled();
  });
});
