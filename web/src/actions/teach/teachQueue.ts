// The administrators' view of the two native teach queues (get_teach_queue_snapshot).
import { useCallback, useEffect, useRef, useState } from 'react';
import { nativeClient } from '../../native/client';
import type { AccountState, TeachQueueSnapshot } from '../../native/types';
import { useActionStates } from '../../stores/actionStates';
import { useAccountStore } from '../../stores/account';

export const TEACH_QUEUE_ERROR = 'Could not refresh the task queue. Please try again.';

export interface TeachQueueModel {
  snapshot: TeachQueueSnapshot | null;
  error: string | null;
  isAdmin: boolean;
  reload(): void;
}

export function isAdminAccount(state: AccountState): boolean {
  return state.status === 'signedIn' && state.user?.role === 'admin';
}

export function useTeachQueueSnapshot(): TeachQueueModel {
  const account = useAccountStore((s) => s.state);
  const isAdmin = isAdminAccount(account);
  const [snapshot, setSnapshot] = useState<TeachQueueSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  const seq = useRef(0);
  const accountRef = useRef(account);
  accountRef.current = account;

  const load = useCallback(() => {
    if (!isAdminAccount(accountRef.current)) return;
    const own = (seq.current += 1);
    const asked = accountRef.current;
    const current = () => mounted.current && seq.current === own && accountRef.current === asked;
    nativeClient()
      .getTeachQueueSnapshot()
      .then(
        (answer) => {
          if (!current()) return;
          setSnapshot(answer);
          setError(null);
        },
        () => {
          if (current()) setError(TEACH_QUEUE_ERROR);
        },
      );
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A new account state clears what the last one saw, then loads for an administrator.
  useEffect(() => {
    seq.current += 1;
    setSnapshot(null);
    setError(null);
    load();
  }, [account, load]);

  useEffect(
    () =>
      useActionStates.subscribe((next, previous) => {
        if (next.byKey !== previous.byKey) load();
      }),
    [load],
  );

  return { snapshot, error, isAdmin, reload: load };
}
