// The basics learning run: after an adoption the page teaches the batch's
// keys one at a time through teach_action, waits for each to settle and
// records each result in the batch, so that a retry picks up what failed.
import { create } from 'zustand';
import { quillowDebug } from '../debug/trace';
import { nativeClient } from '../native/client';
import type { ActionState } from '../native/types';
import { basicsStepForPhase, type BasicsStep } from '../stores/actionRowView';
import { ActionSettleTimeout, subscribeActionStates, upsertActionState, waitForActionSettled } from '../stores/actionStates';
import { installedClipKeysFor, refreshPetClips } from '../stores/localClips';
import { serviceErrorText } from '../stores/serviceErrorText';

export type ItemResult = 'pending' | 'done' | 'failed' | 'skippedNoVideo';
export interface AdoptionBasicsBatch {
  batchId: string;
  petId: string;
  clipKeys: string[];
  currentClipKey: string | null;
  itemResults: Record<string, ItemResult>;
  status: 'active' | 'complete' | 'failed';
  createdAtMs: number;
}

export type LearningStep = BasicsStep;
export type LearningPhase = 'running' | 'waiting-generation' | 'failed' | 'complete';

export interface BasicsLearning {
  phase: LearningPhase;
  done: number;
  total: number;
  steps: { clipKey: string; step: LearningStep }[];
  finished: boolean;
  error: string | null;
  batchId: string | null;
  queueClipKeys: string[];
  currentClipKey: string | null;
  missingVideoKeys: string[];
  sitMissingFromBatch: boolean;
  autoMode: boolean;
}

export const COMPLETE_SHOWN_MS = 1600;
export const LEARN_FALLBACK_ERROR = 'Could not learn this action.';

function emptyRecord(): BasicsLearning {
  return {
    phase: 'running',
    done: 0,
    total: 0,
    steps: [],
    finished: false,
    error: null,
    batchId: null,
    queueClipKeys: [],
    currentClipKey: null,
    missingVideoKeys: [],
    sitMissingFromBatch: false,
    autoMode: false,
  };
}

interface LearningStore {
  learning: Record<string, BasicsLearning>;
  learningRunRef: string | null;
}
export const useBasicsLearning = create<LearningStore>(() => ({ learning: {}, learningRunRef: null }));

function patchRecord(petId: string, patch: Partial<BasicsLearning>): void {
  useBasicsLearning.setState((state) => ({
    learning: { ...state.learning, [petId]: { ...(state.learning[petId] ?? emptyRecord()), ...patch } },
  }));
}

function removeRecord(petId: string): void {
  useBasicsLearning.setState((state) => {
    const learning = { ...state.learning };
    delete learning[petId];
    return { learning };
  });
}

export function learningFor(petId: string): BasicsLearning | null {
  return useBasicsLearning.getState().learning[petId] ?? null;
}

function missing(batch: AdoptionBasicsBatch): Pick<BasicsLearning, 'missingVideoKeys' | 'sitMissingFromBatch'> {
  const lacks = !batch.clipKeys.includes('sit_idle');
  return { missingVideoKeys: lacks ? ['sit_idle'] : [], sitMissingFromBatch: lacks };
}

/** The record a run starts from. */
export function recordFromBatch(batch: AdoptionBasicsBatch): BasicsLearning {
  const doneKeys = batch.clipKeys.filter((key) => batch.itemResults[key] === 'done');
  return {
    ...emptyRecord(),
    batchId: batch.batchId,
    queueClipKeys: [...batch.clipKeys],
    currentClipKey: batch.currentClipKey,
    done: doneKeys.length,
    total: batch.clipKeys.length,
    steps: batch.clipKeys.map((clipKey) => ({ clipKey, step: doneKeys.includes(clipKey) ? 'done' : 'waiting' })),
    phase: batch.status === 'failed' ? 'failed' : 'running',
    ...missing(batch),
  };
}

export function pendingKeys(batch: AdoptionBasicsBatch): string[] {
  return batch.clipKeys.filter((key) => {
    const result = batch.itemResults[key];
    return result === 'pending' || result === 'failed';
  });
}

/** What the run needs of the action lifecycle; tests pass fakes. */
export interface LearningDeps {
  teach(petId: string, key: string): Promise<ActionState>;
  waitSettled(petId: string, key: string): Promise<ActionState>;
  stepForPhase(phase: string): LearningStep | null;
  errorText(error: unknown): string;
  installedKeys(petId: string): Promise<string[]>;
  saveBatch(batch: AdoptionBasicsBatch): Promise<void>;
  loadBatch(petId: string): Promise<AdoptionBasicsBatch | null>;
  onActionState(listener: (state: ActionState) => void): () => void;
  sleep(ms: number): Promise<void>;
}

