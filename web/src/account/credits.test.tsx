import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { creditsQueryKey, getQueryClient } from '../app/queryClient';
import type { AccountCredits, AccountState } from '../native/types';
import { replaceAccountState } from '../stores/account';
import { deferred, flushPromises, installFakeIpc, type FakeIpc, type Handler } from '../testing/fakeIpc';
import { resetStores } from '../testing/resetStores';
import { settle } from '../testing/settle';
import {
  AccountCreditsProvider,
  REFRESH_ACCOUNT_CREDITS_EVENT,
  creditsView,
  refreshAccountCredits,
  useAccountCreditsContext,
  type AccountCreditsView,
} from './credits';

beforeEach(() => resetStores());
afterEach(() => cleanup());

const signedIn = (id: string): AccountState => ({ status: 'signedIn', user: { id, name: id, email: `${id}@mail.test` } });

describe('creditsView', () => {
  it.each<[string, string | null, 'pending' | 'error' | 'success', AccountCredits | undefined, AccountCreditsView]>([
    ['no user', null, 'success', { uiVisible: true, balance: 3 }, { kind: 'hidden' }],
    ['no answer yet', 'u1', 'pending', undefined, { kind: 'loading' }],
    ['a failed query', 'u1', 'error', undefined, { kind: 'error' }],
    ['a failed reload after an answer', 'u1', 'error', { uiVisible: true, balance: 3 }, { kind: 'error' }],
    ['the service hides the balance', 'u1', 'success', { uiVisible: false }, { kind: 'hidden' }],
    ['hidden even with a balance', 'u1', 'success', { uiVisible: false, balance: 3 }, { kind: 'hidden' }],
    ['visible with an error', 'u1', 'success', { uiVisible: true, error: 'Credits are temporarily unavailable.' }, { kind: 'error' }],
    ['visible with a balance and an error', 'u1', 'success', { uiVisible: true, balance: 3, error: 'x' }, { kind: 'error' }],
    ['visible without a balance', 'u1', 'success', { uiVisible: true, error: null }, { kind: 'error' }],
    ['visible with a balance', 'u1', 'success', { uiVisible: true, balance: 12 }, { kind: 'ready', balance: 12 }],
    ['a balance of zero', 'u1', 'success', { uiVisible: true, balance: 0, error: null }, { kind: 'ready', balance: 0 }],
  ])('%s', (_name, userId, status, data, view) => {
    expect(creditsView(userId, status, data)).toEqual(view);
  });
});

function ViewProbe({ id }: { id: string }) {
  const { view, retry } = useAccountCreditsContext();
  return (
    <button type="button" data-testid={id} onClick={retry}>
      {JSON.stringify(view)}
    </button>
  );
}

function renderProvider() {
  return render(
    <AccountCreditsProvider>
      <ViewProbe id="a" />
      <ViewProbe id="b" />
    </AccountCreditsProvider>,
  );
}

const shown = (id = 'a') => JSON.parse(screen.getByTestId(id).textContent ?? 'null') as AccountCreditsView;
const creditCalls = (ipc: FakeIpc) => ipc.calls.filter((call) => call.command === 'get_account_credits').map((call) => call.args);

function nativeCredits(handler: Handler): FakeIpc {
  return installFakeIpc({ get_account_credits: handler });
}

