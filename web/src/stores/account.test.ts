import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { __testing as pageFlags, decideControlPanelWindow } from '../app/pageFlags';
import type { AccountState } from '../native/types';
import { deferred, flushPromises, installFakeIpc, type FakeIpc, type Handler } from '../testing/fakeIpc';
import { resetStores } from '../testing/resetStores';
import {
  START_LOGIN_FAILED,
  accountRequestSequence,
  replaceAccountState,
  startAccountStore,
  useAccountStore,
} from './account';

const signedIn = (id: string): AccountState => ({ status: 'signedIn', user: { id, name: id, email: `${id}@mail.test` } });
const signingIn: AccountState = { status: 'signingIn', message: 'Waiting for your browser to finish sign-in…' };

let end: (() => void) | null = null;

beforeEach(() => resetStores());
afterEach(() => {
  end?.();
  end = null;
});

/** A native side whose get_account_state answers come from a queue of deferreds, in call order. */
function queuedAccountState(overrides: Record<string, Handler> = {}) {
  const answers: ReturnType<typeof deferred<AccountState>>[] = [];
  const ipc = installFakeIpc({
    get_account_state: () => {
      const answer = deferred<AccountState>();
      answers.push(answer);
      return answer.promise;
    },
    ...overrides,
  });
  return { ipc, answers };
}

const store = () => useAccountStore.getState();

describe('account store: the request sequence', () => {
  it('a slower, older refresh never overwrites a newer one', async () => {
    const { answers } = queuedAccountState();
    const first = store().refresh();
    const second = store().refresh();
    answers[1].resolve(signedIn('new'));
    await second;
    answers[0].resolve(signedIn('old'));
    await first;
    expect(store().state).toEqual(signedIn('new'));
  });

  it.each([
    ['an account-state-changed event', (ipc: FakeIpc) => ipc.emit('account-state-changed', signingIn)],
    ['a replacement from outside', () => replaceAccountState(signingIn)],
  ])('%s while a refresh waits drops the refresh answer', async (_name, interfere) => {
    const { ipc, answers } = queuedAccountState();
    end = startAccountStore({ initialLoad: false });
    const pending = store().refresh();
    interfere(ipc);
    answers[0].resolve(signedIn('late'));
    await pending;
    expect(store().state).toEqual(signingIn);
  });

  it('every action and event raises the sequence', async () => {
    const ipc = installFakeIpc({
      get_account_state: () => ({ status: 'signedOut' }),
      start_account_login: () => null,
      cancel_account_login: () => null,
      sign_out_account: () => null,
    });
    end = startAccountStore({ initialLoad: false });
    const seen = [accountRequestSequence()];
    const steps: (() => unknown)[] = [
      () => store().refresh(),
      () => store().startLogin(),
      () => store().cancelLogin(),
      () => store().signOut(),
      () => ipc.emit('account-state-changed', signedIn('u1')),
      () => replaceAccountState({ status: 'signedOut' }),
    ];
    for (const step of steps) {
      void step();
      seen.push(accountRequestSequence());
      await flushPromises();
    }
    for (let i = 1; i < seen.length; i += 1) expect(seen[i]).toBeGreaterThan(seen[i - 1]);
  });
});

describe('account store: startLogin', () => {
  it('marks the store busy while the start runs, then applies the refreshed state', async () => {
    const start = deferred<null>();
    installFakeIpc({ start_account_login: () => start.promise, get_account_state: () => signingIn });
    useAccountStore.setState({ ready: false });
    const done = store().startLogin();
    expect(store().busy).toBe('login');
    start.resolve(null);
    await done;
    expect(store()).toMatchObject({ state: signingIn, busy: null, ready: true });
  });

  it.each([
    ['a failure of the command (a text)', 'Could not start local sign-in listener on 127.0.0.1: in use', START_LOGIN_FAILED],
    ['a service error object', { kind: 'network' }, START_LOGIN_FAILED],
    ['an exception of the page', new Error('Zonel runtime unavailable'), 'Zonel runtime unavailable'],
  ])('%s shows the recoverable error state', async (_name, failure, message) => {
    const ipc = installFakeIpc({ start_account_login: () => Promise.reject(failure), get_account_state: () => signingIn });
    await store().startLogin();
    expect(store().state).toEqual({ status: 'error', recoverable: true, message });
    expect(store().busy).toBeNull();
    expect(ipc.commandsCalled()).not.toContain('get_account_state');
  });

  it('a failure that comes after a newer event changes nothing', async () => {
    const start = deferred<null>();
    const ipc = installFakeIpc({ start_account_login: () => start.promise });
    end = startAccountStore({ initialLoad: false });
    const done = store().startLogin();
    ipc.emit('account-state-changed', signingIn);
    start.reject('listener failed');
    await done;
    expect(store()).toMatchObject({ state: signingIn, busy: null });
  });
});

