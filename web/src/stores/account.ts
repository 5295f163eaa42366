// The account store of the page, as far as the page's foundation uses it:
// the account state with its change counter, refresh and starter. The account
// card and credits views read it.
import { create } from 'zustand';
import { nativeClient } from '../native/client';
import type { AccountState } from '../native/types';

export interface AccountStoreState {
  state: AccountState;
  ready: boolean;
  busy: string | null;
}

export const useAccountStore = create<AccountStoreState>(() => ({
  state: { status: 'signedOut' },
  ready: false,
  busy: null,
}));

let changeCounter = 0;

export function accountChangeCounter(): number {
  return changeCounter;
}

/** Applies a state: raises the counter, sets `ready` true and `busy` null. */
export function applyAccountState(state: AccountState): void {
  changeCounter += 1;
  useAccountStore.setState({ state, ready: true, busy: null });
}

/** Marks the store ready with the state it has (start-up runner, after a failed read). */
export function markAccountReady(): void {
  useAccountStore.setState({ ready: true });
}

/** Asks get_account_state and applies the answer only when the counter has not moved. */
export async function refreshAccount(): Promise<void> {
  const noted = changeCounter;
  const answer = await nativeClient().getAccountState();
  if (changeCounter === noted) applyAccountState(answer);
}

/** The signed-in user's id, or null (start-up: "signedIn" only). */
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

export function startAccountStore({ initialLoad }: { initialLoad: boolean }): () => void {
  let stopped = false;
  const client = nativeClient();
  const unlisten = client.onAccountStateChanged((state) => {
    if (!stopped) applyAccountState(state);
  });
  const onFocus = () => {
    if (!stopped) refreshAccount().catch(() => {});
  };
  const onVisibility = () => {
    if (!stopped && document.visibilityState === 'visible') refreshAccount().catch(() => {});
  };
  window.addEventListener('focus', onFocus);
  document.addEventListener('visibilitychange', onVisibility);
  if (initialLoad) {
    const startValue = changeCounter;
    refreshAccount().catch(() => {
      if (!stopped && changeCounter === startValue) applyAccountState({ status: 'signedOut' });
    });
  }
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten();
    window.removeEventListener('focus', onFocus);
    document.removeEventListener('visibilitychange', onVisibility);
  };
}

export const __testing = {
  reset(): void {
    changeCounter = 0;
    useAccountStore.setState({ state: { status: 'signedOut' }, ready: false, busy: null });
  },
};

