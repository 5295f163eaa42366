// The general tab: account, language, web search, shortcuts, updates, contact.
import { AccountSection } from '../account/AccountSection';
import type { TabProps } from '../controlPanel/tabProps';
import { webUrl } from '../defaults/webOrigin';
import { LanguageSelect } from '../i18n/LanguageSelect';
import * as m from '../i18n/messages';
import { Card, CommittedInput, Field, Section, Select } from '../kit';
import { nativeClient } from '../native/client';
import { UpdatesSection } from '../updates/UpdatesSection';
import { ShortcutRecorder } from './ShortcutRecorder';
import './settings.css';

const ENGINES = ['baidu', 'bing', 'google', 'duckduckgo', 'sogou', 'custom'] as const;
type Engine = (typeof ENGINES)[number];

function engineLabel(engine: Engine): string {
  switch (engine) {
    case 'baidu':
      return m.engine_baidu();
    case 'bing':
      return m.engine_bing();
    case 'google':
      return m.engine_google();
    case 'duckduckgo':
      return m.engine_duckduckgo();
    case 'sogou':
      return m.engine_sogou();
    default:
      return m.general_search_custom();
  }
}

export function GeneralTab({ prefs, update }: TabProps) {
  const engine = (ENGINES as readonly string[]).includes(prefs.searchEngine) ? (prefs.searchEngine as Engine) : 'google';
  return (
    <div className="control-panel-tab-body" data-testid="tab-general">
      <AccountSection />
      <Section title={m.settings_section_preferences()}>
        <Card>
          <Field label={m.app_language()}>
            <LanguageSelect prefs={prefs} update={update} />
          </Field>
        </Card>
      </Section>
      <Section title={m.settings_section_search()}>
        <Card>
          <Field label={m.general_search_engine()}>
            <Select<Engine>
              value={engine}
              title={m.general_search_engine_title()}
              label={m.general_search_engine()}
              options={ENGINES.map((value) => ({ value, label: engineLabel(value) }))}
              onChange={(searchEngine) => update({ searchEngine })}
            />
          </Field>
          {engine === 'custom' ? (
            <Field label={m.general_custom_search_url()}>
              <CommittedInput
                value={prefs.customSearchUrl ?? ''}
                draftKey="general:custom-search-url"
                placeholder={m.general_custom_search_placeholder()}
                aria-label={m.general_custom_search_url()}
                onCommit={(text) => {
                  const trimmed = text.trim();
                  if (trimmed !== prefs.customSearchUrl) update({ customSearchUrl: trimmed });
                }}
              />
            </Field>
          ) : null}
        </Card>
      </Section>
      <Section title={m.settings_section_shortcuts()}>
        <Card>
          <Field label={m.general_screenshot_shortcut()}>
            <ShortcutRecorder value={prefs.screenshotShortcut ?? ''} onRecord={(screenshotShortcut) => update({ screenshotShortcut })} />
          </Field>
        </Card>
      </Section>
      <UpdatesSection />
      <Section title={m.settings_contact_title()}>
        <Card>
          <Field label={m.settings_contact_label()} hint={m.settings_contact_hint()}>
            <button
              type="button"
              className="control-panel-soft-btn"
              onClick={() => nativeClient().openUrl(webUrl('/contact')).catch((error: unknown) => console.error(error))}
            >
              {m.settings_contact_open()}
            </button>
          </Field>
        </Card>
      </Section>
    </div>
  );
}
