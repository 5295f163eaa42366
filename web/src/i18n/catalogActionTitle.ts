// Titles of the twenty built-in catalog actions in a language.
import { matchLocale } from './locale';
import * as m from './messages';

const BUILT_IN_CATALOG_ACTIONS = {
  big_yawn: m.catalog_action_big_yawn,
  drink_water: m.catalog_action_drink_water,
  ear_flick: m.catalog_action_ear_flick,
  eat_food: m.catalog_action_eat_food,
  head_shake: m.catalog_action_head_shake,
  head_tilt: m.catalog_action_head_tilt,
  paw_greeting: m.catalog_action_paw_greeting,
  peek_box: m.catalog_action_peek_box,
  play_ball: m.catalog_action_play_ball,
  rest_chin: m.catalog_action_rest_chin,
  rub_cheek: m.catalog_action_rub_cheek,
  side_glance: m.catalog_action_side_glance,
  sniff_flower: m.catalog_action_sniff_flower,
  tap_leaf: m.catalog_action_tap_leaf,
  tap_wobble_toy: m.catalog_action_tap_wobble_toy,
  tiny_sneeze: m.catalog_action_tiny_sneeze,
  touch_bubble: m.catalog_action_touch_bubble,
  watch_butterfly: m.catalog_action_watch_butterfly,
  watch_feather: m.catalog_action_watch_feather,
  wave_paw: m.catalog_action_wave_paw,
} as const;

/** The built-in title of a catalog action key in the language found in `language` (English when none); undefined for other keys. */
export function catalogActionTitle(actionKey: string, language: string): string | undefined {
  if (!Object.prototype.hasOwnProperty.call(BUILT_IN_CATALOG_ACTIONS, actionKey)) return undefined;
  const fn = BUILT_IN_CATALOG_ACTIONS[actionKey as keyof typeof BUILT_IN_CATALOG_ACTIONS];
  return fn({}, { locale: matchLocale(language) ?? 'en' });
}
