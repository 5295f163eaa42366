import { QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ActionState, CatalogAction, PetLibraryEntry } from '../native/types';
import type { BasicsLearning } from '../pets/basicsLearning';
import { BASIC_ACTION_KEYS, type LibraryPet } from '../pets/petsModel';
import { listenActionStates, upsertActionState } from '../stores/actionStates';
import { AccountCreditsProvider } from '../account/credits';
import { getQueryClient } from '../app/queryClient';
import { ControlPanelPetsProvider } from '../pets/ControlPanelPets';
import { setSelectedClip, useControlPanelSession } from '../stores/controlPanelSession';
import { useLocalClips } from '../stores/localClips';
import { useAccountStore } from '../stores/account';
import { useCatalogActions } from '../stores/catalogActions';
import { usePreferencesStore } from '../stores/preferences';
import { useStartupSnapshot } from '../stores/startupSnapshot';
import { installFakeIpc, type Handler } from '../testing/fakeIpc';
import { preferences, snapshot } from '../testing/fixtures';
import { resetStores } from '../testing/resetStores';
import { settle } from '../testing/settle';
import { ActionsTab } from './ActionsTab';
import { actionGroups, actionLabel, isExtendedLocked, posesNeeded, requiredPoses, teachAvailability } from './actionsModel';
import { resolveSelection, focusToken } from './actionSelection';
import { keyRowView } from './keyRowView';
import { ringDashOffset } from './ProgressRing';
import { TeachPanel, type TeachPanelProps } from './TeachPanel';
import type { TeachController } from './teach/teachController';

const PET = '11111111-2222-4333-8444-555555555555';

function state(actionKey: string, extra: Partial<ActionState> = {}): ActionState {
  return { petId: PET, actionKey, pipeline: [], ...extra };
}

function learningRun(steps: Record<string, BasicsLearning['steps'][number]['step']>, phase: BasicsLearning['phase'] = 'running'): BasicsLearning {
  return {
    phase,
    done: 0,
    total: Object.keys(steps).length,
    steps: Object.entries(steps).map(([clipKey, step]) => ({ clipKey, step })),
    finished: false,
    error: null,
    batchId: 'b1',
    queueClipKeys: Object.keys(steps),
    currentClipKey: null,
    missingVideoKeys: [],
    sitMissingFromBatch: false,
    autoMode: true,
  };
}

beforeEach(() => resetStores());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('row of a key', () => {
  const NOW = 1_000_000;
  it.each([
    ['a pending key without a busy state is being checked', { pendingKey: 'tease' }, 'waiting', 'Checking existing action…', null],
    ['an installed clip without a state is learned', { installed: true }, 'ready', 'Learned', null],
    ['a failed attempt wins over an installed clip', { installed: true, state: state('tease', { phase: 'failed', error: 'No.' }) }, 'failed', "Didn't get it", null],
    ['a generation wins over an installed clip', { installed: true, state: state('tease', { phase: 'generating', percent: 30, phaseStartedAtMs: NOW - 10_000 }) }, 'progress', 'Learning', 30],
    ['200 s into a generation the curve gives 55', { state: state('tease', { phase: 'generating', percent: 0, phaseStartedAtMs: NOW - 200_000 }) }, 'progress', 'Learning', 55],
    ['the basics run learning the key shows its step', { learning: learningRun({ tease: 'learning' }) }, 'idle', 'Learning', null],
    ['the basics run waiting on the key shows Preparing', { learning: learningRun({ tease: 'waiting' }) }, 'waiting', 'Preparing…', null],
    ['a key the run has done falls back to its state', { learning: learningRun({ tease: 'done' }) }, 'idle', 'Not learned yet', null],
    ['a stopped run shows no step', { learning: learningRun({ tease: 'learning' }, 'failed') }, 'idle', 'Not learned yet', null],
  ] as const)('%s', (_name, given, kind, label, percent) => {
    const view = keyRowView({ key: 'tease', state: undefined, now: NOW, pendingKey: null, installed: false, learning: null, ...given });
    expect({ kind: view.kind, label: view.label, percent: view.percent }).toEqual({ kind, label, percent });
  });

  it('a step of the basics run counts as busy only while learning or practicing', () => {
    const busy = (step: 'waiting' | 'learning' | 'practicing') =>
      keyRowView({ key: 'tease', state: undefined, now: 0, pendingKey: null, installed: false, learning: learningRun({ tease: step }) }).busy;
    expect([busy('waiting'), busy('learning'), busy('practicing')]).toEqual([false, true, true]);
  });
});

