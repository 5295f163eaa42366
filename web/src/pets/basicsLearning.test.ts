import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ActionState } from '../native/types';
import {
  ACTION_SETTLE_LIMIT_MS,
  ACTION_SETTLE_TIMEOUT,
  subscribeActionStates,
  upsertActionState,
  waitForActionSettled,
  __testing as actionStates,
} from '../stores/actionStates';
import {
  __testing,
  defaultLearningDeps,
  defaultStepForPhase,
  learningErrorText,
  resumeUnfinishedBatches,
  retryBatchLearning,
  startBatchLearning,
  useBasicsLearning,
  type AdoptionBasicsBatch,
  type LearningDeps,
} from './basicsLearning';

function batch(keys: string[], results: Record<string, AdoptionBasicsBatch['itemResults'][string]> = {}): AdoptionBasicsBatch {
  return {
    batchId: 'b1',
    petId: 'p1',
    clipKeys: keys,
    currentClipKey: null,
    itemResults: Object.fromEntries(keys.map((k) => [k, results[k] ?? 'pending'])),
    status: 'active',
    createdAtMs: 1,
  };
}

// A fake lifecycle: each key settles with the outcome the test gives it;
// "ready" installs the clip unless listed in `noClip`.
function fakeDeps(outcomes: Record<string, 'ready' | 'failed' | 'throw'>, installed: string[] = [], noClip: string[] = []) {
  const clips = new Set(installed);
  const saved: AdoptionBasicsBatch[] = [];
  const taught: string[] = [];
  const deps: LearningDeps = {
    async teach(petId, key) {
      taught.push(key);
      if (outcomes[key] === 'throw') throw 'Teaching refused';
      return { petId, actionKey: key, phase: 'queued' } as ActionState;
    },
    async waitSettled(petId, key) {
      const outcome = outcomes[key] ?? 'ready';
      if (outcome === 'ready' && !noClip.includes(key)) clips.add(key);
      return { petId, actionKey: key, phase: outcome } as ActionState;
    },
    stepForPhase: defaultStepForPhase,
    errorText: (e) => (typeof e === 'string' ? e : e instanceof Error ? e.message : ''),
    installedKeys: async () => [...clips],
    saveBatch: async (b) => {
      saved.push(JSON.parse(JSON.stringify(b)));
    },
    loadBatch: async () => saved.at(-1) ?? null,
    onActionState: () => () => {},
    sleep: async () => {},
  };
  return { deps, saved, taught, clips };
}

const record = () => useBasicsLearning.getState().learning.p1;

beforeEach(() => {
  __testing.reset();
  actionStates.reset();
});
afterEach(() => vi.useRealTimers());

