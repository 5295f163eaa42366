import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import nativeCurve from '../../../tests/action_lifecycle/generation_curve.json';
import type { ActionState, LocalActionClip } from '../native/types';
import { deferred, flushPromises, installFakeIpc } from '../testing/fakeIpc';
import { resetStores } from '../testing/resetStores';
import {
  actionRowView,
  basicsStepForPhase,
  basicsStepLabel,
  generationProgressPercent,
  isBusyPhase,
} from './actionRowView';
import {
  ACTION_SETTLE_LIMIT_MS,
  ActionSettleTimeout,
  actionStateFor,
  listenActionStates,
  loadActionStates,
  subscribeActionStates,
  upsertActionState,
  useActionStates,
  waitForActionSettled,
} from './actionStates';
import {
  installedClipKeysFor,
  monotonicPercent,
  refreshClips,
  refreshClipsForPets,
  refreshSources,
  startLocalClipsStore,
  subscribeLocalClipProgress,
  useLocalClips,
  type ClipProgressEntry,
} from './localClips';

const P = '0b7f4a52-8f0e-4c1e-9d7a-3c2b1a0f9e8d';

function state(actionKey: string, phase: string, extra: Partial<ActionState> = {}): ActionState {
  return { petId: P, actionKey, phase, ...extra };
}

beforeEach(() => resetStores());
afterEach(() => vi.useRealTimers());

describe('generation progress curve', () => {
  // The native side's test checks its generation_percent against the same table.
  const nativeValues = nativeCurve as [number, number][];
  it.each(nativeValues)('%i ms gives %i', (elapsed, percent) => {
    expect(generationProgressPercent(elapsed)).toBe(percent);
  });

  it('never goes down as time passes', () => {
    let last = 0;
    for (let t = 0; t <= 700_000; t += 250) {
      const value = generationProgressPercent(t);
      expect(value).toBeGreaterThanOrEqual(last);
      last = value;
    }
  });
});