describe('selection', () => {
  const keys = ['sit_idle', 'tease', 'wave_paw'];
  const focus = { clipKey: 'wave_paw', nonce: '7' };
  it.each([
    ['a new focus request in the list wins', 'tease', focus, [], 'wave_paw', true],
    ['an applied focus request leaves the chosen row', 'tease', focus, [focusToken('p', focus)], 'tease', false],
    ['a new nonce applies again', 'tease', { clipKey: 'wave_paw', nonce: '8' }, [focusToken('p', focus)], 'wave_paw', true],
    ['a focus request for an unknown key is ignored', 'tease', { clipKey: 'jump', nonce: '1' }, [], 'tease', false],
    ['a remembered key no longer listed gives the first', 'gone', null, [], 'sit_idle', false],
    ['nothing remembered gives the first', null, null, [], 'sit_idle', false],
  ] as const)('%s', (_name, current, request, applied, key, fromFocus) => {
    const result = resolveSelection({ keys, current, focus: request, petKey: 'p', applied: new Set(applied) });
    expect(result.key).toBe(key);
    expect(result.appliedFocus !== null).toBe(fromFocus);
  });

  it('a focus request is applied once per pet', () => {
    const applied = new Set([focusToken('p', focus)]);
    expect(resolveSelection({ keys, current: 'tease', focus, petKey: 'q', applied }).key).toBe('wave_paw');
  });

  it('an empty list selects nothing', () => {
    expect(resolveSelection({ keys: [], current: 'tease', focus, petKey: 'p', applied: new Set() }).key).toBeNull();
  });
});

