// The page's update state and its listener; the header button and the
// forced-update overlay read it.
import { create } from 'zustand';
import { nativeClient } from '../native/client';
import type { AppUpdateState } from '../native/types';

export const useUpdateState = create<{ state: AppUpdateState | null }>(() => ({ state: null }));

export function setUpdateState(state: AppUpdateState): void {
  useUpdateState.setState({ state });
}

/** Listens to `app-update-state`; with the initial load also asks get_app_update_state once. */
export function startUpdateStateListener({ initialLoad }: { initialLoad: boolean }): () => void {
  let stopped = false;
  const client = nativeClient();
  const unlisten = client.onAppUpdateState((state) => {
    if (!stopped) setUpdateState(state);
  });
  if (initialLoad) {
    client
      .getAppUpdateState()
      .then((state) => {
        if (!stopped) setUpdateState(state);
      })
      .catch(() => {});
  }
  return () => {
    stopped = true;
    unlisten();
  };
}
