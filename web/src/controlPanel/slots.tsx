// Where the views of later subsystems plug into the control panel frame.
// Each slot shows an empty state (tabs) or nothing (header button, overlay) or passes
// its children through (providers) until its feature replaces it here with its
// own component.
import type { ComponentType } from 'react';
import { AccountSection } from '../account/AccountSection';
import { AccountCreditsProvider as CreditsProvider } from '../account/credits';
import { LanguageSelect } from '../i18n/LanguageSelect';
import * as m from '../i18n/messages';
import { Card, Field, Section } from '../kit';
import type { Preferences } from '../native/types';
import { UpdatesSection } from '../updates/UpdatesSection';
import { TabEmptyState } from './TabEmptyState';
import type { ActionsTabProps, CareTabProps, ChildrenProps, PetsTabProps, TabProps } from './tabProps';

/** Pets tab. */
export const PetsTab: ComponentType<PetsTabProps> = () => <TabEmptyState tab="pets" />;
/** Actions tab. */
export const ActionsTab: ComponentType<ActionsTabProps> = () => <TabEmptyState tab="actions" />;
/** Care tab. */
export const CareTab: ComponentType<CareTabProps> = () => <TabEmptyState tab="care" />;
/** Tasks tab. */
export const TasksTab: ComponentType<TabProps> = () => <TabEmptyState tab="tasks" />;
/** General tab: the account card and the language selector, until the whole tab lands. */
export const GeneralTab: ComponentType<TabProps> = ({ prefs, update }) => (
  <div className="control-panel-tab-body" data-testid="tab-general">
    <AccountSection />
    <Section title={m.settings_section_preferences()}>
      <Card>
        <Field label={m.app_language()}>
          <LanguageSelect prefs={prefs} update={update} />
        </Field>
      </Card>
    </Section>
    <UpdatesSection />
  </div>
);

/** Header update button. */
export { HeaderUpdateButton } from '../updates/HeaderUpdateButton';
/** Forced-update overlay; shows only while an update is required. */
export { ForcedUpdateOverlay } from '../updates/ForcedUpdateOverlay';

/** ControlPanelPetsProvider. */
export const ControlPanelPetsProvider: ComponentType<ChildrenProps & { prefs: Preferences }> = ({ children }) => (
  <>{children}</>
);
/** AccountCreditsProvider. */
export const AccountCreditsProvider: ComponentType<ChildrenProps> = CreditsProvider;
/** One installed-basics reconciler per locally stored pet of the pets context. */
export const InstalledBasicsReconcilers: ComponentType = () => null;