describe('groups, labels and rules', () => {
  it('the extended group holds catalog keys, then installed and stored custom keys, each once', () => {
    const groups = actionGroups({
      catalogKeys: ['wave_paw', 'big_yawn'],
      installedKeys: ['sit_idle', 'zoomies', 'wave_paw', 'Bad Key'],
      stateKeys: ['zoomies', 'spin', 'tease'],
    });
    expect(groups.map((group) => group.id)).toEqual(['basic', 'extended']);
    expect(groups[0].keys).toEqual([...BASIC_ACTION_KEYS]);
    expect(groups[1].keys).toEqual(['wave_paw', 'big_yawn', 'zoomies', 'spin']);
    expect(actionGroups({ catalogKeys: [], installedKeys: ['sit_idle'], stateKeys: ['tease'] }).map((g) => g.id)).toEqual(['basic']);
  });

  it.each([
    ['a built-in catalog title', 'wave_paw', [{ key: 'wave_paw', labels: { en: 'Hello' } }], 'en', 'Wave a paw'],
    ['the catalog label in Chinese', 'spin', [{ key: 'spin', labels: { en: 'Spin', zh: '转圈' } }], 'zh', '转圈'],
    ['the catalog label in English', 'spin', [{ key: 'spin', labels: { en: 'Spin', zh: '转圈' } }], 'de', 'Spin'],
    ['a built-in action', 'sit_idle', [], 'en', 'Sit'],
    ['a key of its own', 'zoomie_time', [], 'en', 'zoomie time'],
  ] as const)('a label from %s', (_name, key, catalog, language, label) => {
    expect(actionLabel(key, catalog as unknown as CatalogAction[], language)).toBe(label);
  });

  const privateEntry = { id: PET, isPrivate: true, actions: [{ actionKey: 'lick_paw', rawVideoUrl: ' https://x/v.mp4 ' }], poses: [] } as unknown as PetLibraryEntry;
  const publicEntry = { ...privateEntry, isPrivate: false, actions: [] } as PetLibraryEntry;
  it.each([
    ['a built-in key with a listed video', 'lick_paw', {}, { ...publicEntry, actions: privateEntry.actions }, false, { allowed: true, hasRawSource: true }],
    ['a built-in key of a public pet without a source', 'tease', {}, publicEntry, true, { allowed: false, hasRawSource: false }],
    ['a built-in key of the signed-in owner', 'tease', {}, privateEntry, true, { allowed: true, hasRawSource: false }],
    ['a built-in key with a saved task', 'tease', { state: state('tease', { taskId: 't1' }) }, publicEntry, false, { allowed: true, hasRawSource: true }],
    ['a catalog key of the signed-in owner', 'wave_paw', {}, privateEntry, true, { allowed: true, hasRawSource: false }],
    ['a catalog key signed out', 'wave_paw', {}, privateEntry, false, { allowed: false, hasRawSource: false }],
    ['a custom key with a cached source', 'spin', { sources: [{ clipKey: 'spin', rawPath: '/s.mp4' }] }, publicEntry, false, { allowed: true, hasRawSource: true }],
    ['an installed custom key', 'spin', { installed: true }, publicEntry, false, { allowed: true, hasRawSource: true }],
  ] as const)('teaching %s', (_name, key, extra, entry, signedIn, expected) => {
    const input = { key, state: undefined, sources: [], entry, signedIn, catalogKeys: ['wave_paw'], installed: false, ...extra };
    expect(teachAvailability(input)).toEqual(expected);
  });

  it.each([
    ['sleep_loop without a sleep pose', 'sleep_loop', null, ['sit_straight'], true],
    ['sleep_loop with its pose', 'sleep_loop', null, ['sleep'], false],
    ['typing sits straight', 'typing', null, ['stand'], true],
    ['a reference video needs its identity pose', 'spin', { generation: { mode: 'reference_video', identityReference: 'stand', firstFramePose: 'sleep' } }, ['stand'], false],
    ['an uncounted pose is never needed', 'spin', { generation: { firstFramePose: 'jump', lastFramePose: 'roll' } }, [], false],
  ] as const)('poses: %s', (_name, key, definition, poses, needed) => {
    const entry = { isPrivate: true } as PetLibraryEntry;
    const availability = { allowed: true, hasRawSource: false };
    expect(posesNeeded(key, definition as CatalogAction | null, availability, entry, poses)).toBe(needed);
  });

  it('no poses are needed with a raw source or for a public pet', () => {
    expect(requiredPoses('sleep_loop', null)).toEqual(['sleep', 'sleep']);
    expect(posesNeeded('sleep_loop', null, { allowed: true, hasRawSource: true }, { isPrivate: true } as PetLibraryEntry, [])).toBe(false);
    expect(posesNeeded('sleep_loop', null, { allowed: true, hasRawSource: false }, { isPrivate: false } as PetLibraryEntry, [])).toBe(false);
  });

  it('custom keys stay locked until all ten basics are installed', () => {
    const allButTyping = BASIC_ACTION_KEYS.filter((key) => key !== 'typing');
    expect(isExtendedLocked('wave_paw', allButTyping)).toBe(true);
    expect(isExtendedLocked('wave_paw', [...BASIC_ACTION_KEYS])).toBe(false);
    expect(isExtendedLocked('typing', [])).toBe(false);
  });

  it('the ring fills by its rounded, clamped percent', () => {
    const circumference = 2 * Math.PI * 40.5;
    expect(ringDashOffset(0)).toBeCloseTo(circumference);
    expect(ringDashOffset(49.6)).toBeCloseTo(circumference / 2);
    expect(ringDashOffset(140)).toBeCloseTo(0);
  });
});

