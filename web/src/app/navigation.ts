// Control panel navigation: applies each native navigation request once,
// moves the panel to the requested tab through its hash and acknowledges it.
import { hasNativeShell, nativeClient } from '../native/client';
import type { ControlPanelNavigation } from '../native/types';
import { actionsClipHash, hashOfTab, isTabName, showHash } from './routes';

let started = false;
// Sequences only grow: the last one applied is all a window must remember.
let lastAcknowledged = 0;

/**
 * The hash to show for a request, or undefined. Only the five panel tabs count: a tab
 * named `developer` (or any other name) is unknown here, so such a request is dropped
 * rather than turning the control panel into the pet view.
 */
export function hashForNavigationRequest(request: ControlPanelNavigation): string | undefined {
  const tab = request.tab;
  if (!tab || !isTabName(tab)) return undefined;
  const nonce = request.clipNonce;
  if (tab === 'actions' && request.clipKey && nonce !== undefined && nonce !== null) {
    return actionsClipHash(request.clipKey, nonce);
  }
  return hashOfTab(tab);
}

export async function handleNavigationRequest(request: ControlPanelNavigation): Promise<void> {
  if (!request || typeof request.sequence !== 'number') return;
  const sequence = request.sequence;
  if (sequence <= lastAcknowledged) return;
  const hash = hashForNavigationRequest(request);
  if (hash === undefined) return;
  // Checked and applied without waiting, so a request that arrives both as an event
  // and as the pending request is applied once.
  lastAcknowledged = sequence;
  showHash(hash);
  try {
    await nativeClient().acknowledgeControlPanelNavigation(sequence);
  } catch {
    // not retried: the native side keeps it pending until a reload
  }
}

/** Starts the handling at most once per window (inside the shell only); gives the stop function. */
export async function startControlPanelNavigation(): Promise<() => void> {
  if (!hasNativeShell() || started) return () => {};
  started = true;
  const client = nativeClient();
  let unlisten: () => void;
  try {
    unlisten = await client.whenControlPanelNavigationSubscribed((request) => {
      void handleNavigationRequest(request);
    });
  } catch {
    started = false;
    return () => {};
  }
  try {
    const pending = await client.getPendingControlPanelNavigation();
    if (pending) await handleNavigationRequest(pending);
  } catch {
    // the pending read failing leaves events as the only source
  }
  return () => {
    unlisten();
    started = false;
  };
}

export const __testing = {
  reset(): void {
    started = false;
    lastAcknowledged = 0;
  },
};
