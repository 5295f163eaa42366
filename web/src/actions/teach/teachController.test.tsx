import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { REFRESH_ACCOUNT_CREDITS_EVENT } from '../../account/credits';
import type { ActionState } from '../../native/types';
import { actionStateFor, upsertActionState } from '../../stores/actionStates';
import { useStartupState } from '../../stores/startupState';
import { installFakeIpc, type Handler } from '../../testing/fakeIpc';
import { resetStores } from '../../testing/resetStores';
import { settle } from '../../testing/settle';
import { reconcilePaymentHint, teachErrorText, useTeachController } from './teachController';

const P = '0b7f4a52-8f0e-4c1e-9d7a-3c2b1a0f9e8d';
const Q = '5d0c9b3e-1a2f-4e6d-8c7b-9a0f1e2d3c4b';
const F = 'Could not start learning.';

function state(actionKey: string, phase: string, extra: Partial<ActionState> = {}, petId = P): ActionState {
  return { petId, actionKey, phase, ...extra };
}

function setup(handlers: Record<string, Handler> = {}) {
  const fake = installFakeIpc({ list_action_states: () => [], list_local_action_clips: () => [], ...handlers });
  const credits: number[] = [];
  const onCredits = () => credits.push(1);
  window.addEventListener(REFRESH_ACCOUNT_CREDITS_EVENT, onCredits);
  const hook = renderHook(({ petId, selected }) => useTeachController(petId, selected), {
    initialProps: { petId: P as string | null, selected: 'tease' as string | null },
  });
  return { fake, hook, credits, end: () => window.removeEventListener(REFRESH_ACCOUNT_CREDITS_EVENT, onCredits) };
}

beforeEach(() => resetStores());

describe('teach error text', () => {
  it.each<[string, unknown, string]>([
    ['not signed in', { kind: 'notSignedIn' }, 'Sign in to teach this action. If this is a catalog pet, sign in and use Refresh on Pets first so Teach can install from the catalog without cloud generation.'],
    ['account changed', { kind: 'accountChanged' }, 'Account changed. Refresh to load your pets.'],
    ['network', { kind: 'network' }, 'Network error. Check your connection and try again.'],
    ['admin only', { kind: 'invalidResponse', detail: 'Admin sign-in required.' }, 'Admin sign-in required.'],
    ['no original', { kind: 'invalidResponse', detail: 'No original MP4 to key.' }, 'No original MP4 to key.'],
    ['other invalid answer', { kind: 'invalidResponse', detail: 'x' }, `${F} (unexpected server response)`],
    ['adopted catalog pet', { kind: 'adoptedCatalogPet' }, 'This adopted catalog pet uses saved MP4 URLs only. Refresh Pets while online, then try Teach again.'],
    ['blocked', { kind: 'blocked' }, 'Update the app to load extended actions from the server.'],
    ['401', { kind: 'http', status: 401 }, 'Your session expired. Sign in again, then retry Teach.'],
    ['404 in a release build', { kind: 'http', status: 404 }, `${F} (HTTP 404)`],
    ['500', { kind: 'http', status: 500 }, `${F} (HTTP 500)`],
    ['an error with a message', new Error('Invalid action key: X'), 'Invalid action key: X'],
    ['a plain text', 'Update required', 'Update required'],
    ['an empty text', '', F],
    ['anything else', undefined, F],
  ])('%s', (_name, failure, text) => {
    expect(teachErrorText(failure)).toBe(text);
  });
});

describe('payment hint against a fresh balance', () => {
  it.each([
    ['no hint', null, 5, null],
    ['nothing required', { requiredCredits: 0, balance: 0 }, 5, null],
    ['enough now', { requiredCredits: 12, balance: 5 }, 12, null],
    ['same balance', { requiredCredits: 12, balance: 5 }, 5, { requiredCredits: 12, balance: 5 }],
    ['new balance', { requiredCredits: 12, balance: 5 }, 7, { requiredCredits: 12, balance: 7 }],
  ])('%s', (_name, hint, balance, want) => {
    expect(reconcilePaymentHint(hint, balance)).toEqual(want);
  });
});