function phaseOf(state: ActionState | undefined): string {
  return typeof state?.phase === 'string' ? state.phase : '';
}

export const defaultStepForPhase = basicsStepForPhase;

/** A failure of the run as the learning line shows it: the teach error text, never an object's JSON. */
export function learningErrorText(error: unknown): string {
  if (error instanceof ActionSettleTimeout) return error.message;
  return serviceErrorText(error, LEARN_FALLBACK_ERROR);
}

export const defaultLearningDeps: LearningDeps = {
  async teach(petId, key) {
    const state = await nativeClient().teachAction(petId, key);
    upsertActionState(state);
    return state;
  },
  waitSettled: (petId, key) => waitForActionSettled(petId, key),
  stepForPhase: basicsStepForPhase,
  errorText: learningErrorText,
  async installedKeys(petId) {
    await refreshPetClips(petId);
    return installedClipKeysFor(petId);
  },
  async saveBatch(batch) {
    await nativeClient().saveAdoptionBasicsBatch(batch as unknown as Record<string, unknown>);
  },
  async loadBatch(petId) {
    return (await nativeClient().getAdoptionBasicsBatch(petId)) as unknown as AdoptionBasicsBatch | null;
  },
  onActionState: subscribeActionStates,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

function normalizeKey(key: string): string {
  const k = key.trim().toLowerCase();
  return k === 'sit' ? 'sit_idle' : k;
}

/** Teaches the batch's pending keys in order; one run at a time in the page. */
export async function runBatchLearning(
  petId: string,
  input: AdoptionBasicsBatch,
  deps: LearningDeps = defaultLearningDeps,
): Promise<void> {
  if (useBasicsLearning.getState().learningRunRef !== null) return;
  useBasicsLearning.setState({ learningRunRef: petId });
  const batch: AdoptionBasicsBatch = { ...input, itemResults: { ...input.itemResults } };
  const steps = new Map<string, LearningStep>();
  let lastError: string | null = null;

  const publish = (extra: Partial<BasicsLearning> = {}) => {
    const list = batch.clipKeys.map((clipKey) => ({ clipKey, step: steps.get(clipKey) ?? 'waiting' }));
    patchRecord(petId, {
      done: list.filter((s) => s.step === 'done').length,
      total: batch.clipKeys.length,
      steps: list,
      finished: false,
      phase: 'running',
      batchId: batch.batchId,
      queueClipKeys: [...batch.clipKeys],
      currentClipKey: batch.currentClipKey,
      autoMode: true,
      ...missing(batch),
      ...extra,
      error: extra.error !== undefined ? extra.error : lastError,
    });
  };

  const stop = deps.onActionState((state) => {
    if (state.petId !== petId || !batch.clipKeys.includes(state.actionKey)) return;
    if (steps.get(state.actionKey) === 'done') return;
    const step = deps.stepForPhase(phaseOf(state));
    if (step && step !== steps.get(state.actionKey)) {
      steps.set(state.actionKey, step);
      publish();
    }
  });

  try {
    const learnedAtStart = new Set((await deps.installedKeys(petId)).map(normalizeKey));
    for (const key of batch.clipKeys) {
      steps.set(key, batch.itemResults[key] === 'done' || learnedAtStart.has(key) ? 'done' : 'waiting');
    }
    publish();

    for (const key of pendingKeys(batch)) {
      if (steps.get(key) === 'done') continue;
      batch.currentClipKey = key;
      batch.status = 'active';
      await deps.saveBatch(batch);
      steps.set(key, 'learning');
      publish({ currentClipKey: key });
      try {
        await deps.teach(petId, key);
        const settled = await deps.waitSettled(petId, key);
        if (phaseOf(settled) === 'failed') {
          const message = typeof settled.error === 'string' && settled.error ? settled.error : LEARN_FALLBACK_ERROR;
          throw new Error(message);
        }
        const installed = (await deps.installedKeys(petId)).map(normalizeKey);
        if (installed.includes(key)) {
          steps.set(key, 'done');
          batch.itemResults[key] = 'done';
        } else {
          steps.set(key, 'waiting');
          batch.itemResults[key] = 'failed';
        }
        await deps.saveBatch(batch);
        publish({ currentClipKey: key });
      } catch (error) {
        await deps.installedKeys(petId).catch(() => []);
        lastError = deps.errorText(error) || LEARN_FALLBACK_ERROR;
        steps.set(key, 'waiting');
        batch.itemResults[key] = 'failed';
        batch.status = 'failed';
        await deps.saveBatch(batch).catch(() => undefined);
        publish({ error: lastError });
      }
    }

    const installed = new Set((await deps.installedKeys(petId)).map(normalizeKey));
    const remaining = batch.clipKeys.filter((key) => {
      const result = installed.has(key) ? 'done' : (batch.itemResults[key] ?? 'pending');
      return (result === 'pending' || result === 'failed') && !installed.has(key);
    });
    batch.currentClipKey = null;
    batch.status = remaining.length === 0 && !lastError ? 'complete' : 'failed';
    await deps.saveBatch(batch);
    if (remaining.length === 0 && !lastError) {
      patchRecord(petId, { finished: true, phase: 'complete', error: null, autoMode: false, currentClipKey: null });
      quillowDebug('adoption-learned', { petId });
      await deps.sleep(COMPLETE_SHOWN_MS);
      removeRecord(petId);
    } else {
      patchRecord(petId, {
        phase: lastError ? 'failed' : 'waiting-generation',
        error: lastError,
        autoMode: false,
        currentClipKey: null,
        done: batch.clipKeys.filter((key) => batch.itemResults[key] === 'done').length,
      });
    }
  } catch (error) {
    console.warn('[adoption] learning failed', petId, error);
    batch.status = 'failed';
    batch.currentClipKey = null;
    await deps.saveBatch(batch).catch(() => undefined);
    patchRecord(petId, {
      phase: 'failed',
      autoMode: false,
      currentClipKey: null,
      error: deps.errorText(error) || LEARN_FALLBACK_ERROR,
    });
  } finally {
    stop();
    useBasicsLearning.setState({ learningRunRef: null });
  }
}

export async function startBatchLearning(
  petId: string,
  batch: AdoptionBasicsBatch,
  deps: LearningDeps = defaultLearningDeps,
): Promise<void> {
  if (useBasicsLearning.getState().learningRunRef !== null || batch.clipKeys.length === 0) return;
  patchRecord(petId, { ...recordFromBatch(batch), phase: 'running', autoMode: true });
  try {
    await runBatchLearning(petId, batch, deps);
  } catch (error) {
    patchRecord(petId, { error: deps.errorText(error) || LEARN_FALLBACK_ERROR, phase: 'failed', autoMode: false });
  }
}

export async function retryBatchLearning(petId: string, deps: LearningDeps = defaultLearningDeps): Promise<void> {
  if (useBasicsLearning.getState().learningRunRef !== null) return;
  const stored = await deps.loadBatch(petId);
  if (!stored) return;
  const batch: AdoptionBasicsBatch = { ...stored, itemResults: { ...stored.itemResults } };
  for (const key of Object.keys(batch.itemResults)) {
    if (batch.itemResults[key] === 'failed') batch.itemResults[key] = 'pending';
  }
  batch.status = 'active';
  batch.currentClipKey = null;
  await deps.saveBatch(batch);
  patchRecord(petId, { ...recordFromBatch(batch), phase: 'running', error: null, autoMode: true });
  try {
    await runBatchLearning(petId, batch, deps);
  } catch (error) {
    patchRecord(petId, { error: deps.errorText(error) || LEARN_FALLBACK_ERROR, phase: 'failed', autoMode: false });
  }
}

function noRunGoing(): Promise<void> {
  if (useBasicsLearning.getState().learningRunRef === null) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useBasicsLearning.subscribe((state) => {
      if (state.learningRunRef !== null) return;
      stop();
      resolve();
    });
  });
}

