// The control panel header's update button, shown while an update can be run.
import * as m from '../i18n/messages';
import type { AppUpdateState } from '../native/types';
import { headerUpdateVisible, isBusy, isRetry, runUpdate, useUpdateState } from '../stores/updateState';
import { UpdateIcon } from './UpdateIcon';
import './updates.css';

/** What a finished rehearsal left to say where it was started; the forced view has its own. */
export function rehearsalClosingText(state: AppUpdateState | null): string | null {
  if (!state || state.updateRequired || !state.devSimulationComplete) return null;
  return state.releaseNotes?.trim() ? state.releaseNotes : null;
}

export function HeaderUpdateButton() {
  const state = useUpdateState((s) => s.state);
  const closing = rehearsalClosingText(state);
  if (closing) {
    return (
      <div className="control-panel-header-updates">
        <div className="control-panel-header-updates__row">
          <output className="control-panel-section-action-feedback control-panel-header-updates__note" aria-live="polite">
            {closing}
          </output>
        </div>
      </div>
    );
  }
  if (!state || !headerUpdateVisible(state)) return null;
  const busy = isBusy(state);
  const retry = isRetry(state);
  const label = busy ? m.updates_upgrading() : retry ? m.updates_retry_upgrade() : m.updates_upgrade();
  const tooltip = state.version?.trim() && !busy ? m.updates_upgrade_tooltip({ version: state.version }) : undefined;
  return (
    <div className="control-panel-header-updates">
      <div className="control-panel-header-updates__row">
        <div className="control-panel-header-updates__actions">
          <button
            type="button"
            className="control-panel-soft-btn is-filled control-panel-header-update-btn"
            disabled={busy}
            aria-busy={busy || undefined}
            title={tooltip}
            onClick={() => void runUpdate()}
          >
            <UpdateIcon kind={busy ? 'busy' : retry ? 'retry' : 'update'} />
            {label}
          </button>
        </div>
        {retry && state.error ? (
          <output
            className="control-panel-section-action-feedback control-panel-section-action-feedback--error"
            aria-live="polite"
          >
            {state.error}
          </output>
        ) : null}
      </div>
    </div>
  );
}
