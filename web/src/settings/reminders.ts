// Warm reminder rules as the care tab shows and edits them.
import { defaultReminderRules } from '../defaults/reminderRules';
import { LANGUAGES, type Language } from '../i18n/runtime';
import type { WarmReminderRule } from '../native/types';

export const MAX_RULES = 5;
export const MIN_DELETABLE = 3;

/**
 * The stored rules, or the language's defaults when there are none. A default rule
 * still holding a default text of any language shows the current language's text.
 */
export function shownRules(
  stored: WarmReminderRule[],
  language: Language,
  defaults: WarmReminderRule[] = defaultReminderRules(language),
): WarmReminderRule[] {
  if (stored.length === 0) return defaults;
  const known = new Map<string, Set<string>>();
  for (const lang of LANGUAGES) {
    for (const rule of defaultReminderRules(lang)) {
      if (!known.has(rule.id)) known.set(rule.id, new Set());
      known.get(rule.id)!.add(rule.message);
    }
  }
  return stored.map((rule) => {
    const current = defaults.find((d) => d.id === rule.id);
    if (current && known.get(rule.id)?.has(rule.message)) return { ...rule, message: current.message };
    return rule;
  });
}

/** A minutes entry, or null when it is not a number. */
export function parseMinutes(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return null;
  return Math.min(1440, Math.max(1, Math.round(value)));
}

export function newRule(now: number): WarmReminderRule {
  return { id: `custom-${now}`, enabled: true, minutes: 30, message: '' };
}
