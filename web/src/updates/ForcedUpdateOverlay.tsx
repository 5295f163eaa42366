// Covers the whole control panel while the running version is unsupported:
// the user can update or quit. A developer simulation can be closed.
import { useEffect } from 'react';
import * as m from '../i18n/messages';
import { nativeClient } from '../native/client';
import type { AppUpdateState } from '../native/types';
import { isBusy, runUpdate, useUpdateState } from '../stores/updateState';
import { CLOSE_SIMULATION, SIMULATION_BANNER, SIMULATION_COMPLETE } from './devHints';
import { UpdateIcon } from './UpdateIcon';
import './updates.css';

function progressText(status: string): string {
  if (status === 'preparingInstall') return m.updates_preparing_install();
  if (status === 'installing') return m.updates_installing();
  if (status === 'checking') return m.updates_checking();
  return m.updates_downloading();
}

export interface ForcedUpdatePageProps {
  state: AppUpdateState;
  onUpdate: () => void;
  onExit: () => void;
  exitLabel: string;
  banner?: string;
  completionNote?: string;
}

export function ForcedUpdatePage({ state, onUpdate, onExit, exitLabel, banner, completionNote }: ForcedUpdatePageProps) {
  const busy = isBusy(state);
  const errored = state.status === 'error' && !!state.error;
  const tooltip = state.version ? m.updates_upgrade_tooltip({ version: state.version }) : undefined;
  return (
    <div className="forced-update-page forced-update-page--overlay">
      {banner ? <p className="forced-update-page__banner">{banner}</p> : null}
      <header className="forced-update-page__header">
        <h2 id="control-panel-forced-update-title">{m.forced_update_title()}</h2>
        <p>{m.forced_update_lead()}</p>
      </header>
      <dl className="forced-update-page__meta">
        <dt>{m.updates_current_version()}</dt>
        <dd>{state.currentVersion || '—'}</dd>
        <dt>{m.forced_update_target_version()}</dt>
        {/* No release is offered when the published one is itself below the minimum. */}
        <dd>{state.version || state.minimumSupportedVersion || '—'}</dd>
      </dl>
      {busy ? (
        <output className="forced-update-page__progress" aria-live="polite">
          {progressText(state.status)}
        </output>
      ) : null}
      {errored ? <p className="forced-update-page__error">{state.error}</p> : null}
      {completionNote ? (
        <p className="forced-update-page__hint forced-update-page__hint--success">{completionNote}</p>
      ) : null}
      {!completionNote ? (
        <div className="forced-update-page__actions">
          <button
            type="button"
            className="control-panel-actions-cta"
            disabled={busy}
            aria-busy={busy || undefined}
            title={tooltip}
            onClick={onUpdate}
          >
            {busy ? <UpdateIcon kind="busy" /> : null}
            {busy ? m.updates_upgrading() : errored ? m.updates_retry_upgrade() : m.updates_upgrade()}
          </button>
        </div>
      ) : null}
      <footer className="forced-update-page__footer">
        <button type="button" className="forced-update-page__ghost" onClick={onExit}>
          {exitLabel}
        </button>
      </footer>
    </div>
  );
}

export function ForcedUpdateOverlay() {
  const state = useUpdateState((s) => s.state);
  const required = !!state?.updateRequired;
  const simulation = !!state?.devSimulation;

  useEffect(() => {
    if (!required || simulation) return undefined;
    // Escape must not close or leave anything while the update is required.
    const swallow = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener('keydown', swallow, true);
    return () => window.removeEventListener('keydown', swallow, true);
  }, [required, simulation]);

  if (!state || !required) return null;
  const onExit = () => {
    const client = nativeClient();
    (simulation ? client.dismissDevUpdateSimulation() : client.exitAppForUpdate()).catch(() => {});
  };
  return (
    <div
      className="control-panel-forced-update-overlay"
      role="dialog"
      aria-modal="true"
      aria-labelledby="control-panel-forced-update-title"
    >
      <ForcedUpdatePage
        state={state}
        onUpdate={() => void runUpdate()}
        onExit={onExit}
        exitLabel={simulation ? CLOSE_SIMULATION : m.forced_update_exit_app()}
        banner={simulation ? SIMULATION_BANNER : undefined}
        completionNote={state.devSimulationComplete ? SIMULATION_COMPLETE : undefined}
      />
    </div>
  );
}
