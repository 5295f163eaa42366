// The default warm-reminder rules of a language, passed to the care tab.
import * as m from '../i18n/messages';
import type { Language } from '../i18n/runtime';
import type { WarmReminderRule } from '../native/types';

export function defaultReminderRules(language: Language): WarmReminderRule[] {
  const options = { locale: language };
  return [
    { id: 'move', enabled: true, minutes: 25, message: m.dialogue_warm_move({}, options) },
    { id: 'water', enabled: false, minutes: 45, message: m.dialogue_warm_water({}, options) },
    { id: 'eyes', enabled: false, minutes: 60, message: m.dialogue_warm_eyes({}, options) },
  ];
}