describe('account store: cancelLogin and signOut', () => {
  it('cancelLogin clears busy when nothing newer happened', async () => {
    installFakeIpc({ cancel_account_login: () => null });
    useAccountStore.setState({ busy: 'login' });
    await store().cancelLogin();
    expect(store().busy).toBeNull();
  });

  it('cancelLogin overtaken by a new sign-in start leaves that start busy', async () => {
    const cancel = deferred<null>();
    installFakeIpc({ cancel_account_login: () => cancel.promise, start_account_login: () => new Promise(() => {}) });
    const cancelled = store().cancelLogin();
    void store().startLogin();
    cancel.resolve(null);
    await cancelled;
    expect(store().busy).toBe('login');
  });

  it.each([
    ['when it succeeds', () => null, true],
    ['when the command fails', () => Promise.reject('boom'), false],
  ])('signOut clears busy %s', async (_name, signOutHandler, succeeds) => {
    const gate = deferred<void>();
    const ipc = installFakeIpc({
      sign_out_account: async () => {
        await gate.promise;
        return signOutHandler();
      },
      get_account_state: () => ({ status: 'signedOut' }),
    });
    replaceAccountState(signedIn('u1'));
    const done = store().signOut();
    expect(store().busy).toBe('logout');
    gate.resolve();
    if (succeeds) await done;
    else await expect(done).rejects.toBe('boom');
    expect(store().busy).toBeNull();
    expect(ipc.commandsCalled().includes('get_account_state')).toBe(succeeds);
    expect(store().state).toEqual(succeeds ? { status: 'signedOut' } : signedIn('u1'));
  });

  it('signOut overtaken by an event does not refresh, and leaves a newer busy state alone', async () => {
    const signOut = deferred<null>();
    const ipc = installFakeIpc({ sign_out_account: () => signOut.promise, start_account_login: () => new Promise(() => {}) });
    end = startAccountStore({ initialLoad: false });
    const done = store().signOut();
    ipc.emit('account-state-changed', { status: 'signedOut' });
    expect(store().busy).toBeNull();
    void store().startLogin();
    signOut.resolve(null);
    await done;
    expect(store().busy).toBe('login');
    expect(ipc.commandsCalled()).not.toContain('get_account_state');
  });
});