describe('action row view', () => {
  const now = 1_000_000;
  it.each<[string, ActionState | null, boolean, Partial<ReturnType<typeof actionRowView>>]>([
    ['no state', null, false, { phase: 'idle', kind: 'idle', label: 'Not learned yet', busy: false }],
    ['pending while idle', state('tease', 'idle'), true, { kind: 'waiting', label: 'Checking existing action…', busy: true }],
    ['pending while queued', state('tease', 'queued'), true, { kind: 'waiting', label: 'Queued', busy: true }],
    ['starting', state('tease', 'starting'), false, { kind: 'waiting', label: 'Submitting…', busy: true, percent: null }],
    [
      'generating with a higher reported percent',
      state('tease', 'generating', { percent: 30, phaseStartedAtMs: now - 10_000 }),
      false,
      { kind: 'progress', label: 'Learning', percent: 30 },
    ],
    ['generating 200 s', state('tease', 'generating', { percent: 0, phaseStartedAtMs: now - 200_000 }), false, { percent: 55 }],
    ['generating 100 s', state('tease', 'generating', { phaseStartedAtMs: now - 100_000 }), false, { percent: 17 }],
    ['generating 10 min', state('tease', 'generating', { percent: 0, phaseStartedAtMs: now - 600_000 }), false, { percent: 89 }],
    ['generating without a start time', state('tease', 'generating'), false, { percent: 0 }],
    ['downloading', state('tease', 'downloading', { percent: 84 }), false, { kind: 'progress', label: 'Practicing', percent: 84 }],
    ['processing without percent', state('tease', 'processing'), false, { kind: 'progress', percent: 0, busy: true }],
    ['user_queued', state('tease', 'user_queued'), false, { kind: 'waiting', label: 'Waiting for generation' }],
    ['process_queued', state('tease', 'process_queued'), false, { kind: 'waiting', label: 'Waiting for processing…' }],
    ['ready', state('tease', 'ready', { percent: 100 }), false, { kind: 'ready', label: 'Learned', percent: null, busy: false }],
    ['failed with its error', state('tease', 'failed', { error: 'No frames.' }), false, { kind: 'failed', label: "Didn't get it", error: 'No frames.' }],
    ['failed without error', state('tease', 'failed', { error: null }), false, { error: "Your pet couldn't learn this one." }],
    [
      'failed, a download with no answer',
      state('tease', 'failed', { error: 'Download failed: network error' }),
      false,
      { error: 'Download failed: network error. Check your connection and try again.' },
    ],
    ['failed, a refused download', state('tease', 'failed', { error: 'Download failed (HTTP 404).' }), false, { error: 'Download failed: HTTP 404' }],
    ['failed, a text of its own', state('tease', 'failed', { error: 'Download failed (HTTP 404). More' }), false, { error: 'Download failed (HTTP 404). More' }],
    ['an unknown phase', state('tease', 'resting'), false, { phase: 'resting', kind: 'idle', busy: false }],
    // Polls without an answer: the curve stands at the first of them; from the third the row says so.
    [
      'generating 200 s, polls failing since 100 s',
      state('tease', 'generating', { phaseStartedAtMs: now - 200_000, pollFailures: 2, pollFailingSinceMs: now - 100_000 }),
      false,
      { kind: 'progress', label: 'Learning', percent: 17 },
    ],
    [
      'generating, the third poll without an answer',
      state('tease', 'generating', { phaseStartedAtMs: now - 200_000, pollFailures: 3, pollFailingSinceMs: now - 100_000 }),
      false,
      { kind: 'progress', label: "The service isn't answering. Still trying…", percent: 17 },
    ],
    [
      'queued, polls without an answer',
      state('tease', 'queued', { pollFailures: 5, pollFailingSinceMs: now - 20_000 }),
      false,
      { kind: 'waiting', label: "The service isn't answering. Still trying…" },
    ],
    // Signed out, no poll is sent at all: the row asks for a sign-in from the first.
    [
      'queued, signed out',
      state('tease', 'queued', { pollFailures: 1, pollFailingSinceMs: now - 4_000, pollSignedOut: true }),
      false,
      { kind: 'waiting', label: 'Signed out. Sign in to keep learning.' },
    ],
    [
      'generating, signed out for a while',
      state('tease', 'generating', { phaseStartedAtMs: now - 200_000, pollFailures: 9, pollFailingSinceMs: now - 100_000, pollSignedOut: true }),
      false,
      { kind: 'progress', label: 'Signed out. Sign in to keep learning.', percent: 17 },
    ],
  ])('%s', (_name, input, pending, want) => {
    expect(actionRowView(input, now, pending)).toMatchObject(want);
  });

  it('the curve does not climb while polls fail, and goes on from there once they are answered', () => {
    const started = now - 200_000;
    const failing = state('tease', 'generating', { phaseStartedAtMs: started, pollFailures: 4, pollFailingSinceMs: now - 100_000 });
    const frozen = actionRowView(failing, now).percent;
    expect(frozen).toBe(17);
    expect(actionRowView(failing, now + 600_000).percent).toBe(frozen);
    // The answer moves the phase start on by the 100 s it stood.
    const answered = state('tease', 'generating', { phaseStartedAtMs: started + 100_000, pollFailures: 0, pollFailingSinceMs: null });
    expect(actionRowView(answered, now).percent).toBe(frozen);
    expect(actionRowView(answered, now + 100_000).percent).toBe(55);
  });

  it('busy phases', () => {
    const busy = ['starting', 'queued', 'generating', 'downloading', 'user_queued', 'process_queued', 'processing'];
    for (const phase of busy) expect(isBusyPhase(phase)).toBe(true);
    for (const phase of ['idle', 'ready', 'failed', '', undefined]) expect(isBusyPhase(phase)).toBe(false);
  });

  it.each([
    ['starting', 'learning', 'Learning'],
    ['queued', 'learning', 'Learning'],
    ['generating', 'learning', 'Learning'],
    ['downloading', 'learning', 'Learning'],
    ['user_queued', 'waiting', 'Preparing…'],
    ['process_queued', 'waiting', 'Preparing…'],
    ['processing', 'practicing', 'Practicing'],
    ['ready', 'done', 'Learned'],
  ] as const)('phase %s is the learning step %s', (phase, step, label) => {
    expect(basicsStepForPhase(phase)).toBe(step);
    expect(basicsStepLabel(step)).toBe(label);
  });

  it('idle and failed are no learning step', () => {
    expect(basicsStepForPhase('idle')).toBeNull();
    expect(basicsStepForPhase('failed')).toBeNull();
  });
});

