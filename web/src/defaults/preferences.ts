// The page's default preferences record and the idle-sleep bounds.
import type { Preferences } from '../native/types';
import { webUrl } from './webOrigin';

export const SLEEP_AFTER_MIN_SECONDS = 5;
export const SLEEP_AFTER_MAX_SECONDS = 18000;

/** A fresh copy of the defaults, keys in the record's order. */
export function defaultPreferences(): Preferences {
  return {
    locale: '',
    scale: 0.8,
    sleepAfterSeconds: 300,
    sleepUnit: 'minutes',
    companionChatterEnabled: false,
    reminderSoundEnabled: true,
    launchAtLogin: false,
    uiTheme: 'cute',
    warmReminderRules: [],
    activePetId: '',
    windowX: 120,
    windowY: 120,
    searchEngine: 'google',
    customSearchUrl: '',
    searchOpenMethod: 'system',
    searchOpenApp: '',
    screenshotShortcut: 'CommandOrControl+Shift+S',
    tasks: [],
    customizationUrl: webUrl('/contact'),
    petDisplayNames: {},
    devPetRegionOverlay: false,
    petVisible: true,
    clickThrough: false,
    typingCompanionEnabled: true,
  };
}
