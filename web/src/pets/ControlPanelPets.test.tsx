import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InstalledPet, PetLibraryEntry, Preferences } from '../native/types';
import { useAccountStore } from '../stores/account';
import { useLocalClips } from '../stores/localClips';
import { usePreferencesStore } from '../stores/preferences';
import { stampDataRefresh } from '../stores/refreshStamp';
import { useStartupSnapshot } from '../stores/startupSnapshot';
import { useStartupState } from '../stores/startupState';
import { deferred, installFakeIpc, type FakeIpc, type Handler } from '../testing/fakeIpc';
import { pet, preferences, snapshot } from '../testing/fixtures';
import { resetStores } from '../testing/resetStores';
import { settle } from '../testing/settle';
import { useBasicsLearning, type BasicsLearning } from './basicsLearning';
import { ControlPanelPetsProvider, useControlPanelPets, type ControlPanelPetsValue } from './ControlPanelPets';
import { PetsTab } from './PetsTab';

const PUBLIC = '00000000-0000-4000-8000-000000000001';
const PRIVATE_A = '00000000-0000-4000-8000-00000000000a';
const PRIVATE_B = '00000000-0000-4000-8000-00000000000b';

let ipc: FakeIpc;
let model: ControlPanelPetsValue;

function Probe() {
  model = useControlPanelPets();
  return null;
}

function installed(petId: string, overrides: Partial<InstalledPet> = {}): InstalledPet {
  return { petId, name: 'Momo', thumbnail: '', avatarUrl: null, createdAtMs: 1, assetsBaseUrl: null, species: 'cat', ...overrides };
}

function signIn(id: string | null): void {
  useAccountStore.setState({
    state: id ? { status: 'signedIn', user: { id, name: id, email: `${id}@example.test`, image: null, role: null } } : { status: 'signedOut' },
  });
}

function mount({
  entries = [pet(PUBLIC, { publicPack: 'free' })],
  local = [],
  handlers = {},
  tab = false,
  bootReady = true,
}: { entries?: PetLibraryEntry[]; local?: InstalledPet[]; handlers?: Record<string, Handler>; tab?: boolean; bootReady?: boolean } = {}) {
  useStartupSnapshot.setState({ snapshot: snapshot({ pets: entries, ready: true }), bootReady });
  useLocalClips.setState({ installed: local, installedReady: true });
  const record: Preferences = preferences({ activePetId: PUBLIC });
  usePreferencesStore.setState({ prefs: record, loading: false });
  ipc = installFakeIpc({
    refresh_pet_library: () => entries,
    list_installed_pets: () => local,
    get_account_credits: () => ({ uiVisible: false }),
    check_app_update_background: () => null,
    sync_private_playables: () => ({ replaced: [] }),
    list_local_action_clips: () => [],
    list_action_states: () => [],
    list_local_action_sources: () => [],
    fetch_species_catalogs: () => ({}),
    fetch_catalog_actions: () => ({ petId: PUBLIC, accountGeneration: 1, actions: [], fetchedAtMs: 1 }),
    read_catalog_actions_cache: () => null,
    select_pet: () => ({ petId: PUBLIC, selectionRevision: 1 }),
    get_preferences: () => record,
    patch_preferences: () => record,
    ...handlers,
  });
  render(
    <ControlPanelPetsProvider prefs={record}>
      <Probe />
      {tab ? <PetsTab prefs={record} update={() => {}} onOpenActionsTab={() => {}} /> : null}
    </ControlPanelPetsProvider>,
  );
}

function refreshes(): number {
  return ipc.commandsCalled().filter((c) => c === 'refresh_pet_library').length;
}

beforeEach(() => {
  resetStores();
  localStorage.clear();
});
afterEach(() => cleanup());

