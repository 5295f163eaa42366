import type { ReactNode } from 'react';
import type { ClipRequest } from '../app/routes';
import type { Preferences, WarmReminderRule } from '../native/types';

/** What the frame hands to every tab. */
export interface TabProps {
  prefs: Preferences;
  /** Lays a partial record over the latest preferences and saves it. */
  update: (patch: Partial<Preferences>) => void;
}

export interface CareTabProps extends TabProps {
  defaults: WarmReminderRule[];
  warmDefaultsReady: boolean;
}

export interface ActionsTabProps extends TabProps {
  active: boolean;
  focusClip: ClipRequest | null;
}

export interface PetsTabProps extends TabProps {
  onOpenActionsTab: () => void;
}

export interface ChildrenProps {
  children?: ReactNode;
}
