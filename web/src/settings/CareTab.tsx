// The care tab: warm reminders and the reminder sound.
import type { CareTabProps } from '../controlPanel/tabProps';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { Card, CommittedInput, Field, HelpPopover, Section, Toggle } from '../kit';
import type { WarmReminderRule } from '../native/types';
import { MAX_RULES, MIN_DELETABLE, newRule, parseMinutes, shownRules } from './reminders';
import './settings.css';

export function CareTab({ prefs, update, defaults }: CareTabProps) {
  const language = useLocale();
  const rules = shownRules(prefs.warmReminderRules ?? [], language, defaults);
  // Every change stores the list as shown, so a first edit of the defaults stores all of them.
  const saveRules = (next: WarmReminderRule[]) => update({ warmReminderRules: next });
  const change = (index: number, patch: Partial<WarmReminderRule>) =>
    saveRules(rules.map((rule, i) => (i === index ? { ...rule, ...patch } : rule)));
  const atLimit = rules.length >= MAX_RULES;

  return (
    <div className="control-panel-tab-body" data-testid="tab-care">
      <Section title={m.settings_tab_care()}>
        <Card>
          <div className="care-reminders-head">
            <span className="control-panel-label">{m.care_reminders_label()}</span>
            <HelpPopover text={m.care_reminders_hint()} />
          </div>
          <ul className="care-reminder-list">
            {rules.map((rule, index) => (
              <li className="care-reminder-row" key={rule.id} data-rule-id={rule.id}>
                <input
                  type="checkbox"
                  className="care-reminder-enabled"
                  checked={rule.enabled}
                  title={m.care_reminder_enable()}
                  aria-label={m.care_reminder_enable()}
                  onChange={(event) => change(index, { enabled: event.target.checked })}
                />
                <CommittedInput
                  className="care-reminder-message"
                  value={rule.message}
                  draftKey={`reminder:${rule.id}:message`}
                  title={m.care_reminder_content()}
                  aria-label={m.care_reminder_content()}
                  onCommit={(message) => change(index, { message })}
                />
                <CommittedInput
                  className="care-reminder-minutes"
                  value={String(rule.minutes)}
                  draftKey={`reminder:${rule.id}:minutes`}
                  inputMode="numeric"
                  title={m.care_interval_minutes()}
                  aria-label={m.care_interval_minutes()}
                  onCommit={(text) => {
                    const minutes = parseMinutes(text);
                    if (minutes !== null) change(index, { minutes });
                  }}
                />
                <span className="care-reminder-unit">{m.care_minutes_unit()}</span>
                {rules.length > MIN_DELETABLE ? (
                  <button
                    type="button"
                    className="control-panel-icon-btn care-reminder-delete"
                    title={m.care_delete_reminder()}
                    aria-label={m.care_delete_reminder()}
                    onClick={() => saveRules(rules.filter((_, i) => i !== index))}
                  >
                    ×
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
          <div className="care-reminder-actions">
            <button
              type="button"
              className="control-panel-soft-btn"
              disabled={atLimit}
              title={m.care_max_reminders_title()}
              onClick={() => saveRules([...rules, newRule(Date.now())])}
            >
              {atLimit ? m.care_at_limit() : m.care_add_reminder()}
            </button>
            <button
              type="button"
              className="control-panel-soft-btn"
              title={m.care_reset_defaults_title()}
              onClick={() => saveRules(defaults)}
            >
              {m.care_reset_defaults()}
            </button>
          </div>
          <Field label={m.care_sound_label()} hint={m.care_sound_hint()}>
            <Toggle
              checked={prefs.reminderSoundEnabled}
              title={m.care_sound_toggle()}
              label={m.care_sound_toggle()}
              onChange={(reminderSoundEnabled) => update({ reminderSoundEnabled })}
            />
          </Field>
        </Card>
      </Section>
    </div>
  );
}