describe('AccountCreditsProvider', () => {
  it('outside the provider the context hook throws', () => {
    const Lone = () => {
      useAccountCreditsContext();
      return null;
    };
    expect(() => render(<Lone />)).toThrow('useAccountCreditsContext must be used within AccountCreditsProvider');
  });

  it('signed out: hidden, and nothing is asked', async () => {
    const ipc = nativeCredits(() => ({ uiVisible: true, balance: 1 }));
    renderProvider();
    await settle();
    expect(shown()).toEqual({ kind: 'hidden' });
    expect(creditCalls(ipc)).toEqual([]);
  });

  it('signed in: loading, then the balance; both views share one load', async () => {
    const answer = deferred<AccountCredits>();
    const ipc = nativeCredits(() => answer.promise);
    replaceAccountState(signedIn('u1'));
    renderProvider();
    expect(shown()).toEqual({ kind: 'loading' });
    answer.resolve({ uiVisible: true, balance: 7 });
    await settle();
    expect(shown('a')).toEqual({ kind: 'ready', balance: 7 });
    expect(shown('b')).toEqual({ kind: 'ready', balance: 7 });
    expect(creditCalls(ipc)).toEqual([{ forceRefresh: false }]);
    expect(getQueryClient().getQueryData(creditsQueryKey('u1'))).toEqual({ uiVisible: true, balance: 7 });
  });

  it('a value stored under the user key by the data refresh shows without a load', async () => {
    const ipc = nativeCredits(() => ({ uiVisible: true, balance: 1 }));
    getQueryClient().setQueryData(creditsQueryKey('u1'), { uiVisible: true, balance: 40 });
    replaceAccountState(signedIn('u1'));
    renderProvider();
    await settle();
    expect(shown()).toEqual({ kind: 'ready', balance: 40 });
    expect(creditCalls(ipc)).toEqual([]);
  });

  it('a failed load is not retried; retry forces a fresh native load and shows its answer', async () => {
    let calls = 0;
    const ipc = nativeCredits(() => {
      calls += 1;
      return calls === 1 ? Promise.reject('Network error while loading credits: offline') : { uiVisible: true, balance: 3 };
    });
    replaceAccountState(signedIn('u1'));
    renderProvider();
    await settle();
    expect(shown()).toEqual({ kind: 'error' });
    expect(creditCalls(ipc)).toEqual([{ forceRefresh: false }]);
    await act(async () => screen.getByTestId('b').click());
    await settle();
    expect(creditCalls(ipc)).toEqual([{ forceRefresh: false }, { forceRefresh: true }]);
    expect(shown()).toEqual({ kind: 'ready', balance: 3 });
  });

  it('a failed retry is swallowed and shows as an error', async () => {
    let calls = 0;
    nativeCredits(() => {
      calls += 1;
      return calls === 1 ? { uiVisible: true, balance: 3 } : Promise.reject('Account changed.');
    });
    replaceAccountState(signedIn('u1'));
    renderProvider();
    await settle();
    expect(shown()).toEqual({ kind: 'ready', balance: 3 });
    await act(async () => screen.getByTestId('a').click());
    await settle();
    expect(shown()).toEqual({ kind: 'error' });
  });

  it('retry cancels a load that is still running; its late answer does not show', async () => {
    const first = deferred<AccountCredits>();
    let calls = 0;
    const ipc = nativeCredits(() => {
      calls += 1;
      return calls === 1 ? first.promise : { uiVisible: true, balance: 9 };
    });
    replaceAccountState(signedIn('u1'));
    renderProvider();
    await settle();
    await act(async () => screen.getByTestId('a').click());
    await settle();
    first.resolve({ uiVisible: true, balance: 1 });
    await settle();
    expect(creditCalls(ipc)).toEqual([{ forceRefresh: false }, { forceRefresh: true }]);
    expect(shown()).toEqual({ kind: 'ready', balance: 9 });
  });

  it('the refresh event reloads once for both views, forced; signed out it does nothing', async () => {
    const ipc = nativeCredits(() => ({ uiVisible: true, balance: creditCalls(ipc).length }));
    expect(REFRESH_ACCOUNT_CREDITS_EVENT).toBe('quillow:refresh-account-credits');
    renderProvider();
    await settle();
    act(() => refreshAccountCredits());
    await settle();
    expect(creditCalls(ipc)).toEqual([]);

    act(() => replaceAccountState(signedIn('u1')));
    await settle();
    act(() => refreshAccountCredits());
    await settle();
    expect(creditCalls(ipc)).toEqual([{ forceRefresh: false }, { forceRefresh: true }]);
    expect(shown('a')).toEqual({ kind: 'ready', balance: 2 });
    expect(shown('b')).toEqual({ kind: 'ready', balance: 2 });
  });

  it('a sign-out hides the balance at once; another user never sees the previous balance', async () => {
    const answers: Record<string, ReturnType<typeof deferred<AccountCredits>>> = {};
    let current = 'u1';
    nativeCredits(() => {
      answers[current] = deferred<AccountCredits>();
      return answers[current].promise;
    });
    replaceAccountState(signedIn('u1'));
    renderProvider();
    answers.u1.resolve({ uiVisible: true, balance: 5 });
    await settle();
    expect(shown()).toEqual({ kind: 'ready', balance: 5 });

    act(() => replaceAccountState({ status: 'signedOut' }));
    expect(shown()).toEqual({ kind: 'hidden' });

    current = 'u2';
    act(() => replaceAccountState(signedIn('u2')));
    await settle();
    expect(shown()).toEqual({ kind: 'loading' });
    answers.u2.resolve({ uiVisible: true, balance: 8 });
    await settle();
    expect(shown()).toEqual({ kind: 'ready', balance: 8 });
  });

  it('stops listening to the refresh event when unmounted', async () => {
    const ipc = nativeCredits(() => ({ uiVisible: true, balance: 1 }));
    replaceAccountState(signedIn('u1'));
    const { unmount } = renderProvider();
    await settle();
    unmount();
    refreshAccountCredits();
    await flushPromises();
    expect(creditCalls(ipc)).toEqual([{ forceRefresh: false }]);
  });
});
