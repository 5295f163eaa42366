import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { creditsQueryKey, getQueryClient } from '../app/queryClient';
import { replaceAccountState } from '../stores/account';
import { useActionStates } from '../stores/actionStates';
import { setPetClips, useLocalClips } from '../stores/localClips';
import { setPrefs } from '../stores/preferences';
import { REFRESH_STAMP_KEY } from '../stores/refreshStamp';
import { setSnapshotPets, useStartupSnapshot } from '../stores/startupSnapshot';
import { deferred, installFakeIpc, type FakeIpc, type Handler } from '../testing/fakeIpc';
import { pet, preferences, updateState } from '../testing/fixtures';
import { resetStores } from '../testing/resetStores';
import { mergePetList, resetDataRefresh, runDataRefresh, type DataRefreshOptions } from './dataRefresh';

beforeEach(() => {
  resetStores();
});
afterEach(() => {
  vi.useRealTimers();
});

function nativeSide(overrides: Record<string, Handler> = {}): FakeIpc {
  return installFakeIpc({
    refresh_pet_library: () => [],
    list_installed_pets: () => [],
    check_app_update_background: () => updateState,
    sync_private_playables: () => ({ replaced: [] }),
    list_local_action_clips: () => [],
    list_action_states: () => [],
    list_local_action_sources: () => [],
    get_account_credits: () => ({ uiVisible: true, balance: 5 }),
    fetch_species_catalogs: () => ({}),
    fetch_catalog_actions: (args) => ({ petId: args.petId, accountGeneration: 1, actions: [], fetchedAtMs: 1 }),
    client_pet_trace_log: () => null,
    ...overrides,
  });
}

function options(overrides: Partial<DataRefreshOptions> = {}): DataRefreshOptions {
  return { reason: 'manual', resolvePetId: () => '', ...overrides };
}

const statuses = (tasks: { id: string; status: string }[]) => Object.fromEntries(tasks.map((t) => [t.id, t.status]));

function signIn(id = 'u1') {
  replaceAccountState({ status: 'signedIn', user: { id } });
}

function select(petId: string) {
  setPrefs(preferences({ activePetId: petId }));
}

