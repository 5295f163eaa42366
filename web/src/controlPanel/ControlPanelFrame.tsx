// The control panel frame: header with the logo, tab bar, scroll area.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { clipRequestOfHash, hashOfTab, showHash, tabOfHash, type TabName } from '../app/routes';
import { actionsTrace } from '../debug/actionsTrace';
import { loadPetRuntime } from '../defaults/petRuntime';
import { defaultReminderRules } from '../defaults/reminderRules';
import { pageLocaleFor } from '../i18n/locale';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { Segmented, cx, useScrollMemory } from '../kit';
import { nativeClient } from '../native/client';
import { useWindowCut } from '../native/useWindowCut';
import type { Preferences } from '../native/types';
import { save, usePreferencesStore } from '../stores/preferences';
import { isStartupManaged, useStartupState } from '../stores/startupState';
import { PawIcon } from './PawIcon';
import { LOGO_URL } from './Splash';
import { ActionsTab, CareTab, GeneralTab, HeaderUpdateButton, PetsTab, TasksTab } from './slots';
import { TAB_NAMES, tabLabel } from './tabs';

const TAB_ID_PREFIX = 'control-panel';
// The corner radius of .control-panel-shell.
const SHELL_RADIUS = 22;

/** The tab pattern's panel of a tab, labelled by its tab button. */
function tabPanelProps(tab: TabName) {
  return { role: 'tabpanel', id: `${TAB_ID_PREFIX}-panel-${tab}`, 'aria-labelledby': `${TAB_ID_PREFIX}-tab-${tab}` } as const;
}

function currentHash(): string {
  return window.location.hash;
}

/** Shows a tab through its hash (unless it is already the hash); the frame follows `hashchange`. */
export function showTab(tab: TabName, activePetId: string): void {
  if (tab === 'actions') actionsTrace('setControlPanelTab(actions)', { activePetId });
  showHash(hashOfTab(tab));
}

export function ControlPanelFrame() {
  useLocale(); // re-render in a new language when it changes without a reload
  const prefs = usePreferencesStore((state) => state.prefs);
  const [hash, setHash] = useState(currentHash);
  const [logoFailed, setLogoFailed] = useState(false);
  const [packageReady, setPackageReady] = useState(() => useStartupState.getState().packageReady);

  // The latest preferences the frame has seen or written: two updates made before the
  // store renders the frame again both survive.
  const latest = useRef<Preferences>(prefs);
  const seen = useRef<Preferences>(prefs);
  if (seen.current !== prefs) {
    seen.current = prefs;
    latest.current = prefs;
  }

  useEffect(() => {
    const onHashChange = () => setHash(currentHash());
    window.addEventListener('hashchange', onHashChange);
    return () => window.removeEventListener('hashchange', onHashChange);
  }, []);

  useEffect(() => {
    if (isStartupManaged()) return;
    let cancelled = false;
    nativeClient()
      .loadDefaultPackage()
      .then((selection) => {
        if (!selection) throw new Error('No pet is selected');
        return loadPetRuntime(selection);
      })
      .then(
        () => !cancelled && setPackageReady(true),
        () => !cancelled && setPackageReady(false),
      );
    return () => {
      cancelled = true;
    };
  }, []);

  const update = useCallback((patch: Partial<Preferences>) => {
    const next = { ...latest.current, ...patch };
    latest.current = next;
    save(next).catch((error) => console.error('Saving preferences failed', error));
  }, []);

  const tab = tabOfHash(hash);
  const clip = useMemo(() => clipRequestOfHash(hash), [hash]);
  const language = pageLocaleFor(prefs.locale);
  const defaults = useMemo(() => defaultReminderRules(language), [language]);
  const scrollRef = useScrollMemory(`tab:${tab}`);
  const title = m.control_panel_title();
  const shellRef = useRef<HTMLDivElement>(null);
  useWindowCut(shellRef, SHELL_RADIUS);

  const options = TAB_NAMES.map((name) => ({
    value: name,
    label: tabLabel(name),
    icon: name === tab ? <PawIcon /> : undefined,
  }));

  return (
    <div ref={shellRef} className="control-panel-shell" data-theme="minimal" data-testid="control-panel-frame" data-tab={tab}>
      <header className="control-panel-header" data-zonel-drag-region="true">
        <div className="control-panel-header-brand" data-zonel-drag-region="true">
          <div className="control-panel-header-brand-copy" data-zonel-drag-region="true">
            <span className="control-panel-brand-powered-by" data-zonel-drag-region="true">
              Powered by
            </span>
            {logoFailed ? (
              <h1 className="control-panel-brand-fallback" data-zonel-drag-region="true">
                {title}
              </h1>
            ) : (
              // The page's heading: the logo, named by its alternative text.
              <h1 className="control-panel-brand-heading" data-zonel-drag-region="true">
                <img
                  className="control-panel-brand-logo"
                  src={LOGO_URL}
                  alt={title}
                  draggable={false}
                  data-zonel-drag-region="true"
                  onError={() => setLogoFailed(true)}
                />
              </h1>
            )}
          </div>
        </div>
        <div className="control-panel-header-actions">
          <HeaderUpdateButton />
        </div>
      </header>
      <nav className="control-panel-tabs-nav" aria-label={title}>
        <Segmented
          className="control-panel-tabs"
          value={tab}
          options={options}
          onChange={(next) => showTab(next, latest.current.activePetId)}
          titleFor={(label) => m.settings_tab_switch({ label })}
          idPrefix={TAB_ID_PREFIX}
        />
      </nav>
      <main
        key={tab}
        ref={scrollRef}
        className={cx(
          'control-panel-scroll',
          tab === 'actions' && 'control-panel-scroll--actions',
          tab === 'pets' && 'control-panel-scroll--pets',
        )}
      >
        {tab === 'general' || tab === 'care' || tab === 'tasks' ? (
          <div {...tabPanelProps(tab)}>
            {tab === 'general' ? <GeneralTab prefs={prefs} update={update} /> : null}
            {tab === 'care' ? (
              <CareTab prefs={prefs} update={update} defaults={defaults} warmDefaultsReady={packageReady} />
            ) : null}
            {tab === 'tasks' ? <TasksTab prefs={prefs} update={update} /> : null}
          </div>
        ) : null}
        <div className="control-panel-tab-panel" hidden={tab !== 'actions'} {...tabPanelProps('actions')}>
          <ActionsTab prefs={prefs} update={update} active={tab === 'actions'} focusClip={clip} />
        </div>
        <div className="control-panel-tab-panel" hidden={tab !== 'pets'} {...tabPanelProps('pets')}>
          <PetsTab prefs={prefs} update={update} onOpenActionsTab={() => showTab('actions', latest.current.activePetId)} />
        </div>
      </main>
    </div>
  );
}
