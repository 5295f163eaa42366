// The general tab's "Updates" section: the running version and a check.
import { useEffect, useRef, useState } from 'react';
import * as m from '../i18n/messages';
import { Card, Field, Section } from '../kit';
import { checkUpdate, useUpdateState } from '../stores/updateState';
import { updateErrorText } from './devHints';
import { UpdateIcon } from './UpdateIcon';
import './updates.css';

const UP_TO_DATE_NOTE_MS = 3000;

export function UpdatesSection() {
  const state = useUpdateState((s) => s.state);
  const [upToDateNote, setUpToDateNote] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const checking = state?.status === 'checking';
  let hint = '—';
  if (state) {
    if (state.status === 'available' && !state.updateRequired && state.version?.trim()) {
      hint = `${state.currentVersion} (${m.updates_available({ version: state.version })})`;
    } else if (upToDateNote) {
      hint = `${state.currentVersion} (${m.settings_pets_refresh_up_to_date()})`;
    } else {
      hint = state.currentVersion;
    }
  }
  const showError = state?.status === 'error' && !!state.error && !state.updateRequired && !state.version;

  const onCheck = async () => {
    if (timer.current) clearTimeout(timer.current);
    setUpToDateNote(false);
    const result = await checkUpdate();
    if (result?.status === 'upToDate') {
      setUpToDateNote(true);
      timer.current = setTimeout(() => setUpToDateNote(false), UP_TO_DATE_NOTE_MS);
    }
  };

  return (
    <Section title={m.updates_title()}>
      <Card>
        <Field label={m.updates_current_version()} hint={hint}>
          <button
            type="button"
            className="control-panel-soft-btn control-panel-updates-check"
            disabled={checking}
            aria-busy={checking || undefined}
            onClick={() => void onCheck()}
          >
            {checking ? <UpdateIcon kind="busy" /> : null}
            {checking ? m.updates_checking() : m.updates_check()}
          </button>
        </Field>
        {state?.updateRequired ? <p className="control-panel-hint">{m.updates_required_notice()}</p> : null}
        {showError ? <p className="control-panel-error control-panel-updates-error">{updateErrorText(state.error ?? '')}</p> : null}
      </Card>
    </Section>
  );
}
