// Where the views of later subsystems plug into the control panel frame.
// Each slot shows an empty state (tabs) or nothing (header button, overlay) or passes
// its children through (providers) until its feature replaces it here with its
// own component.
import type { ComponentType } from 'react';
import { AccountCreditsProvider as CreditsProvider } from '../account/credits';
import type { Preferences } from '../native/types';
import { ControlPanelPetsProvider as PetsProvider } from '../pets/ControlPanelPets';
import { PetsTab as PetsTabView } from '../pets/PetsTab';
import { TabEmptyState } from './TabEmptyState';
import type { ActionsTabProps, ChildrenProps, PetsTabProps } from './tabProps';

/** Pets tab. */
export const PetsTab: ComponentType<PetsTabProps> = PetsTabView;
/** Actions tab. */
export const ActionsTab: ComponentType<ActionsTabProps> = () => <TabEmptyState tab="actions" />;
/** Care tab. */
export { CareTab } from '../settings/CareTab';
/** Tasks tab. */
export { TasksTab } from '../settings/TasksTab';
/** General tab. */
export { GeneralTab } from '../settings/GeneralTab';

/** Header update button. */
export { HeaderUpdateButton } from '../updates/HeaderUpdateButton';
/** Forced-update overlay; shows only while an update is required. */
export { ForcedUpdateOverlay } from '../updates/ForcedUpdateOverlay';

/** ControlPanelPetsProvider. */
export const ControlPanelPetsProvider: ComponentType<ChildrenProps & { prefs: Preferences }> = PetsProvider;
/** AccountCreditsProvider. */
export const AccountCreditsProvider: ComponentType<ChildrenProps> = CreditsProvider;
/** One installed-basics reconciler per locally stored pet of the pets context. */
export const InstalledBasicsReconcilers: ComponentType = () => null;
