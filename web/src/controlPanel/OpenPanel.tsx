import { useEffect, type ReactNode } from 'react';
import { startActionStateListener } from '../stores/actionStates';
import { startLocalClipsStore } from '../stores/localClips';
import { usePreferencesStore } from '../stores/preferences';
import { isStartupManaged } from '../stores/startupState';
import { ControlPanelFrame } from './ControlPanelFrame';
import { AccountCreditsProvider, ControlPanelPetsProvider, InstalledBasicsReconcilers } from './slots';

/** Unless start-up manages the stores, the local clips store and its progress listener run while the panel is open. */
function LocalClipProgressSync({ children }: { children?: ReactNode }) {
  useEffect(() => {
    if (isStartupManaged()) return undefined;
    return startLocalClipsStore({ initialLoad: true });
  }, []);
  return <>{children}</>;
}

/** Unless start-up manages the stores, `action-state-changed` feeds the action-state store while the panel is open. */
function ActionStateSync() {
  useEffect(() => {
    if (isStartupManaged()) return undefined;
    return startActionStateListener();
  }, []);
  return null;
}

/** The providers of the open panel, outermost first, with the frame inside them. */
export function OpenPanel() {
  const prefs = usePreferencesStore((state) => state.prefs);
  return (
    <LocalClipProgressSync>
      <ControlPanelPetsProvider prefs={prefs}>
        <AccountCreditsProvider>
          <ActionStateSync />
          <InstalledBasicsReconcilers />
          <ControlPanelFrame />
        </AccountCreditsProvider>
      </ControlPanelPetsProvider>
    </LocalClipProgressSync>
  );
}