describe('teach controller', () => {
  it('teaches, stores the answer, asks for fresh credits for a real generation and clears the pending key', async () => {
    let answer!: (value: ActionState) => void;
    const { fake, hook, credits, end } = setup({
      teach_action: () => new Promise<ActionState>((resolve) => (answer = resolve)),
    });
    await settle();
    let done!: Promise<void>;
    act(() => {
      done = hook.result.current.teach('tease');
    });
    expect(hook.result.current.teachPending).toBe('tease');
    expect(fake.calls.find((c) => c.command === 'teach_action')?.args).toEqual({
      petId: P,
      actionKey: 'tease',
      mode: null,
      forceNew: null,
      rekey: null,
    });
    await act(async () => {
      answer(state('tease', 'user_queued'));
      await done;
    });
    expect(actionStateFor(P, 'tease')?.phase).toBe('user_queued');
    expect(hook.result.current.teachPending).toBeNull();
    expect(credits).toHaveLength(1);

    // A re-key and a mock generation spend no credits.
    await act(async () => {
      upsertActionState(state('scratch', 'idle'));
      fake.handlers.teach_action = (args) => state(String(args.actionKey), 'process_queued');
      await hook.result.current.teach('scratch', { rekey: true });
      await hook.result.current.teach('lick_paw', { mode: 'mock' });
    });
    expect(credits).toHaveLength(1);
    end();
  });

  it('cancels an attempt waiting on the service and stores the reset state; local work is left alone', async () => {
    const { fake, hook } = setup({
      cancel_action_attempt: (args) => state(String(args.actionKey), 'idle'),
    });
    await settle();
    upsertActionState(state('tease', 'generating', { attemptId: 'a1', taskId: 't1' }));
    await act(() => hook.result.current.cancel('tease'));
    expect(fake.calls.find((c) => c.command === 'cancel_action_attempt')?.args).toEqual({ petId: P, actionKey: 'tease' });
    expect(actionStateFor(P, 'tease')?.phase).toBe('idle');

    upsertActionState(state('scratch', 'processing', { attemptId: 'a2' }));
    await act(() => hook.result.current.cancel('scratch'));
    expect(fake.calls.filter((c) => c.command === 'cancel_action_attempt')).toHaveLength(1);

    fake.handlers.cancel_action_attempt = () => {
      throw 'poisoned lock: another task failed inside';
    };
    upsertActionState(state('tease', 'queued', { attemptId: 'a3', taskId: 't3' }));
    await act(() => hook.result.current.cancel('tease'));
    expect(hook.result.current.error).toBe('poisoned lock: another task failed inside');
  });

  it('makes no call while the action is busy', async () => {
    const { fake, hook } = setup({ teach_action: () => state('tease', 'queued') });
    await settle();
    upsertActionState(state('tease', 'queued'));
    await act(() => hook.result.current.teach('tease'));
    expect(fake.commandsCalled()).not.toContain('teach_action');
  });

  it('a 402 refusal is a payment hint, no error, until a balance clears it', async () => {
    const { hook } = setup({
      teach_action: () => {
        throw { kind: 'http', status: 402 };
      },
    });
    await settle();
    await act(() => hook.result.current.teach('tease'));
    expect(hook.result.current.error).toBeNull();
    expect(hook.result.current.paymentRequired).toEqual({ requiredCredits: 0, balance: 0 });
    expect(hook.result.current.teachPending).toBeNull();
    act(() => hook.result.current.reconcilePaymentHintFromBalance(3));
    expect(hook.result.current.paymentRequired).toBeNull();
  });

  it('a payment refusal with amounts keeps them; other refusals show their text', async () => {
    const { fake, hook } = setup({
      teach_action: () => {
        throw { kind: 'paymentRequired', requiredCredits: 12, balance: 5 };
      },
    });
    await settle();
    await act(() => hook.result.current.teach('tease'));
    expect(hook.result.current.paymentRequired).toEqual({ requiredCredits: 12, balance: 5 });
    fake.handlers.teach_action = () => {
      throw { kind: 'network' };
    };
    await act(() => hook.result.current.teach('tease'));
    expect(hook.result.current.paymentRequired).toBeNull();
    expect(hook.result.current.error).toBe('Network error. Check your connection and try again.');
  });

  it("follows the selected action's stored payment hint", async () => {
    const { hook } = setup();
    await settle();
    act(() => upsertActionState(state('tease', 'failed', { paymentRequired: { requiredCredits: 9, balance: 2 } })));
    expect(hook.result.current.paymentRequired).toEqual({ requiredCredits: 9, balance: 2 });
    hook.rerender({ petId: P, selected: 'scratch' });
    expect(hook.result.current.paymentRequired).toBeNull();
  });

  it('loads the pet on first use and on every change, unless start-up already loaded it', async () => {
    useStartupState.setState({ managed: true, status: 'ready', petId: P, tasks: { 'action-states': { status: 'ready' } } });
    const { fake, hook } = setup();
    await settle();
    expect(fake.commandsCalled()).not.toContain('list_action_states');
    hook.rerender({ petId: Q, selected: 'tease' });
    await settle();
    hook.rerender({ petId: P, selected: 'tease' });
    await settle();
    expect(fake.calls.filter((c) => c.command === 'list_action_states').map((c) => c.args.petId)).toEqual([Q, P]);
  });

  it("drops a refusal that arrives after the pet changed", async () => {
    let refuse!: (error: unknown) => void;
    const { hook } = setup({ teach_action: () => new Promise((_resolve, reject) => (refuse = reject)) });
    await settle();
    let done!: Promise<void>;
    act(() => {
      done = hook.result.current.teach('tease');
    });
    hook.rerender({ petId: Q, selected: 'tease' });
    await act(async () => {
      refuse({ kind: 'network' });
      await done;
    });
    expect(hook.result.current.error).toBeNull();
    expect(hook.result.current.teachPending).toBeNull();
  });

  it('reload reads the states and the clips of the pet', async () => {
    const { fake, hook } = setup();
    await settle();
    fake.calls.length = 0;
    await act(() => hook.result.current.reload());
    expect(fake.commandsCalled().sort()).toEqual(['list_action_states', 'list_local_action_clips']);
  });
});
