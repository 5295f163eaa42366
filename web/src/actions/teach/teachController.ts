// The per-pet teach controller of the actions tab: starts teach_action for the
// focused pet and keeps what the view shows of it (pending key, payment hint, error).
import { useCallback, useEffect, useRef, useState } from 'react';
import { refreshAccountCredits } from '../../account/credits';
import { nativeClient } from '../../native/client';
import type { PaymentRequired, TeachOptions } from '../../native/types';
import { isBusyPhase, isCancellablePhase, phaseOf } from '../../stores/actionRowView';
import { actionStateFor, actionStateKey, loadActionStates, upsertActionState, useActionStates } from '../../stores/actionStates';
import { refreshClips } from '../../stores/localClips';
import { serviceErrorText } from '../../stores/serviceErrorText';
import { useStartupState } from '../../stores/startupState';

export const TEACH_FALLBACK_ERROR = 'Could not start learning.';
export const CANCEL_FALLBACK_ERROR = 'Could not stop learning.';

/** The text shown for a refused teach_action. */
export function teachErrorText(failure: unknown): string {
  return serviceErrorText(failure, TEACH_FALLBACK_ERROR);
}

function numberOr0(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** The payment hint of a refusal: kind paymentRequired with its amounts, or an HTTP 402 as {0, 0}. */
export function paymentHintOf(failure: unknown): PaymentRequired | null {
  if (failure === null || typeof failure !== 'object') return null;
  const f = failure as { kind?: unknown; status?: unknown; requiredCredits?: unknown; balance?: unknown };
  if (f.kind === 'paymentRequired') return { requiredCredits: numberOr0(f.requiredCredits), balance: numberOr0(f.balance) };
  if (f.kind === 'http' && f.status === 402) return { requiredCredits: 0, balance: 0 };
  return null;
}

/** The hint after a fresh balance: kept, its balance replaced, or cleared (null). */
export function reconcilePaymentHint(hint: PaymentRequired | null, balance: number): PaymentRequired | null {
  if (!hint || hint.requiredCredits <= 0 || balance >= hint.requiredCredits) return null;
  if (hint.balance === balance) return hint;
  return { ...hint, balance };
}

export interface TeachController {
  teach(actionKey: string, options?: TeachOptions): Promise<void>;
  /** Stops the action's attempt while it waits for its generation or on the service. */
  cancel(actionKey: string): Promise<void>;
  teachPending: string | null;
  paymentRequired: PaymentRequired | null;
  resetPaymentHint(): void;
  reconcilePaymentHintFromBalance(balance: number): void;
  error: string | null;
  reload(): Promise<void>;
}

function paymentKey(hint: PaymentRequired | null | undefined): string {
  return hint ? `${numberOr0(hint.requiredCredits)}:${numberOr0(hint.balance)}` : '';
}

/** Whether the start-up runner has already loaded this pet's action states. */
function startupLoaded(petId: string): boolean {
  const startup = useStartupState.getState();
  return (
    startup.managed &&
    startup.status !== 'loading' &&
    startup.petId === petId &&
    startup.tasks['action-states']?.status !== 'pending'
  );
}

export function useTeachController(petId: string | null, selectedKey: string | null): TeachController {
  const [teachPending, setTeachPending] = useState<string | null>(null);
  const [paymentRequired, setPaymentRequired] = useState<PaymentRequired | null>(null);
  const [error, setError] = useState<string | null>(null);
  const petRef = useRef(petId);
  const seenPet = useRef<{ petId: string | null } | null>(null);
  petRef.current = petId;

  useEffect(() => {
    const changed = seenPet.current !== null && seenPet.current.petId !== petId;
    seenPet.current = { petId };
    setTeachPending(null);
    setPaymentRequired(null);
    setError(null);
    if (!petId) return;
    if (!changed && startupLoaded(petId)) return;
    loadActionStates(petId).catch(() => undefined);
  }, [petId]);

  const storedPayment = useActionStates((s) =>
    petId && selectedKey ? paymentKey(s.byKey[actionStateKey(petId, selectedKey)]?.paymentRequired) : '',
  );
  useEffect(() => {
    const hint = petId && selectedKey ? actionStateFor(petId, selectedKey)?.paymentRequired : null;
    setPaymentRequired(hint ? { requiredCredits: numberOr0(hint.requiredCredits), balance: numberOr0(hint.balance) } : null);
  }, [petId, selectedKey, storedPayment]);

  const teach = useCallback(async (actionKey: string, options?: TeachOptions) => {
    const pet = petRef.current;
    if (!pet || isBusyPhase(phaseOf(actionStateFor(pet, actionKey)))) return;
    setTeachPending(actionKey);
    setPaymentRequired(null);
    setError(null);
    try {
      const state = await nativeClient().teachAction(pet, actionKey, options);
      upsertActionState(state);
      const mode = options?.mode ?? 'real';
      if (mode === 'real' && !options?.rekey) refreshAccountCredits();
    } catch (failure) {
      if (petRef.current !== pet) return;
      const hint = paymentHintOf(failure);
      if (hint) setPaymentRequired(hint);
      else setError(teachErrorText(failure));
    } finally {
      if (petRef.current === pet) setTeachPending((current) => (current === actionKey ? null : current));
    }
  }, []);

  const cancel = useCallback(async (actionKey: string) => {
    const pet = petRef.current;
    if (!pet || !isCancellablePhase(phaseOf(actionStateFor(pet, actionKey)))) return;
    setError(null);
    try {
      upsertActionState(await nativeClient().cancelActionAttempt(pet, actionKey));
    } catch (failure) {
      if (petRef.current === pet) setError(serviceErrorText(failure, CANCEL_FALLBACK_ERROR));
    }
  }, []);

  const resetPaymentHint = useCallback(() => setPaymentRequired(null), []);
  const reconcilePaymentHintFromBalance = useCallback(
    (balance: number) => setPaymentRequired((hint) => reconcilePaymentHint(hint, balance)),
    [],
  );
  const reload = useCallback(async () => {
    const pet = petRef.current;
    if (!pet) return;
    await Promise.all([loadActionStates(pet).catch(() => undefined), refreshClips(pet).catch(() => undefined)]);
  }, []);

  return { teach, cancel, teachPending, paymentRequired, resetPaymentHint, reconcilePaymentHintFromBalance, error, reload };
}
