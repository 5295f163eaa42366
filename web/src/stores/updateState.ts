// The page's update state: the last `app-update-state` the native side sent,
// and the two calls the views make. A sequence number keeps a late answer
// from overwriting a newer event.
import { create } from 'zustand';
import { nativeClient } from '../native/client';
import type { AppUpdateState } from '../native/types';

export const useUpdateState = create<{ state: AppUpdateState | null }>(() => ({ state: null }));

let sequence = 0;

export function setUpdateState(state: AppUpdateState): void {
  sequence += 1;
  useUpdateState.setState({ state });
}

async function callAndStore(call: () => Promise<AppUpdateState>): Promise<AppUpdateState | null> {
  sequence += 1;
  const mine = sequence;
  let obtained: AppUpdateState | null = null;
  try {
    obtained = await call();
  } catch {
    try {
      obtained = await nativeClient().getAppUpdateState();
    } catch {
      obtained = null;
    }
  }
  if (obtained && mine === sequence) useUpdateState.setState({ state: obtained });
  return obtained;
}

export function checkUpdate(): Promise<AppUpdateState | null> {
  return callAndStore(() => nativeClient().checkAppUpdate());
}

export function runUpdate(): Promise<AppUpdateState | null> {
  return callAndStore(() => nativeClient().runAppUpdate());
}

/** Listens to `app-update-state`; with the initial load also asks get_app_update_state once. */
export function startUpdateStateListener({ initialLoad }: { initialLoad: boolean }): () => void {
  let stopped = false;
  const client = nativeClient();
  const unlisten = client.onAppUpdateState((state) => {
    if (!stopped) setUpdateState(state);
  });
  if (initialLoad) {
    const before = sequence;
    client
      .getAppUpdateState()
      .then((state) => {
        // Stored only when no event arrived meanwhile.
        if (!stopped && sequence === before) useUpdateState.setState({ state });
      })
      .catch(() => {});
  }
  return () => {
    stopped = true;
    unlisten();
  };
}

const BUSY = new Set(['checking', 'downloading', 'preparingInstall', 'installing']);
const blank = (text: string | null | undefined) => !text || text.trim() === '';

export function isBusy(state: AppUpdateState | null): boolean {
  return !!state && BUSY.has(state.status);
}

export function isRetry(state: AppUpdateState | null): boolean {
  return !!state && !state.updateRequired && state.status === 'error' && !blank(state.version);
}

export function headerUpdateVisible(state: AppUpdateState | null): boolean {
  if (!state || state.updateRequired) return false;
  if (state.status === 'available') return true;
  if (state.status === 'error' && state.version) return true;
  return isBusy(state) && !blank(state.version);
}
