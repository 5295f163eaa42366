import { useEffect, useRef, useState } from 'react';
import { usePreferencesStore } from '../stores/preferences';
import { useStartupSnapshot } from '../stores/startupSnapshot';
import { useStartupState } from '../stores/startupState';
import { OpenPanel } from './OpenPanel';
import { ForcedUpdateOverlay } from './slots';
import { Splash } from './Splash';

/** Open when the snapshot is boot-ready, the preferences have loaded and start-up (if managed) has ended. */
export function isPanelOpen(input: {
  bootReady: boolean;
  prefsLoading: boolean;
  managed: boolean;
  status: 'loading' | 'ready' | 'degraded';
}): boolean {
  return input.bootReady && !input.prefsLoading && (!input.managed || input.status !== 'loading');
}

export function ControlPanelGate() {
  const bootReady = useStartupSnapshot((state) => state.bootReady);
  const prefsLoading = usePreferencesStore((state) => state.loading);
  const managed = useStartupState((state) => state.managed);
  const status = useStartupState((state) => state.status);
  // The gate starts closed on every load (the splash is shown at least once, even when
  // start-up is already done at the first render) and opens once mounted. Each input
  // only moves towards "open": once open, the gate stays open.
  const [mounted, setMounted] = useState(false);
  useEffect(() => setMounted(true), []);
  const openedRef = useRef(false);
  if (mounted && isPanelOpen({ bootReady, prefsLoading, managed, status })) openedRef.current = true;
  const open = openedRef.current;

  useEffect(() => {
    document.body.setAttribute('data-route', open ? 'control-panel' : 'splash');
  }, [open]);
  useEffect(() => () => document.body.removeAttribute('data-route'), []);

  if (!open) return <Splash />;
  return (
    <>
      <OpenPanel />
      <ForcedUpdateOverlay />
    </>
  );
}