describe('account store: binding', () => {
  it('applies each account-state-changed payload until the binding ends', async () => {
    const ipc = installFakeIpc({});
    end = startAccountStore({ initialLoad: false });
    useAccountStore.setState({ busy: 'logout', ready: false });
    ipc.emit('account-state-changed', signedIn('u1'));
    expect(store()).toMatchObject({ state: signedIn('u1'), busy: null, ready: true });
    end();
    end = null;
    ipc.emit('account-state-changed', { status: 'signedOut' });
    expect(store().state).toEqual(signedIn('u1'));
    await flushPromises();
    expect(ipc.listenerCount('account-state-changed')).toBe(0);
  });

  it('refreshes on window focus and when the document becomes visible, not while hidden', async () => {
    const ipc = installFakeIpc({ get_account_state: () => signedIn('u1') });
    end = startAccountStore({ initialLoad: false });
    const visibility = { value: 'hidden' };
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility.value });
    try {
      document.dispatchEvent(new Event('visibilitychange'));
      expect(ipc.commandsCalled()).toEqual([]);
      visibility.value = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
      window.dispatchEvent(new Event('focus'));
      await flushPromises();
      expect(ipc.commandsCalled()).toEqual(['get_account_state', 'get_account_state']);
      expect(store().state).toEqual(signedIn('u1'));
      end();
      end = null;
      window.dispatchEvent(new Event('focus'));
      expect(ipc.commandsCalled()).toHaveLength(2);
    } finally {
      delete (document as { visibilityState?: string }).visibilityState;
    }
  });

  it('checks an offline session again when the control panel gains focus, at most once a minute', async () => {
    const offline: AccountState = { status: 'offlinePendingVerification', user: null };
    const cases: { name: string; hash: string; state: AccountState; focuses: number[]; rechecks: number }[] = [
      { name: 'control panel, offline', hash: '#/pets', state: offline, focuses: [0, 30_000, 59_999, 60_000, 61_000], rechecks: 2 },
      { name: 'control panel, signed in', hash: '#/pets', state: signedIn('u1'), focuses: [0, 70_000], rechecks: 0 },
      { name: 'pet window, offline', hash: '#/pet', state: offline, focuses: [0, 70_000], rechecks: 0 },
    ];
    for (const c of cases) {
      resetStores();
      pageFlags.reset();
      decideControlPanelWindow(c.hash);
      const ipc = installFakeIpc({ get_account_state: () => c.state, recheck_account_session: () => null });
      useAccountStore.setState({ state: c.state });
      let now = 1_000_000;
      const clock = vi.spyOn(Date, 'now').mockImplementation(() => now);
      end = startAccountStore({ initialLoad: false });
      for (const at of c.focuses) {
        now = 1_000_000 + at;
        window.dispatchEvent(new Event('focus'));
        await flushPromises();
      }
      expect(ipc.commandsCalled().filter((name) => name === 'recheck_account_session'), c.name).toHaveLength(c.rechecks);
      end();
      end = null;
      clock.mockRestore();
    }
    pageFlags.reset();
  });

  it('without the first load it asks nothing; with it, it loads the state', async () => {
    const ipc = installFakeIpc({ get_account_state: () => signedIn('u1') });
    end = startAccountStore({ initialLoad: false });
    await flushPromises();
    expect(ipc.commandsCalled()).toEqual([]);
    end();
    end = startAccountStore({ initialLoad: true });
    await flushPromises();
    expect(store().state).toEqual(signedIn('u1'));
  });

  it('a failed first load leaves the store signed out', async () => {
    installFakeIpc({ get_account_state: () => Promise.reject('bridge gone') });
    useAccountStore.setState({ state: { status: 'error', message: 'stale', recoverable: true }, busy: 'login' });
    end = startAccountStore({ initialLoad: true });
    await flushPromises();
    expect(store()).toMatchObject({ state: { status: 'signedOut' }, busy: null, ready: true });
  });

  it.each([
    ['an event came first', (ipc: FakeIpc) => ipc.emit('account-state-changed', signedIn('u1')), signedIn('u1')],
    ['the binding ended', () => {
      end?.();
      end = null;
    }, { status: 'error', message: 'kept', recoverable: false }],
  ])('a failed first load changes nothing when %s', async (_name, interfere, expected) => {
    const answer = deferred<AccountState>();
    const ipc = installFakeIpc({ get_account_state: () => answer.promise });
    useAccountStore.setState({ state: { status: 'error', message: 'kept', recoverable: false } });
    end = startAccountStore({ initialLoad: true });
    interfere(ipc);
    answer.reject('bridge gone');
    await flushPromises();
    expect(store().state).toEqual(expected);
  });

  it('ending the binding drops answers still on their way', async () => {
    const { answers } = queuedAccountState();
    end = startAccountStore({ initialLoad: true });
    end();
    end = null;
    answers[0].resolve(signedIn('late'));
    await flushPromises();
    expect(store().state).toEqual({ status: 'signedOut' });
  });
});