describe('pets model refreshes', () => {
  it('the control panel gaining focus refreshes once the data is a day old', async () => {
    mount();
    await settle();
    const before = refreshes();
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await settle();
    });
    expect(refreshes()).toBe(before + 1);
    // The refresh stamped the time: the next focus finds nothing due.
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await settle();
    });
    expect(refreshes()).toBe(before + 1);
  });

  it('focus refreshes only when the stamp is 24 hours old, and not while a refresh is under way', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      const start = new Date('2026-03-01T08:00:00Z').getTime();
      vi.setSystemTime(start);
      stampDataRefresh(start);
      const held = deferred<PetLibraryEntry[]>();
      mount({ handlers: { refresh_pet_library: () => held.promise } });
      await settle();
      const focus = async () => {
        await act(async () => {
          window.dispatchEvent(new Event('focus'));
          await settle();
        });
      };
      vi.setSystemTime(start + 86_400_000 - 1);
      await focus();
      expect(refreshes()).toBe(0);
      vi.setSystemTime(start + 86_400_000);
      await focus();
      expect(refreshes()).toBe(1);
      await focus();
      expect(refreshes()).toBe(1);
      held.resolve([pet(PUBLIC)]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('at first use the signed-in account gets its lists, unless the start-up runner loaded them', async () => {
    signIn('u1');
    mount();
    await settle();
    expect(refreshes()).toBe(1);
    cleanup();
    resetStores();
    signIn('u1');
    useStartupState.setState({ managed: true, status: 'ready', accountId: 'u1' });
    mount();
    await settle();
    expect(refreshes()).toBe(0);
  });

  it('another account drops the private pets at once and overtakes the pet list still on its way', async () => {
    const first = deferred<PetLibraryEntry[]>();
    const entries = [pet(PUBLIC, { publicPack: 'free' }), pet(PRIVATE_A, { isPrivate: true })];
    let calls = 0;
    signIn('a');
    mount({
      entries,
      bootReady: false,
      handlers: {
        refresh_pet_library: () => {
          calls += 1;
          return calls === 1 ? first.promise : [pet(PUBLIC, { publicPack: 'free' }), pet(PRIVATE_B, { isPrivate: true })];
        },
      },
    });
    await settle();
    await act(async () => {
      void model.refresh();
      await settle();
    });
    expect(calls).toBe(1);
    await act(async () => {
      signIn('b');
      await settle();
    });
    expect(model.refreshing).toBe(true);
    expect(model.pets.map((p) => p.id)).toEqual([PUBLIC]);
    // A's answer comes after the change: it counts as overtaken and changes nothing.
    await act(async () => {
      first.resolve(entries);
      await settle();
    });
    expect(model.pets.map((p) => p.id)).toEqual([PUBLIC]);
    // Once boot is complete, B's lists come.
    await act(async () => {
      useStartupSnapshot.setState({ bootReady: true });
      await settle();
    });
    expect(calls).toBe(2);
    expect(model.pets.map((p) => p.id).sort()).toEqual([PUBLIC, PRIVATE_B].sort());
    expect(model.refreshing).toBe(false);
  });

  it.each([
    ['nothing came', { kind: 'network' }, [PUBLIC]],
    [
      "only the account's own list came",
      { kind: 'http', status: 503, pets: [pet(PUBLIC, { publicPack: 'free' }), pet(PRIVATE_A, { isPrivate: true, name: 'Own' })] },
      [PUBLIC, PRIVATE_A],
    ],
  ])('a refresh whose packs did not come says so and keeps the cards: %s', async (_name, failure, ids) => {
    mount({ tab: true, handlers: { refresh_pet_library: () => Promise.reject(failure) } });
    await settle();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
      await settle();
    });
    expect(screen.getByText("Couldn't refresh, showing the last list")).toBeTruthy();
    expect(model.pets.map((p) => p.id).sort()).toEqual([...ids].sort());
    expect(within(screen.getByRole('group', { name: 'My pets' })).getAllByRole('button')).toHaveLength(ids.length);
  });
});

describe('pets model members', () => {
  it('offers the library entries and a pet\'s entry', async () => {
    const listed = pet(PUBLIC, { publicPack: 'free' });
    mount({ entries: [listed], local: [installed(PRIVATE_A)] });
    await settle();
    expect(model.listEntries).toEqual([listed]);
    const byId = Object.fromEntries(model.pets.map((p) => [p.id, p]));
    expect(model.listEntryFor(byId[PUBLIC])).toEqual(listed);
    expect(model.listEntryFor(byId[PRIVATE_A])).toBeNull();
  });

  it('a stopped basics run counts the clips that arrive later', async () => {
    const record: BasicsLearning = {
      phase: 'failed',
      done: 0,
      total: 2,
      steps: [
        { clipKey: 'sit_idle', step: 'waiting' },
        { clipKey: 'tease', step: 'waiting' },
      ],
      finished: false,
      error: 'x',
      batchId: 'b',
      queueClipKeys: ['sit_idle', 'tease'],
      currentClipKey: null,
      missingVideoKeys: [],
      sitMissingFromBatch: false,
      autoMode: false,
    };
    useBasicsLearning.setState({ learning: { [PRIVATE_A]: record } });
    mount({ local: [installed(PRIVATE_A)] });
    await settle();
    await act(async () => {
      useLocalClips.setState({ clipsByPet: { [PRIVATE_A]: [{ clipKey: 'sit' } as never] } });
      await settle();
    });
    const learning = useBasicsLearning.getState().learning[PRIVATE_A];
    expect(learning.done).toBe(1);
    expect(learning.steps[0].step).toBe('done');
  });

  it('a card whose image failed loads it again when the network comes back', async () => {
    mount({ tab: true, entries: [pet(PUBLIC, { publicPack: 'free', avatarUrl: 'https://cdn.example.test/a.png' })] });
    await settle();
    const card = () => within(screen.getByRole('group', { name: 'My pets' })).getAllByRole('button')[0];
    fireEvent.error(card().querySelector('img')!);
    expect(card().querySelector('img')).toBeNull();
    expect(within(card()).getByRole('img').textContent).toBe('P');
    await act(async () => {
      window.dispatchEvent(new Event('online'));
      await settle();
    });
    expect(card().querySelector('img')?.getAttribute('src')).toBe('https://cdn.example.test/a.png');
  });
});
