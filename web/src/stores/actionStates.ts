// The page's action-state store: ActionState by "<petId>:<actionKey>".
import { create } from 'zustand';
import { nativeClient } from '../native/client';
import type { ActionState } from '../native/types';

export const useActionStates = create<{ byKey: Record<string, ActionState> }>(() => ({ byKey: {} }));

export function actionStateKey(petId: string, actionKey: string): string {
  return `${petId}:${actionKey}`;
}

export function setActionState(state: ActionState): void {
  if (!state || typeof state.petId !== 'string' || typeof state.actionKey !== 'string') return;
  const key = actionStateKey(state.petId, state.actionKey);
  useActionStates.setState((current) => ({ byKey: { ...current.byKey, [key]: state } }));
}

/** Feeds every `action-state-changed` payload into the store; gives the stop function. */
export function startActionStateListener(): () => void {
  return nativeClient().onActionStateChanged((state) => setActionState(state));
}