describe('monotonic clip progress', () => {
  const entry = (percent: number): ClipProgressEntry => ({ petId: P, clipKey: 'tease', monotonicPercent: percent });
  it.each<[string, Record<string, unknown>, number | null, number]>([
    ['encoding below what framing reached', { stage: 'encoding', completed: 5, total: 10 }, 60, 60],
    ['encoding above it', { stage: 'encoding', completed: 9, total: 10 }, 60, 89],
    ['framing without a previous entry', { stage: 'framing', completed: 1, total: 3 }, null, 33],
    ['completed past total is capped', { stage: 'verifying', completed: 12, total: 10 }, 10, 99],
    ['a total of 0 keeps the previous value', { stage: 'sampling', completed: 1, total: 0 }, 42, 42],
    ['an uncounted stage keeps it', { stage: 'keying', completed: 1, total: 2 }, 42, 42],
    ['confirming', { stage: 'confirming' }, 10, 99],
    ['ready', { stage: 'ready' }, 10, 100],
    ['downloading resets', { stage: 'downloading', completed: 5, total: 10 }, 60, 0],
    ['downloaded resets', { stage: 'downloaded' }, 60, 0],
  ])('%s', (_name, report, previous, want) => {
    const prev = previous === null ? undefined : entry(previous);
    expect(monotonicPercent({ petId: P, clipKey: 'tease', ...report }, prev)).toBe(want);
  });
});

describe('action-state store', () => {
  it('reloads the clips once when an action becomes ready, and tells every listener', async () => {
    const fake = installFakeIpc({ list_local_action_clips: () => [{ clipKey: 'tease' }] });
    const seen: string[] = [];
    const stop = subscribeActionStates((s) => seen.push(`${s.actionKey}:${s.phase}`));
    const end = listenActionStates();
    await flushPromises();
    fake.emit('action-state-changed', state('tease', 'generating'));
    fake.emit('action-state-changed', state('tease', 'ready'));
    fake.emit('action-state-changed', state('tease', 'ready'));
    await flushPromises(20);
    expect(fake.commandsCalled().filter((c) => c === 'list_local_action_clips')).toHaveLength(1);
    expect(installedClipKeysFor(P)).toEqual(['tease']);
    expect(seen).toEqual(['tease:generating', 'tease:ready', 'tease:ready']);
    stop();
    end();
    upsertActionState(state('tease', 'idle'));
    expect(seen).toHaveLength(3);
  });

  it('loads one pet without touching the others, and a failed load leaves the store as it was', async () => {
    upsertActionState({ petId: 'other', actionKey: 'tease', phase: 'generating' });
    upsertActionState(state('scratch', 'failed'));
    const fake = installFakeIpc({ list_action_states: () => [state('scratch', 'idle'), state('tease', 'queued')] });
    await loadActionStates(P);
    expect(fake.calls.at(-1)).toEqual({ command: 'list_action_states', args: { petId: P } });
    expect(actionStateFor(P, 'scratch')?.phase).toBe('idle');
    expect(actionStateFor(P, 'tease')?.phase).toBe('queued');
    expect(actionStateFor('other', 'tease')?.phase).toBe('generating');

    const before = useActionStates.getState().byKey;
    fake.handlers.list_action_states = () => {
      throw 'database is closed';
    };
    await expect(loadActionStates(P)).rejects.toBe('database is closed');
    expect(useActionStates.getState().byKey).toBe(before);
  });

  it('a wait ends at once on a settled state, else on the first settled one', async () => {
    upsertActionState(state('tease', 'ready'));
    await expect(waitForActionSettled(P, 'tease')).resolves.toMatchObject({ phase: 'ready' });

    upsertActionState(state('scratch', 'queued'));
    const wait = waitForActionSettled(P, 'scratch');
    upsertActionState(state('scratch', 'generating'));
    upsertActionState(state('tease', 'failed'));
    upsertActionState(state('scratch', 'failed', { error: 'No frames.' }));
    await expect(wait).resolves.toMatchObject({ phase: 'failed', error: 'No frames.' });
  });

  it('a wait gives up after its limit without a change, and each change restarts the limit', async () => {
    vi.useFakeTimers();
    upsertActionState(state('tease', 'queued'));
    const wait = waitForActionSettled(P, 'tease');
    const outcome = vi.fn();
    wait.then(outcome, outcome);
    await vi.advanceTimersByTimeAsync(ACTION_SETTLE_LIMIT_MS - 1000);
    upsertActionState(state('tease', 'generating'));
    await vi.advanceTimersByTimeAsync(ACTION_SETTLE_LIMIT_MS - 1000);
    expect(outcome).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(outcome).toHaveBeenCalledWith(expect.any(ActionSettleTimeout));
  });
});