describe('basics learning run', () => {
  it('teaches only what is not installed and removes the record when all is learned', async () => {
    const { deps, saved, taught } = fakeDeps({}, ['sit']);
    await startBatchLearning('p1', batch(['sit_idle', 'tease']), deps);
    expect(taught).toEqual(['tease']);
    expect(saved.at(-1)).toMatchObject({ status: 'complete', currentClipKey: null, itemResults: { tease: 'done' } });
    expect(record()).toBeUndefined();
    expect(useBasicsLearning.getState().learningRunRef).toBeNull();
  });

  it('goes on after a failed key, ends failed, and a retry teaches only the failed one', async () => {
    const first = fakeDeps({ sit_idle: 'failed' });
    await startBatchLearning('p1', batch(['sit_idle', 'tease']), first.deps);
    expect(first.taught).toEqual(['sit_idle', 'tease']);
    expect(record()).toMatchObject({ phase: 'failed', error: 'Could not learn this action.', done: 1, autoMode: false });
    expect(first.saved.at(-1)).toMatchObject({ status: 'failed', itemResults: { sit_idle: 'failed', tease: 'done' } });

    const retry = fakeDeps({}, [...first.clips]);
    retry.saved.push(first.saved.at(-1)!);
    await retryBatchLearning('p1', retry.deps);
    expect(retry.taught).toEqual(['sit_idle']);
    expect(record()).toBeUndefined();
  });

  it('a key that settles ready without a clip ends the run waiting for generation', async () => {
    const { deps, saved } = fakeDeps({}, [], ['tease']);
    await startBatchLearning('p1', batch(['tease']), deps);
    expect(record()).toMatchObject({ phase: 'waiting-generation', error: null, done: 0 });
    expect(saved.at(-1)?.itemResults.tease).toBe('failed');
  });

  it('a refused teach records its error; a batch without sit_idle says so', async () => {
    const { deps } = fakeDeps({ tease: 'throw' });
    await startBatchLearning('p1', batch(['tease']), deps);
    expect(record()).toMatchObject({
      phase: 'failed',
      error: 'Teaching refused',
      missingVideoKeys: ['sit_idle'],
      sitMissingFromBatch: true,
    });
  });

  it('shows a failure by its text: no "Error: " before a message, no JSON for a service error', async () => {
    const cases: [unknown, string][] = [
      [new Error('Download failed (HTTP 404).'), 'Download failed (HTTP 404).'],
      ['Teaching refused', 'Teaching refused'],
      [{ kind: 'network' }, 'Network error. Check your connection and try again.'],
      [{ kind: 'http', status: 500 }, 'Could not learn this action. (HTTP 500)'],
      [{ kind: 'invalidResponse' }, 'Could not learn this action. (unexpected server response)'],
      [{}, 'Could not learn this action.'],
      [null, 'Could not learn this action.'],
    ];
    for (const [error, text] of cases) expect(learningErrorText(error)).toBe(text);

    // Through a run whose teach fails with a service error object.
    const { deps } = fakeDeps({});
    deps.errorText = defaultLearningDeps.errorText;
    deps.teach = async () => {
      throw { kind: 'http', status: 404 };
    };
    await startBatchLearning('p1', batch(['tease']), deps);
    expect(record()?.error).toMatch(/^Could not learn this action\. \(HTTP 404\)/);
  });

  it('after a restart each batch left active resumes, one run after another; finished ones stay as they are', async () => {
    const { deps, taught } = fakeDeps({}, ['sit_idle']);
    const stored: Record<string, AdoptionBasicsBatch> = {
      p1: { ...batch(['sit_idle', 'tease'], { sit_idle: 'done' }), currentClipKey: 'tease' },
      p2: { ...batch(['scratch']), petId: 'p2', status: 'complete', itemResults: { scratch: 'done' } },
      p3: { ...batch(['typing', 'lick_paw']), petId: 'p3' },
    };
    deps.loadBatch = async (petId) => stored[petId] ?? null;
    const saved: AdoptionBasicsBatch[] = [];
    deps.saveBatch = async (b) => {
      saved.push(JSON.parse(JSON.stringify(b)));
      stored[b.petId] = JSON.parse(JSON.stringify(b));
    };
    const runs: string[] = [];
    deps.teach = async (petId, key) => {
      runs.push(`${petId}:${String(useBasicsLearning.getState().learningRunRef)}`);
      taught.push(key);
      return { petId, actionKey: key, phase: 'queued' } as ActionState;
    };
    // A run the user started is going: the resumed ones wait for it.
    useBasicsLearning.setState({ learningRunRef: 'other' });
    const resuming = resumeUnfinishedBatches(['p1', 'p2', 'p3'], deps);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(taught).toEqual([]);
    useBasicsLearning.setState({ learningRunRef: null });
    await resuming;
    expect(taught).toEqual(['tease', 'typing', 'lick_paw']);
    expect(runs).toEqual(['p1:p1', 'p3:p3', 'p3:p3']);
    expect(stored.p1.status).toBe('complete');
    expect(stored.p3.status).toBe('complete');
    expect(stored.p2.status).toBe('complete');
    expect(saved.some((b) => b.petId === 'p2')).toBe(false);
  });

  it('runs one at a time and not at all for an empty batch', async () => {
    const { deps, taught } = fakeDeps({});
    useBasicsLearning.setState({ learningRunRef: 'other' });
    await startBatchLearning('p1', batch(['tease']), deps);
    useBasicsLearning.setState({ learningRunRef: null });
    await startBatchLearning('p1', batch([]), deps);
    expect(taught).toEqual([]);
    expect(record()).toBeUndefined();
  });

  it('a key whose action never settles is reported failed after the wait limit, and the run goes on', async () => {
    vi.useFakeTimers();
    const { deps, saved, taught, clips } = fakeDeps({});
    // The real store: sit_idle stays queued for ever, tease becomes ready.
    deps.teach = async (petId, key) => {
      taught.push(key);
      const queued = { petId, actionKey: key, phase: 'queued' } as ActionState;
      upsertActionState(queued);
      if (key === 'tease') {
        setTimeout(() => {
          clips.add('tease');
          upsertActionState({ petId, actionKey: key, phase: 'ready' });
        }, 1000);
      }
      return queued;
    };
    deps.waitSettled = (petId, key) => waitForActionSettled(petId, key);
    deps.onActionState = subscribeActionStates;
    deps.errorText = defaultLearningDeps.errorText;

    const run = startBatchLearning('p1', batch(['sit_idle', 'tease']), deps);
    await vi.advanceTimersByTimeAsync(ACTION_SETTLE_LIMIT_MS - 1);
    expect(taught).toEqual(['sit_idle']);
    expect(record()?.steps).toEqual([
      { clipKey: 'sit_idle', step: 'learning' },
      { clipKey: 'tease', step: 'waiting' },
    ]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    expect(taught).toEqual(['sit_idle', 'tease']);
    expect(saved.at(-1)).toMatchObject({ status: 'failed', itemResults: { sit_idle: 'failed', tease: 'done' } });
    expect(record()).toMatchObject({ phase: 'failed', error: ACTION_SETTLE_TIMEOUT, done: 1 });
    expect(useBasicsLearning.getState().learningRunRef).toBeNull();
  });

  it('maps the phases it sees to the learning steps', async () => {
    const { deps } = fakeDeps({});
    let seen: ((s: ActionState) => void) | null = null;
    deps.onActionState = (listener) => {
      seen = listener;
      return () => (seen = null);
    };
    const steps: string[] = [];
    deps.waitSettled = async (petId, key) => {
      for (const phase of ['user_queued', 'generating', 'process_queued', 'processing']) {
        seen?.({ petId, actionKey: key, phase } as ActionState);
        steps.push(record()!.steps[0].step);
      }
      return { petId, actionKey: key, phase: 'ready' } as ActionState;
    };
    await startBatchLearning('p1', batch(['tease']), deps);
    expect(steps).toEqual(['waiting', 'learning', 'waiting', 'practicing']);
  });
});
