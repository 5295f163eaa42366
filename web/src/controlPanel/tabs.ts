import { TAB_NAMES, type TabName } from '../app/routes';
import * as m from '../i18n/messages';

const LABELS: Record<TabName, () => string> = {
  pets: () => m.settings_tab_pets(),
  actions: () => m.settings_tab_actions(),
  care: () => m.settings_tab_care(),
  tasks: () => m.settings_tab_tasks(),
  general: () => m.settings_tab_general(),
};

/** The tab's label in the current language. */
export function tabLabel(tab: TabName): string {
  return LABELS[tab]();
}

export { TAB_NAMES };