describe('local clips store', () => {
  it('runs a pet loads one after another; a failure keeps the clips and records its text', async () => {
    const answers: ReturnType<typeof deferred<LocalActionClip[]>>[] = [];
    const fake = installFakeIpc({
      list_local_action_clips: () => {
        const d = deferred<LocalActionClip[]>();
        answers.push(d);
        return d.promise;
      },
    });
    const first = refreshClips(P);
    const second = refreshClips(P).catch((e: unknown) => e);
    await flushPromises();
    expect(fake.calls).toHaveLength(1);
    answers[0].resolve([{ clipKey: 'tease' }]);
    await first;
    await flushPromises();
    expect(fake.calls).toHaveLength(2);
    answers[1].reject('disk gone');
    expect(await second).toBe('disk gone');
    const s = useLocalClips.getState();
    expect(s.clipsByPet[P]).toEqual([{ clipKey: 'tease' }]);
    expect(s.clipsErrorByPet[P]).toBe('disk gone');
    expect(s.clipsReadyByPet[P]).toBe(true);

    fake.handlers.list_local_action_clips = () => [{ clipKey: 'scratch' }];
    await refreshClips(P);
    expect(useLocalClips.getState().clipsErrorByPet[P]).toBeNull();
    expect(installedClipKeysFor(P)).toEqual(['scratch']);
  });

  it('loads several pets at once', async () => {
    const fake = installFakeIpc({ list_local_action_clips: (args) => [{ clipKey: `${String(args.petId)}-clip` }] });
    await refreshClipsForPets(['a', 'b', 'a']);
    expect(fake.calls.map((c) => c.args.petId)).toEqual(['a', 'b']);
    expect(installedClipKeysFor('b')).toEqual(['b-clip']);
  });

  it('a failed sources load counts as no sources', async () => {
    installFakeIpc({ list_local_action_sources: () => Promise.reject('nope') });
    useLocalClips.setState({ sourcesByPet: { [P]: [{ clipKey: 'tease' }] } });
    await expect(refreshSources(P)).resolves.toEqual([]);
    expect(useLocalClips.getState().sourcesByPet[P]).toEqual([]);
  });

  it('progress reports are stored with their percent, passed on, and "ready" reloads the clips', async () => {
    const fake = installFakeIpc({ list_local_action_clips: () => [{ clipKey: 'tease' }] });
    const end = startLocalClipsStore({ initialLoad: false });
    const seen: unknown[] = [];
    subscribeLocalClipProgress((report) => seen.push(report.stage));
    await flushPromises();
    fake.emit('local-clip-progress', { petId: P, clipKey: 'tease', stage: 'framing', completed: 6, total: 9.9 });
    fake.emit('local-clip-progress', { petId: P, clipKey: 'tease', stage: 'encoding', completed: 5, total: 10 });
    expect(useLocalClips.getState().progressByPet[P].tease).toMatchObject({ stage: 'encoding', monotonicPercent: 60 });
    fake.emit('local-clip-progress', { petId: P, clipKey: 'tease', stage: 'ready' });
    await flushPromises(20);
    expect(seen).toEqual(['framing', 'encoding', 'ready']);
    expect(useLocalClips.getState().progressByPet[P].tease.monotonicPercent).toBe(100);
    expect(installedClipKeysFor(P)).toEqual(['tease']);
    end();
    expect(fake.listenerCount('local-clip-progress')).toBe(0);
  });

  it('an avatar recorded after its adoption reloads the installed pets', async () => {
    let listed = 0;
    const fake = installFakeIpc({ list_installed_pets: () => [{ petId: P, name: 'Momo', thumbnail: `${++listed}.png` }] });
    const end = startLocalClipsStore({ initialLoad: false });
    await flushPromises();
    fake.emit('list-install-progress', { petId: P, stage: 'avatar' });
    await flushPromises(20);
    expect(useLocalClips.getState().installed?.[0].thumbnail).toBe('1.png');
    end();
    expect(fake.listenerCount('list-install-progress')).toBe(0);
  });

  it('drops the answer of a load that was on its way when the listener was removed', async () => {
    const answer = deferred<LocalActionClip[]>();
    installFakeIpc({ list_local_action_clips: () => answer.promise });
    const end = startLocalClipsStore({ initialLoad: false });
    const load = refreshClips(P);
    await flushPromises();
    end();
    answer.resolve([{ clipKey: 'tease' }]);
    await load;
    expect(useLocalClips.getState().clipsByPet[P]).toBeUndefined();
  });
});
