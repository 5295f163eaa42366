import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeIpc } from '../testing/fakeIpc';
import { pet, snapshot } from '../testing/fixtures';
import { resetStores } from '../testing/resetStores';
import { choosePetId } from '../pets/petsTabList';
import {
  applyStartupSnapshot,
  currentPets,
  dropPrivatePets,
  setSnapshotPets,
  subscribeStartupSnapshot,
  useStartupSnapshot,
} from './startupSnapshot';

beforeEach(() => resetStores());

describe('start-up snapshot store', () => {
  it.each([
    ['a ready snapshot makes it boot-ready', [snapshot({ ready: true })], true, true],
    ['a not-ready snapshot before readiness is stored', [snapshot({ ready: false })], false, false],
    ['a later not-ready snapshot never undoes readiness', [snapshot({ ready: true }), snapshot({ ready: false })], true, true],
    ['a later ready snapshot replaces the stored one', [snapshot({ ready: true }), snapshot({ ready: true, petListOk: true })], true, true],
  ])('%s', (_name, snapshots, bootReady, storedReady) => {
    for (const s of snapshots) applyStartupSnapshot(s);
    expect(useStartupSnapshot.getState().bootReady).toBe(bootReady);
    expect(useStartupSnapshot.getState().snapshot?.ready).toBe(storedReady);
  });

  it('setSnapshotPets keeps bootReady and sets petListOk by the list', () => {
    applyStartupSnapshot(snapshot());
    setSnapshotPets([pet('a')]);
    expect(useStartupSnapshot.getState()).toMatchObject({ bootReady: true, snapshot: { petListOk: true } });
    setSnapshotPets([]);
    expect(useStartupSnapshot.getState().snapshot?.petListOk).toBe(false);
  });

  it('dropPrivatePets keeps only the pets that are not private', () => {
    setSnapshotPets([pet('a', { isPrivate: true }), pet('b'), pet('c', { isPrivate: true })]);
    dropPrivatePets();
    expect(currentPets().map((p) => p.id)).toEqual(['b']);
    expect(useStartupSnapshot.getState().bootReady).toBe(false);
  });

  it('outside the shell it is boot-ready at once with the empty snapshot', async () => {
    await subscribeStartupSnapshot();
    expect(useStartupSnapshot.getState()).toEqual({
      bootReady: true,
      snapshot: { ready: false, pets: [], sessionStatus: 'signedOut', petListOk: false, petListError: null, creditsPrefetched: false, networkTasks: [] },
    });
  });

  it('inside the shell a second subscription is a no-op until the first ends', async () => {
    const ipc = installFakeIpc({ get_pet_library_snapshot: () => snapshot(), client_pet_trace_log: () => null });
    const end = await subscribeStartupSnapshot();
    await subscribeStartupSnapshot();
    expect(ipc.listenerCount('startup-ready')).toBe(1);
    end();
    expect(ipc.listenerCount('startup-ready')).toBe(0);
    await subscribeStartupSnapshot();
    expect(ipc.listenerCount('startup-ready')).toBe(1);
  });

  it('traces every applied snapshot', async () => {
    const ipc = installFakeIpc({ client_pet_trace_log: () => null });
    applyStartupSnapshot(snapshot({ pets: [pet('a'), pet('b')] }));
    const line = String(ipc.calls[0].args.line);
    expect(line).toMatch(/^\[quillow\] boot \{"event":"startup-store apply","ready":true,"count":2,"ts":\d+\}$/);
  });
});

describe('choosing a start-up pet', () => {
  const installed = (id: string) => ({ petId: id, name: id, thumbnail: '', createdAtMs: 1, assetsBaseUrl: null });
  it.each([
    ['nothing at all', [], [], null],
    ['the first public pet of the list', [], [pet('p1', { isPrivate: true }), pet('p2')], 'p2'],
    ['the first pet when none is public', [], [pet('p1', { isPrivate: true })], 'p1'],
    ['an installed built-in pet counts as public', [installed('x'), installed('1295a0a9-2c60-4d57-96c7-17fb50c6a427')], [], '1295a0a9-2c60-4d57-96c7-17fb50c6a427'],
    ['an installed pet with a public list entry comes first', [installed('p2')], [pet('p1'), pet('p2')], 'p2'],
  ])('%s', (_name, inst, listed, expected) => {
    expect(choosePetId(inst, listed)).toBe(expected);
  });
});
