// Where the views of later subsystems plug into the control panel frame.
// Each slot names its feature's component; a slot without one shows nothing
// (header button, overlay) or passes its children through (providers).
import type { ComponentType } from 'react';
import { AccountCreditsProvider as CreditsProvider } from '../account/credits';
import { ActionsTab as ActionsTabView } from '../actions/ActionsTab';
import type { Preferences } from '../native/types';
import { ControlPanelPetsProvider as PetsProvider } from '../pets/ControlPanelPets';
import { PetsTab as PetsTabView } from '../pets/PetsTab';
import type { ActionsTabProps, ChildrenProps, PetsTabProps } from './tabProps';

/** Pets tab. */
export const PetsTab: ComponentType<PetsTabProps> = PetsTabView;
/** Actions tab. */
export const ActionsTab: ComponentType<ActionsTabProps> = ActionsTabView;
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
