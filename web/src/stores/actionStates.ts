// The page's action-state store: the latest ActionState by "<petId>:<actionKey>",
// fed by list_action_states, teach_action answers and `action-state-changed`.
import { create } from 'zustand';
import { nativeClient } from '../native/client';
import type { ActionState } from '../native/types';
import { isSettledPhase, phaseOf } from './actionRowView';
import { installedClipKeysFor, refreshClips } from './localClips';

export const useActionStates = create<{ byKey: Record<string, ActionState> }>(() => ({ byKey: {} }));

export type ActionStateListener = (state: ActionState) => void;
const listeners = new Set<ActionStateListener>();

export function actionStateKey(petId: string, actionKey: string): string {
  return `${petId}:${actionKey}`;
}

function isActionState(state: unknown): state is ActionState {
  const s = state as ActionState | null;
  return !!s && typeof s === 'object' && typeof s.petId === 'string' && typeof s.actionKey === 'string';
}

/**
 * Stores the state, then tells every listener. A change to ready reloads the pet's
 * clips, and so does an idle state for a key the clip list still holds: a deletion
 * (here or in another window) removes the files before it announces the idle state.
 */
export function upsertActionState(state: ActionState): void {
  if (!isActionState(state)) return;
  const key = actionStateKey(state.petId, state.actionKey);
  const previous = useActionStates.getState().byKey[key];
  useActionStates.setState((current) => ({ byKey: { ...current.byKey, [key]: state } }));
  const becameReady = state.phase === 'ready' && previous?.phase !== 'ready';
  const clipMayBeGone = phaseOf(state) === 'idle' && installedClipKeysFor(state.petId).includes(state.actionKey);
  if (becameReady || clipMayBeGone) {
    refreshClips(state.petId).catch(() => undefined);
  }
  for (const listener of [...listeners]) listener(state);
}

/** The foundation's name for `upsertActionState`. */
export const setActionState = upsertActionState;

/** Reads the pet's states; other pets' entries stay. A failure rejects and leaves the store as it was. */
export async function loadActionStates(petId: string): Promise<ActionState[]> {
  const states = await nativeClient().listActionStates(petId);
  const list = Array.isArray(states) ? states.filter(isActionState) : [];
  if (list.length > 0) {
    useActionStates.setState((current) => {
      const byKey = { ...current.byKey };
      for (const state of list) byKey[actionStateKey(state.petId, state.actionKey)] = state;
      return { byKey };
    });
  }
  return list;
}

export function actionStateFor(petId: string, actionKey: string): ActionState | undefined {
  return useActionStates.getState().byKey[actionStateKey(petId, actionKey)];
}

/** Called with every upserted state; gives the unsubscribe function. */
export function subscribeActionStates(listener: ActionStateListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** How long a wait lasts without any change of the action's state. */
export const ACTION_SETTLE_LIMIT_MS = 20 * 60_000;
export const ACTION_SETTLE_TIMEOUT = 'This action stopped making progress.';

export class ActionSettleTimeout extends Error {
  constructor(readonly petId: string, readonly actionKey: string) {
    super(ACTION_SETTLE_TIMEOUT);
    this.name = 'ActionSettleTimeout';
  }
}

/**
 * Resolves with the action's state once its phase is idle, ready or failed. Rejects with
 * ActionSettleTimeout when `limitMs` passes without any change of that action's state.
 */
export function waitForActionSettled(
  petId: string,
  actionKey: string,
  { limitMs = ACTION_SETTLE_LIMIT_MS }: { limitMs?: number } = {},
): Promise<ActionState> {
  const key = actionStateKey(petId, actionKey);
  const stored = useActionStates.getState().byKey[key];
  if (stored && isSettledPhase(phaseOf(stored))) return Promise.resolve(stored);
  return new Promise((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        stop();
        reject(new ActionSettleTimeout(petId, actionKey));
      }, limitMs);
    };
    let last = stored;
    const stop = useActionStates.subscribe((s) => {
      const state = s.byKey[key];
      if (state === last) return;
      last = state;
      if (state && isSettledPhase(phaseOf(state))) {
        clearTimeout(timer);
        stop();
        resolve(state);
      } else {
        arm();
      }
    });
    arm();
  });
}

/** Upserts every `action-state-changed` payload; gives the stop function. */
export function listenActionStates(): () => void {
  return nativeClient().onActionStateChanged((state) => upsertActionState(state));
}

/** The foundation's name for `listenActionStates`. */
export const startActionStateListener = listenActionStates;

export const actionStateStore = {
  use: useActionStates,
  getState: useActionStates.getState,
  keyOf: actionStateKey,
  upsertActionState,
  loadActionStates,
  actionStateFor,
  subscribeActionStates,
  waitForActionSettled,
  listenActionStates,
};

export const __testing = {
  reset(): void {
    useActionStates.setState({ byKey: {} }, true);
    listeners.clear();
  },
};
