// The credit balance ("Treats") of the signed-in user, loaded once per panel and
// shared with every view through AccountCreditsProvider.
import { useQuery, type QueryClient } from '@tanstack/react-query';
import { createContext, useCallback, useContext, useEffect, useMemo, type ReactNode } from 'react';
import { creditsQueryKey, getQueryClient } from '../app/queryClient';
import { nativeClient } from '../native/client';
import type { AccountCredits } from '../native/types';
import { signedInUserId, useAccountStore } from '../stores/account';

export type AccountCreditsView =
  | { kind: 'hidden' }
  | { kind: 'loading' }
  | { kind: 'error' }
  | { kind: 'ready'; balance: number };

export interface AccountCreditsContextValue {
  view: AccountCreditsView;
  retry: () => void;
}

/** The window event that asks the credits to load again (dispatched after a real generation starts). */
export const REFRESH_ACCOUNT_CREDITS_EVENT = 'quillow:refresh-account-credits';

export function refreshAccountCredits(): void {
  window.dispatchEvent(new Event(REFRESH_ACCOUNT_CREDITS_EVENT));
}

const CREDITS_FRESH_MS = 30_000;

/** The view of one answer of get_account_credits. */
export function viewOfCredits(answer: AccountCredits | null): AccountCreditsView {
  if (!answer || typeof answer !== 'object') return { kind: 'error' };
  if (answer.uiVisible !== true) return { kind: 'hidden' };
  const hasError = answer.error !== undefined && answer.error !== null;
  if (hasError || typeof answer.balance !== 'number' || !Number.isFinite(answer.balance)) return { kind: 'error' };
  return { kind: 'ready', balance: answer.balance };
}

/** The view for a user (none: hidden), the query's status and its data. */
export function creditsView(
  userId: string | null,
  status: 'pending' | 'error' | 'success',
  data: AccountCredits | null | undefined,
): AccountCreditsView {
  if (!userId) return { kind: 'hidden' };
  if (status === 'error') return { kind: 'error' };
  if (data !== undefined) return viewOfCredits(data);
  return { kind: 'loading' };
}

/** Cancels the running loads of the user's credits and loads them again, skipping the native cache. */
export async function reloadAccountCredits(queryClient: QueryClient, userId: string): Promise<void> {
  const queryKey = creditsQueryKey(userId);
  await queryClient.cancelQueries({ queryKey, exact: true });
  await queryClient.fetchQuery({
    queryKey,
    queryFn: () => nativeClient().getAccountCredits(true),
    staleTime: 0,
    retry: false,
  });
}

const AccountCreditsContext = createContext<AccountCreditsContextValue | null>(null);

export function AccountCreditsProvider({ children }: { children?: ReactNode }) {
  const userId = useAccountStore((store) => signedInUserId(store.state));
  const queryClient = getQueryClient();
  const query = useQuery(
    {
      queryKey: creditsQueryKey(userId),
      queryFn: () => nativeClient().getAccountCredits(false),
      enabled: userId !== null,
      staleTime: CREDITS_FRESH_MS,
      retry: false,
    },
    queryClient,
  );

  const retry = useCallback(() => {
    if (!userId) return;
    // A failure shows through the query's state.
    reloadAccountCredits(queryClient, userId).catch(() => {});
  }, [queryClient, userId]);

  useEffect(() => {
    window.addEventListener(REFRESH_ACCOUNT_CREDITS_EVENT, retry);
    return () => window.removeEventListener(REFRESH_ACCOUNT_CREDITS_EVENT, retry);
  }, [retry]);

  const view = useMemo(() => creditsView(userId, query.status, query.data), [userId, query.status, query.data]);
  const value = useMemo(() => ({ view, retry }), [view, retry]);
  return <AccountCreditsContext.Provider value={value}>{children}</AccountCreditsContext.Provider>;
}

export function useAccountCreditsContext(): AccountCreditsContextValue {
  const value = useContext(AccountCreditsContext);
  if (!value) throw new Error('useAccountCreditsContext must be used within AccountCreditsProvider');
  return value;
}