/**
 * After a restart: every batch still marked active had its run cut short (the
 * program ended while it ran). Each resumes, one run after another; a run that
 * cannot go on ends failed and offers Try again.
 */
export async function resumeUnfinishedBatches(petIds: readonly string[], deps: LearningDeps = defaultLearningDeps): Promise<void> {
  for (const petId of petIds) {
    const stored = await deps.loadBatch(petId).catch(() => null);
    if (!stored || stored.status !== 'active' || stored.clipKeys.length === 0) continue;
    await noRunGoing();
    // A run the user started meanwhile may have finished this batch already.
    const current = await deps.loadBatch(petId).catch(() => null);
    if (!current || current.status !== 'active') continue;
    await startBatchLearning(petId, current, deps);
  }
}

/** Counts a stopped run's installed keys again when the pet's clips change. */
export function reconcileInstalledBasics(petId: string, installedKeys: readonly string[]): void {
  const record = learningFor(petId);
  if (!record || record.phase === 'running' || record.phase === 'complete' || record.queueClipKeys.length === 0) return;
  const installed = new Set(installedKeys.map(normalizeKey));
  const count = record.queueClipKeys.filter((key) => installed.has(key)).length;
  if (count === record.done) return;
  patchRecord(petId, {
    done: count,
    steps: record.steps.map((s) => (installed.has(s.clipKey) ? { ...s, step: 'done' } : s)),
  });
}

export const __testing = {
  reset(): void {
    useBasicsLearning.setState({ learning: {}, learningRunRef: null });
  },
};
