// The account store of the page: the native account state, the account commands
// and the binding to `account-state-changed`. A module-wide request sequence is
// raised by every action and every event; an action applies its result only while
// the sequence still has the value it took, so an older, slower answer never
// overwrites a newer one.
import { create } from 'zustand';
import { isControlPanelWindow } from '../app/pageFlags';
import { nativeClient } from '../native/client';
import type { AccountState } from '../native/types';

export type AccountBusy = 'login' | 'logout' | null;

export interface AccountStoreState {
  state: AccountState;
  ready: boolean;
  busy: AccountBusy;
  refresh: () => Promise<void>;
  startLogin: () => Promise<void>;
  cancelLogin: () => Promise<void>;
  signOut: () => Promise<void>;
}

export const START_LOGIN_FAILED = 'Could not start sign-in.';

let sequence = 0;

/** The shortest time between two checks of an offline session. */
export const RECHECK_INTERVAL_MS = 60_000;
let lastRecheckAt: number | null = null;

function nextSequence(): number {
  sequence += 1;
  return sequence;
}

/** The account request sequence (read by the start-up task "account"). */
export function accountRequestSequence(): number {
  return sequence;
}

/** Applying a state: `ready` true, `busy` null. */
function applyState(state: AccountState): void {
  useAccountStore.setState({ state, ready: true, busy: null });
}

/** Replaces the state from outside the store's own actions (events, start-up); raises the sequence. */
export function replaceAccountState(state: AccountState): void {
  nextSequence();
  applyState(state);
}

/** Marks the store ready with the state it has (start-up, after a failed read). */
export function markAccountReady(): void {
  useAccountStore.setState({ ready: true });
}

async function refresh(): Promise<void> {
  const own = nextSequence();
  const answer = await nativeClient().getAccountState();
  if (sequence === own) applyState(answer);
}

async function startLogin(): Promise<void> {
  const own = nextSequence();
  useAccountStore.setState({ busy: 'login' });
  try {
    await nativeClient().startAccountLogin();
  } catch (error) {
    // The command's own failures arrive as texts; only the page's exceptions carry a message.
    if (sequence === own) {
      const message = error instanceof Error ? error.message : START_LOGIN_FAILED;
      useAccountStore.setState({ busy: null, state: { status: 'error', recoverable: true, message } });
    }
    return;
  }
  if (sequence === own) await refresh();
}

async function cancelLogin(): Promise<void> {
  const own = nextSequence();
  await nativeClient().cancelAccountLogin();
  if (sequence === own) useAccountStore.setState({ busy: null });
}

async function signOut(): Promise<void> {
  const own = nextSequence();
  useAccountStore.setState({ busy: 'logout' });
  try {
    await nativeClient().signOutAccount();
    if (sequence === own) await refresh();
  } finally {
    if (useAccountStore.getState().busy === 'logout') useAccountStore.setState({ busy: null });
  }
}

export const useAccountStore = create<AccountStoreState>(() => ({
  state: { status: 'signedOut' },
  ready: true,
  busy: null,
  refresh,
  startLogin,
  cancelLogin,
  signOut,
}));

/** The signed-in user's id, or null (start-up and credits: "signedIn" only). */
export function signedInUserId(state: AccountState): string | null {
  return state.status === 'signedIn' && state.user?.id ? state.user.id : null;
}

/** The refresh's account id: "signedIn", or "offlinePendingVerification" with a user. */
export function refreshAccountId(state: AccountState): string | null {
  if (state.status === 'signedIn' || state.status === 'offlinePendingVerification') {
    return state.user?.id ? state.user.id : null;
  }
  return null;
}

/**
 * Binds the store to the native side: `account-state-changed`, a refresh on window
 * focus and when the document becomes visible, and with `initialLoad` a first refresh
 * that falls back to signedOut when it fails before anything else happened.
 * The end function raises the sequence, so answers still on their way are dropped.
 */
export function startAccountStore({ initialLoad }: { initialLoad: boolean }): () => void {
  let active = true;
  const unlisten = nativeClient().onAccountStateChanged((state) => {
    if (active) replaceAccountState(state);
  });
  const refreshQuietly = () => {
    if (active) refresh().catch(() => {});
  };
  // An offline session is checked with the service again when the control
  // panel comes back into view, at most once a minute (the card promises it).
  const recheckOffline = () => {
    if (!active || !isControlPanelWindow()) return;
    if (useAccountStore.getState().state.status !== 'offlinePendingVerification') return;
    const now = Date.now();
    if (lastRecheckAt !== null && now - lastRecheckAt < RECHECK_INTERVAL_MS) return;
    lastRecheckAt = now;
    nativeClient().recheckAccountSession().catch(() => {});
  };
  const onFocus = () => {
    refreshQuietly();
    recheckOffline();
  };
  const onVisibility = () => {
    if (document.visibilityState === 'visible') onFocus();
  };
  window.addEventListener('focus', onFocus);
  document.addEventListener('visibilitychange', onVisibility);
  if (initialLoad) {
    const noted = sequence;
    refresh().catch(() => {
      if (active && sequence === noted + 1) applyState({ status: 'signedOut' });
    });
  }
  return () => {
    if (!active) return;
    active = false;
    nextSequence();
    unlisten();
    window.removeEventListener('focus', onFocus);
    document.removeEventListener('visibilitychange', onVisibility);
  };
}

export const __testing = {
  reset(): void {
    sequence = 0;
    lastRecheckAt = null;
    useAccountStore.setState({ state: { status: 'signedOut' }, ready: true, busy: null });
  },
};