describe('teach panel', () => {
  function controller(extra: Partial<TeachController> = {}): TeachController {
    return {
      teach: vi.fn(async () => {}),
      cancel: vi.fn(async () => {}),
      teachPending: null,
      paymentRequired: null,
      resetPaymentHint: () => {},
      reconcilePaymentHintFromBalance: () => {},
      error: null,
      reload: async () => {},
      ...extra,
    };
  }

  const entry = { id: PET, name: 'Mochi', species: 'cat', isPrivate: true, playable: true, createdAtMs: 1, actions: [], actionIds: [], poses: [] } as PetLibraryEntry;
  const pet: LibraryPet = { id: PET, name: 'Mochi', species: 'cat', breed: null, sex: null, playable: true, local: null, listEntry: entry };

  function panel(extra: Partial<TeachPanelProps>) {
    const props: TeachPanelProps = {
      petId: PET,
      pet,
      actionKey: 'tease',
      label: 'Tease',
      catalog: [],
      clips: [],
      sources: [],
      installedKeys: [],
      learning: null,
      teach: controller(),
      signedIn: true,
      balance: null,
      active: true,
      onTeach: vi.fn(),
      ...extra,
    };
    render(<TeachPanel {...props} />);
    return props;
  }

  it('a private pet without poses offers Generate Poses for sleep_loop instead of Teach', () => {
    panel({ actionKey: 'sleep_loop' });
    expect(screen.getByRole('button', { name: 'Generate Poses' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Teach' })).toBeNull();
  });

  it('a catalog action of 12 treats with a balance of 5 warns and offers no Teach', () => {
    const catalog = [{ key: 'wave_paw', credits: 12, generation: {} }] as CatalogAction[];
    panel({ actionKey: 'wave_paw', catalog, balance: 5, installedKeys: [...BASIC_ACTION_KEYS], pet: { ...pet, listEntry: { ...entry, poses: [] } } });
    const line = document.querySelector('.actions-credits')!;
    expect(line.className).toContain('is-warning');
    expect(line.textContent).toBe('Remaining Treats: 5\nRequired Treats: 12.');
    expect(screen.queryByRole('button', { name: 'Teach' })).toBeNull();
  });

  it('an extended action while typing is not installed shows a disabled Teach and the wait hint', () => {
    const catalog = [{ key: 'wave_paw', credits: 3, generation: {} }] as CatalogAction[];
    panel({ actionKey: 'wave_paw', catalog, installedKeys: BASIC_ACTION_KEYS.filter((key) => key !== 'typing') });
    expect((screen.getByRole('button', { name: 'Teach' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Wait until Basics finish generating before teaching Premium actions.')).toBeTruthy();
    expect(screen.getByText('Uses 3 Treats')).toBeTruthy();
  });

  it('a failed action offers Teach again, which teaches', () => {
    upsertActionState(state('tease', { phase: 'failed', error: 'The service said no.' }));
    const props = panel({ pet: { ...pet, listEntry: { ...entry, poses: [{ poseKey: 'sit_straight' }] } } });
    expect(screen.getByRole('alert').textContent).toBe('The service said no.');
    screen.getByRole('button', { name: 'Teach again' }).click();
    expect(props.onTeach).toHaveBeenCalledTimes(1);
  });

  it('a payment hint of {0, 0} reads "Not enough treats." in place of Teach', () => {
    panel({ teach: controller({ paymentRequired: { requiredCredits: 0, balance: 0 } }), pet: { ...pet, listEntry: { ...entry, poses: [{ poseKey: 'sit_straight' }] } } });
    expect(screen.getByText('Not enough treats.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Teach' })).toBeNull();
  });

  it('signed out, a pet it does not own asks for the owner’s sign-in', () => {
    panel({ signedIn: false });
    expect(screen.getByText('Sign in to the pet owner’s account to generate this action.')).toBeTruthy();
  });

  // Once the start has gone out its treats are spent: the cancel says they are not returned before it stops.
  it.each([
    ['user_queued', true, false],
    ['starting', true, true],
    ['queued', true, true],
    ['generating', true, true],
    ['downloading', false, false],
    ['processing', false, false],
    ['process_queued', false, false],
  ] as const)('an attempt %s can be cancelled by anyone: %s, after the note on spent treats: %s', async (phase, offered, confirmed) => {
    upsertActionState(state('tease', { phase, attemptId: 'a1' }));
    const teach = controller();
    panel({ teach, signedIn: false });
    const button = screen.queryByRole('button', { name: 'Cancel' });
    expect(!!button).toBe(offered);
    if (!button) return;
    await act(async () => button.click());
    const note = screen.queryByText('The treats already spent on this action are not returned.');
    expect(!!note).toBe(confirmed);
    if (confirmed) {
      expect(teach.cancel).not.toHaveBeenCalled();
      await act(async () => screen.getByRole('button', { name: 'Keep learning' }).click());
      expect(teach.cancel).not.toHaveBeenCalled();
      await act(async () => screen.getByRole('button', { name: 'Cancel' }).click());
      await act(async () => screen.getByRole('button', { name: 'Stop learning' }).click());
    }
    expect(teach.cancel).toHaveBeenCalledTimes(1);
    expect(teach.cancel).toHaveBeenCalledWith('tease');
  });

  it('the owner refused a key because the catalog did not load is told so, with a way to try again', () => {
    const catalog = [{ key: 'chase_tail', credits: 3, generation: {} }] as CatalogAction[];
    const onRetryCatalog = vi.fn();
    panel({ actionKey: 'chase_tail', catalog, teachableCatalogKeys: [], catalogError: 'Could not load extended actions from the server. (HTTP 500)', onRetryCatalog });
    expect(screen.queryByText('Only this pet’s owner can generate new action videos.')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('This pet’s actions couldn’t be loaded from the server, so this one can’t be taught right now.');
    screen.getByRole('button', { name: 'Try again' }).click();
    expect(onRetryCatalog).toHaveBeenCalledTimes(1);
  });

  it('a key of the species catalog that the pet’s own catalog lacks is never offered', () => {
    const catalog = [{ key: 'chase_tail', credits: 3, generation: {} }] as CatalogAction[];
    const posed = { ...pet, listEntry: { ...entry, poses: [{ poseKey: 'sit_straight' }] } } as LibraryPet;
    const own = { actionKey: 'chase_tail', catalog, installedKeys: [...BASIC_ACTION_KEYS], pet: posed };
    panel({ ...own, teachableCatalogKeys: [] });
    expect(screen.queryByRole('button', { name: 'Teach' })).toBeNull();
    cleanup();
    panel({ ...own, teachableCatalogKeys: ['chase_tail'] });
    expect(screen.getByRole('button', { name: 'Teach' })).toBeTruthy();
  });

  it('a generating action’s ring advances every 500 ms on the curve without events', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(1_000_000);
    upsertActionState(state('tease', { phase: 'generating', percent: 0, phaseStartedAtMs: 1_000_000 - 239_000, attemptId: 'a1' }));
    panel({});
    const ring = screen.getByRole('progressbar', { name: 'Learning' });
    expect(ring.getAttribute('aria-valuenow')).toBe('65');
    await act(async () => {
      vi.advanceTimersByTime(30_000);
    });
    // 269 s: between 240 s (65) and 300 s (74).
    expect(ring.getAttribute('aria-valuenow')).toBe('69');
  });
});

describe('actions tab', () => {
  const PET_ENTRY = { id: PET, name: 'Mochi', species: 'cat', isPrivate: false, playable: true, createdAtMs: 1, actions: [], actionIds: [], poses: [], publicPack: 'free' } as PetLibraryEntry;

  async function mountTab(
    focusClip: { clipKey: string; nonce: string } | null = null,
    listEntry: PetLibraryEntry = PET_ENTRY,
    handlers: Record<string, Handler> = {},
  ) {
    const record = { ...preferences({ activePetId: PET }) };
    usePreferencesStore.setState({ prefs: record, loading: false });
    useStartupSnapshot.setState({ snapshot: snapshot({ pets: [listEntry], ready: true }), bootReady: true });
    useLocalClips.setState({
      installed: [{ petId: PET, name: 'Mochi', thumbnail: '', avatarUrl: null, createdAtMs: 1, assetsBaseUrl: null, species: 'cat' }],
      installedReady: true,
      clipsByPet: { [PET]: [{ clipKey: 'sit_idle', fps: 8, width: 64, height: 64, updatedAtMs: 1, frames: [] }] },
      clipsReadyByPet: { [PET]: true },
    });
    const fake = installFakeIpc({
      list_action_states: () => [state('scratch', { phase: 'failed', error: 'No video.' })],
      list_local_action_clips: () => useLocalClips.getState().clipsByPet[PET],
      list_local_action_sources: () => [],
      patch_preferences: () => null,
      ...handlers,
    });
    const view = render(
      <QueryClientProvider client={getQueryClient()}>
        <AccountCreditsProvider>
          <ControlPanelPetsProvider prefs={record}>
            <ActionsTab prefs={record} update={() => {}} active focusClip={focusClip} />
          </ControlPanelPetsProvider>
        </AccountCreditsProvider>
      </QueryClientProvider>,
    );
    await settle();
    return Object.assign(view, { fake });
  }

  const row = (key: string) => document.querySelector<HTMLButtonElement>(`.actions-row[data-action-key="${key}"]`)!;

  it('lists the ten basic rows with their status and remembers a chosen row for the pet', async () => {
    await mountTab();
    expect(document.querySelectorAll('.actions-row')).toHaveLength(10);
    expect(row('sit_idle').getAttribute('aria-current')).toBe('true');
    expect(row('sit_idle').className).toContain('is-learned');
    expect(row('scratch').textContent).toBe("ScratchDidn't get itNo video.");
    expect(row('scratch').className).toContain('is-failed');
    fireEvent.click(row('scratch'));
    expect(useControlPanelSession.getState().selectedClips[PET]).toBe('scratch');
    expect(row('scratch').getAttribute('aria-current')).toBe('true');
    // A public pet's basic action without a source cannot be taught: the error, no button.
    expect(screen.getByRole('alert').textContent).toBe('No video.');
    expect(screen.queryByRole('button', { name: 'Teach again' })).toBeNull();
  });

  it('a clip deleted elsewhere turns its row back to Not learned yet with Teach, and a later teach shows its phase', async () => {
    const listed = { ...PET_ENTRY, actions: [{ actionKey: 'sit_idle', rawVideoUrl: 'https://x/sit.mp4' }] } as unknown as PetLibraryEntry;
    const { fake } = await mountTab(null, listed);
    upsertActionState(state('sit_idle', { phase: 'ready', playablePath: '/pets/sit_idle' }));
    listenActionStates();
    await settle();
    expect(row('sit_idle').textContent).toBe('SitLearned');
    // The command removed the files before it told every window of the idle state.
    fake.handlers.list_local_action_clips = () => [];
    fake.emit('action-state-changed', state('sit_idle', { phase: 'idle' }));
    await settle();
    expect(row('sit_idle').textContent).toBe('SitNot learned yet');
    expect(row('sit_idle').className).not.toContain('is-learned');
    expect(screen.getByRole('button', { name: 'Teach' })).toBeTruthy();
    fake.emit('action-state-changed', state('sit_idle', { phase: 'queued', attemptId: 'a2', taskId: 't2' }));
    await settle();
    expect(row('sit_idle').textContent).toBe('SitQueued');
    expect(row('sit_idle').className).not.toContain('is-learned');
  });

  it('the owner of a private pet whose catalog answers 500 is told the catalog failed, and Try again asks again', async () => {
    useAccountStore.setState({ state: { status: 'signedIn', user: { id: 'u1', role: 'member' } } as never });
    useCatalogActions.setState({ bySpecies: { cat: [{ key: 'wave_paw', credits: 3, generation: {} } as CatalogAction] } });
    setSelectedClip(PET, 'wave_paw');
    const failing = () => {
      throw { kind: 'http', status: 500 };
    };
    const { fake } = await mountTab(null, { ...PET_ENTRY, isPrivate: true, publicPack: undefined } as PetLibraryEntry, { fetch_catalog_actions: failing });
    expect(row('wave_paw').getAttribute('aria-current')).toBe('true');
    expect(screen.queryByText('Only this pet’s owner can generate new action videos.')).toBeNull();
    const told = screen.getAllByRole('alert').map((alert) => alert.textContent);
    expect(told).toContain('This pet’s actions couldn’t be loaded from the server, so this one can’t be taught right now.');
    const asked = fake.commandsCalled().filter((c) => c === 'fetch_catalog_actions').length;
    const retry = document.querySelector('.actions-teach')!.querySelector('button')!;
    expect(retry.textContent).toBe('Try again');
    fireEvent.click(retry);
    await settle();
    expect(fake.commandsCalled().filter((c) => c === 'fetch_catalog_actions')).toHaveLength(asked + 1);
  });

  it('opens on the remembered row, and a focus request wins once', async () => {
    setSelectedClip(PET, 'tease');
    const view = await mountTab();
    expect(row('tease').getAttribute('aria-current')).toBe('true');
    view.unmount();
    await mountTab({ clipKey: 'lick_paw', nonce: '3' });
    expect(row('lick_paw').getAttribute('aria-current')).toBe('true');
    expect(useControlPanelSession.getState().selectedClips[PET]).toBe('lick_paw');
  });
});
