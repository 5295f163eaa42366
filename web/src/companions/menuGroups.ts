// The pet menu's action items: the eight basic actions (learned or to teach) and the
// pet's own learned actions, labelled in the page's language.
import { catalogActionTitle } from '../i18n/catalogActionTitle';
import * as m from '../i18n/messages';
import type { Language } from '../i18n/runtime';
import type { CatalogAction, LocalActionClip } from '../native/types';
import { BASIC_ACTION_KEYS, HIDE_SEEK_KEY, isCustomKey, normalizeClipKey, type BasicActionKey } from '../pet/clips/actionKeys';
import { HIDE_SEEK_FRAME_COUNT, catalogActionKey } from '../pet/clips/clipCatalog';

export interface ActionItem {
  clipKey: string;
  learned: boolean;
  label: string;
}

export interface MenuGroups {
  basic: ActionItem[];
  extended: ActionItem[];
  hideSeekVisible: boolean;
}

const BASIC_LABELS: Record<BasicActionKey, (inputs: Record<string, never>, options: { locale: string }) => string> = {
  sit_idle: m.menu_action_sit_idle,
  lick_paw: m.menu_action_lick_paw,
  look_around: m.menu_action_look_around,
  sleep_loop: m.menu_action_sleep_loop,
  scratch: m.menu_action_scratch,
  happy_squint: m.menu_action_happy_squint,
  tongue_boop: m.menu_action_tongue_boop,
  tease: m.menu_action_tease,
};

function frameCount(clip: LocalActionClip): number {
  return Array.isArray(clip.frames) ? clip.frames.length : 0;
}

/** A catalog action's label: the built-in title, else the entry's own label, else the key. */
export function catalogLabel(key: string, actions: readonly CatalogAction[], language: Language): string {
  const builtIn = catalogActionTitle(key, language);
  if (builtIn !== undefined) return builtIn;
  const entry = actions.find((action) => catalogActionKey(action) === key);
  const labels = entry?.labels as { en?: unknown; zh?: unknown } | undefined;
  const label = language.startsWith('zh') ? labels?.zh : labels?.en;
  return typeof label === 'string' && label ? label : key;
}

export function menuGroups(clips: readonly LocalActionClip[], actions: readonly CatalogAction[], language: Language): MenuGroups {
  const keys = new Set(clips.map((clip) => normalizeClipKey(clip.clipKey)));
  const basic = BASIC_ACTION_KEYS.map((key) => ({
    clipKey: key,
    learned: keys.has(key),
    label: BASIC_LABELS[key]({}, { locale: language }),
  }));
  const custom = new Set(
    clips.filter((clip) => frameCount(clip) > 0).map((clip) => normalizeClipKey(clip.clipKey)).filter(isCustomKey),
  );
  const catalogOrder = actions.map(catalogActionKey).filter((key, index, all) => custom.has(key) && all.indexOf(key) === index);
  const rest = [...custom].filter((key) => !catalogOrder.includes(key)).sort();
  const extended = [...catalogOrder, ...rest].map((key) => ({ clipKey: key, learned: true, label: catalogLabel(key, actions, language) }));
  const hideSeekVisible = clips.some(
    (clip) => normalizeClipKey(clip.clipKey) === HIDE_SEEK_KEY && frameCount(clip) === HIDE_SEEK_FRAME_COUNT,
  );
  return { basic, extended, hideSeekVisible };
}

export function emptyGroups(): MenuGroups {
  return { basic: [], extended: [], hideSeekVisible: false };
}

/** Rows the menu window is sized for: 0 when empty, else at most 20. */
export function menuItemCount(groups: MenuGroups): number {
  if (groups.basic.length === 0 && groups.extended.length === 0) return 0;
  return Math.min(20, groups.basic.length + groups.extended.length + (groups.extended.length > 0 ? 1 : 0));
}
