// Where the views of later subsystems plug into the control panel frame (Part 2.108).
// Each slot shows an empty state (tabs) or nothing (header button, overlay) or passes
// its children through (providers) until the owning issue replaces it here with its
// own component.
import type { ComponentType } from 'react';
import type { Preferences } from '../native/types';
import { TabEmptyState } from './TabEmptyState';
import type { ActionsTabProps, CareTabProps, ChildrenProps, PetsTabProps, TabProps } from './tabProps';

/** Pets tab (Part 0.6). */
export const PetsTab: ComponentType<PetsTabProps> = () => <TabEmptyState tab="pets" />;
/** Actions tab (Part 0.7). */
export const ActionsTab: ComponentType<ActionsTabProps> = () => <TabEmptyState tab="actions" />;
/** Care tab (Part 0.3). */
export const CareTab: ComponentType<CareTabProps> = () => <TabEmptyState tab="care" />;
/** Tasks tab (Part 0.3). */
export const TasksTab: ComponentType<TabProps> = () => <TabEmptyState tab="tasks" />;
/** General tab (Part 0.3; holds the language selector, the account card and the updates section). */
export const GeneralTab: ComponentType<TabProps> = () => <TabEmptyState tab="general" />;

/** Header update button (Part 0.11). */
export const HeaderUpdateButton: ComponentType = () => null;
/** Forced-update overlay (Part 0.11); shows only while an update is required. */
export const ForcedUpdateOverlay: ComponentType = () => null;

/** ControlPanelPetsProvider (Part 0.6). */
export const ControlPanelPetsProvider: ComponentType<ChildrenProps & { prefs: Preferences }> = ({ children }) => (
  <>{children}</>
);
/** AccountCreditsProvider (Part 0.5). */
export const AccountCreditsProvider: ComponentType<ChildrenProps> = ({ children }) => <>{children}</>;
/** One installed-basics reconciler per locally stored pet of the pets context (Part 0.6). */
export const InstalledBasicsReconcilers: ComponentType = () => null;