describe('runDataRefresh', () => {
  it('with no selected pet, the per-pet tasks are skipped and the result petId is empty', async () => {
    nativeSide();
    const result = await runDataRefresh(options());
    expect(result.petId).toBe('');
    expect(statuses(result.tasks)).toEqual({
      catalog: 'ready',
      'installed-pets': 'ready',
      credits: 'skipped',
      update: 'ready',
      'playable-zips': 'ready',
      inventory: 'skipped',
      'action-states': 'skipped',
      sources: 'skipped',
      'catalog-actions': 'skipped',
    });
    expect(result).toMatchObject({ status: 'ready', hadFailures: false, petListChanged: false });
  });

  it('two start-up refreshes requested while one is in flight return the same result object', async () => {
    const list = deferred<unknown>();
    const ipc = nativeSide({ refresh_pet_library: () => list.promise });
    const a = runDataRefresh(options({ reason: 'startup' }));
    const b = runDataRefresh(options({ reason: 'startup' }));
    const c = runDataRefresh(options({ reason: 'manual' }));
    expect(b).toBe(a);
    expect(c).not.toBe(a);
    list.resolve([]);
    const [ra, rb] = await Promise.all([a, b, c]);
    expect(ra).toBe(rb);
    expect(ipc.commandsCalled().filter((name) => name === 'refresh_pet_library')).toHaveLength(2);
    // Forgotten once it ended: the next call starts anew.
    expect(runDataRefresh(options({ reason: 'startup' }))).not.toBe(a);
  });

  it('a pet list that arrives after resetDataRefresh is stale and leaves the list untouched', async () => {
    const list = deferred<unknown>();
    nativeSide({ refresh_pet_library: () => list.promise });
    setSnapshotPets([pet('old')]);
    const running = runDataRefresh(options());
    await Promise.resolve();
    resetDataRefresh();
    list.resolve([pet('new')]);
    const result = await running;
    expect(result.tasks.find((t) => t.id === 'catalog')).toMatchObject({ status: 'failed', error: 'Error: stale pet list refresh' });
    expect(useStartupSnapshot.getState().snapshot?.pets.map((p) => p.id)).toEqual(['old']);
    expect(result.tasks.map((t) => t.id)).not.toContain('playable-zips');
  });

  it.each([
    ['an account change', { kind: 'accountChanged' }, 'Error: stale pet list refresh'],
    ['a network failure', { kind: 'network' }, 'Error: pet list unavailable'],
    ['a text', 'boom', 'Error: pet list unavailable'],
  ])('a pet-list failure by %s fails catalog with %s', async (_name, failure, text) => {
    nativeSide({ refresh_pet_library: () => Promise.reject(failure) });
    const result = await runDataRefresh(options());
    expect(result.tasks.find((t) => t.id === 'catalog')).toMatchObject({ status: 'failed', error: text });
    expect(result.status).toBe('degraded');
  });

  it.each([
    ["the account's own pets", { kind: 'http', status: 503, pets: [pet('old'), pet('own', { isPrivate: true })] }, false, ['old', 'own']],
    ['no list', { kind: 'http', status: 503 }, false, ['old']],
    ['a list overtaken by another refresh', { kind: 'http', status: 503, pets: [pet('own', { isPrivate: true })] }, true, ['old']],
  ])('a failed pet list that brings %s fails catalog and shows what came', async (_name, failure, overtaken, ids) => {
    const list = deferred<unknown>();
    nativeSide({ refresh_pet_library: () => list.promise });
    setSnapshotPets([pet('old')]);
    const running = runDataRefresh(options());
    await Promise.resolve();
    if (overtaken) resetDataRefresh();
    list.reject(failure);
    const result = await running;
    expect(result.tasks.find((t) => t.id === 'catalog')).toMatchObject({ status: 'failed' });
    expect(result.status).toBe('degraded');
    expect(useStartupSnapshot.getState().snapshot?.pets.map((p) => p.id)).toEqual(ids);
  });

  it('a refresh in which only playable-zips failed is degraded and writes no stamp', async () => {
    nativeSide({ sync_private_playables: () => Promise.reject('one; two') });
    const result = await runDataRefresh(options());
    expect(result.tasks.find((t) => t.id === 'playable-zips')).toMatchObject({ status: 'failed', error: 'one; two' });
    expect(result).toMatchObject({ status: 'degraded', hadFailures: true });
    expect(window.localStorage.getItem(REFRESH_STAMP_KEY)).toBeNull();
  });

  it('a refresh without failures stamps the time', async () => {
    nativeSide();
    const before = Date.now();
    await runDataRefresh(options());
    expect(Number(window.localStorage.getItem(REFRESH_STAMP_KEY))).toBeGreaterThanOrEqual(before);
  });

  it('a credits value with an error text marks credits failed and the refresh goes on', async () => {
    signIn();
    select('mine');
    setSnapshotPets([pet('mine', { isPrivate: true })]);
    const ipc = nativeSide({
      refresh_pet_library: () => [pet('mine', { isPrivate: true })],
      get_account_credits: () => ({ uiVisible: true, error: 'Credits service unavailable' }),
    });
    const result = await runDataRefresh(options({ resolvePetId: () => 'mine' }));
    expect(result.tasks.find((t) => t.id === 'credits')).toMatchObject({ status: 'failed', error: 'Credits service unavailable' });
    expect(statuses(result.tasks)).toMatchObject({ inventory: 'ready', 'action-states': 'ready', sources: 'ready', 'catalog-actions': 'ready' });
    expect(result.status).toBe('degraded');
    expect(getQueryClient().getQueryData(creditsQueryKey('u1'))).toEqual({ uiVisible: true, error: 'Credits service unavailable' });
    expect(ipc.calls.find((call) => call.command === 'get_account_credits')?.args).toEqual({ forceRefresh: false });
  });

  it('failed credits without a cached value store a visible error value', async () => {
    signIn();
    nativeSide({ get_account_credits: () => Promise.reject('Not signed in.') });
    await runDataRefresh(options());
    expect(getQueryClient().getQueryData(creditsQueryKey('u1'))).toEqual({ uiVisible: true, error: 'Not signed in.' });
  });

  it('signed out: credits and catalog-actions are skipped and no species catalogs are fetched', async () => {
    select('p');
    const ipc = nativeSide({ refresh_pet_library: () => [pet('p', { isPrivate: true })] });
    const result = await runDataRefresh(options({ resolvePetId: () => 'p' }));
    expect(statuses(result.tasks)).toMatchObject({ credits: 'skipped', 'catalog-actions': 'skipped' });
    expect(ipc.commandsCalled()).not.toContain('fetch_species_catalogs');
    expect(ipc.commandsCalled()).not.toContain('fetch_catalog_actions');
  });

  it('a catalog-actions answer for a private pet reaches the cache, with its species actions', async () => {
    signIn();
    select('mine');
    nativeSide({
      refresh_pet_library: () => [pet('mine', { isPrivate: true, species: 'Cat' })],
      fetch_species_catalogs: () => ({ dog: [{ key: 'fetch' }] }),
      fetch_catalog_actions: () => ({ petId: 'mine', accountGeneration: 1, actions: [{ key: 'wave_paw' }], fetchedAtMs: 9 }),
    });
    const result = await runDataRefresh(options({ resolvePetId: () => 'mine' }));
    expect(statuses(result.tasks)['catalog-actions']).toBe('ready');
    expect(JSON.parse(window.localStorage.getItem('quillow:catalog-actions:u1:mine')!)).toMatchObject({ petId: 'mine' });
  });

  it.each([
    ['notSignedIn', { kind: 'notSignedIn' }, 'ready', undefined],
    ['http 401', { kind: 'http', status: 401 }, 'ready', undefined],
    ['http 500', { kind: 'http', status: 500 }, 'failed', 'Could not load extended actions from the server. (HTTP 500)'],
  ])('catalog-actions failing with %s reports %s', async (_name, error, status, text) => {
    signIn();
    select('mine');
    nativeSide({
      refresh_pet_library: () => [pet('mine', { isPrivate: true })],
      fetch_catalog_actions: () => Promise.reject(error),
    });
    const result = await runDataRefresh(options({ resolvePetId: () => 'mine' }));
    const report = result.tasks.find((t) => t.id === 'catalog-actions');
    expect(report?.status).toBe(status);
    expect(report?.error).toBe(text);
  });

  it('a timed-out inventory for a pet without earlier clips leaves an empty, ready clip list', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    select('p');
    nativeSide({ list_local_action_clips: () => new Promise(() => {}) });
    const running = runDataRefresh(options({ resolvePetId: () => 'p', deadline: Date.now() + 1_000 }));
    await vi.advanceTimersByTimeAsync(1_000);
    const result = await running;
    expect(result.tasks.find((t) => t.id === 'inventory')).toMatchObject({ status: 'timedOut', error: 'refresh deadline exceeded' });
    expect(useLocalClips.getState().clipsByPet.p).toEqual([]);
    expect(useLocalClips.getState().clipsReadyByPet.p).toBe(true);
  });

  it('a failed inventory puts the earlier clips of the pet back', async () => {
    select('p');
    setPetClips('p', [{ clipKey: 'wave' }]);
    nativeSide({ list_local_action_clips: () => Promise.reject('disk') });
    await runDataRefresh(options({ resolvePetId: () => 'p' }));
    expect(useLocalClips.getState().clipsByPet.p).toEqual([{ clipKey: 'wave' }]);
  });

  it('a task that starts after the deadline is timed out without running', async () => {
    const ipc = nativeSide();
    const result = await runDataRefresh(options({ deadline: Date.now() - 1 }));
    expect(statuses(result.tasks)).toMatchObject({ catalog: 'timedOut', 'installed-pets': 'timedOut', update: 'timedOut' });
    expect(ipc.commandsCalled()).toEqual([]);
  });

  it('an action state that arrived by event during the task wins over the listed one', async () => {
    select('p');
    const listed = deferred<unknown>();
    nativeSide({ list_action_states: () => listed.promise });
    const running = runDataRefresh(options({ resolvePetId: () => 'p' }));
    await vi.waitFor(() => expect(window.__QUILLOW_IPC__ && true).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 5));
    useActionStates.setState({ byKey: { 'p:wave': { petId: 'p', actionKey: 'wave', phase: 'event' } } });
    listed.resolve([
      { petId: 'p', actionKey: 'wave', phase: 'listed' },
      { petId: 'p', actionKey: 'sit', phase: 'listed' },
    ]);
    await running;
    expect(useActionStates.getState().byKey['p:wave']).toMatchObject({ phase: 'event' });
    expect(useActionStates.getState().byKey['p:sit']).toMatchObject({ phase: 'listed' });
  });

  it('a refresh that is no longer current after the first group stops with a degraded result', async () => {
    let current = true;
    const ipc = nativeSide({
      refresh_pet_library: () => {
        current = false;
        return [];
      },
    });
    const result = await runDataRefresh(options({ isCurrent: () => current, resolvePetId: () => 'p' }));
    expect(result).toEqual({ status: 'degraded', petListChanged: false, hadFailures: true, petId: '', tasks: expect.any(Array) });
    expect(ipc.commandsCalled()).not.toContain('list_local_action_clips');
  });
});

describe('mergePetList', () => {
  const a = pet('a');
  const b = pet('b');
  const c = pet('c');
  it.each([
    ['the same pets, equal: the current list stays', [a, b], [pet('b'), pet('a')], ['a', 'b'], false],
    ['the same set, one changed: current order, new versions', [a, b], [pet('b', { name: 'Bee' }), pet('a')], ['a', 'b'], true],
    ['another set: the new list in its own order', [a, b], [c, a], ['c', 'a'], true],
    ['duplicates in the current list count once', [a, a, b], [b, a], ['a', 'a', 'b'], false],
    ['an empty current list takes the new one', [], [b], ['b'], true],
  ])('%s', (_name, current, next, ids, changed) => {
    const merged = mergePetList(current, next);
    expect(merged.list.map((p) => p.id)).toEqual(ids);
    expect(merged.changed).toBe(changed);
  });

  it('keeps the new version when the set is the same but a pet changed', () => {
    const merged = mergePetList([a, b], [pet('b', { name: 'Bee' }), a]);
    expect(merged.list[1].name).toBe('Bee');
  });
});
