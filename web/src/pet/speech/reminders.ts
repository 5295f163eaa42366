// Warm reminders and task reminders: which rules are in effect, which one is due, and
// which task reminders already fired (kept in the page's storage, so a restarted pet
// view never repeats a past-due reminder).
import * as m from '../../i18n/messages';
import { LANGUAGES, type Language } from '../../i18n/runtime';
import { defaultReminderRules } from '../../defaults/reminderRules';
import type { PetTask, WarmReminderRule } from '../../native/types';
import { readStorage, writeStorage } from '../../stores/storage';

export const MAX_RULES = 5;
export const DEFAULT_MINUTES = 25;
const PREFIXES = ['🚶', '💧', '👀', '🌱', '💫'];
const DEFAULT_IDS = ['move', 'water', 'eyes'];

export interface ReminderRule {
  id: string;
  enabled: boolean;
  minutes: number;
  message: string;
}

function startsWithEmoji(text: string): boolean {
  return /^\p{Extended_Pictographic}/u.test(text);
}

/** The rules that count: the stored ones (defaults when none), at most five, each made whole. */
export function effectiveRules(stored: readonly WarmReminderRule[] | null | undefined, language: Language): ReminderRule[] {
  const defaults = defaultReminderRules(language);
  const list = stored && stored.length > 0 ? stored : defaults;
  const defaultTexts = new Map<string, Set<string>>();
  for (const id of DEFAULT_IDS) defaultTexts.set(id, new Set());
  for (const code of LANGUAGES) {
    for (const rule of defaultReminderRules(code)) defaultTexts.get(rule.id)?.add(rule.message);
  }
  return list.slice(0, MAX_RULES).map((rule, index) => {
    const raw = rule as Partial<WarmReminderRule>;
    const id = typeof raw.id === 'string' && raw.id ? raw.id : `reminder-${index + 1}`;
    const minutesIn = raw.minutes;
    const minutes =
      typeof minutesIn === 'number' && Number.isFinite(minutesIn) && minutesIn > 0 ? Math.round(minutesIn) : DEFAULT_MINUTES;
    let message = typeof raw.message === 'string' ? raw.message : '';
    // An untouched default text follows the language.
    if (defaultTexts.get(id)?.has(message)) message = defaults.find((d) => d.id === id)?.message ?? message;
    message = message.trim();
    if (!startsWithEmoji(message)) message = `${PREFIXES[index % PREFIXES.length]} ${message}`;
    return { id, enabled: raw.enabled === true, minutes, message };
  });
}

/** The first enabled rule whose interval has passed since it last fired (or since the view started). */
export function dueRule(
  rules: readonly ReminderRule[],
  lastFired: ReadonlyMap<string, number>,
  startedAt: number,
  now: number,
): ReminderRule | null {
  for (const rule of rules) {
    if (!rule.enabled) continue;
    const since = lastFired.get(rule.id) ?? startedAt;
    if (now - since >= rule.minutes * 60_000) return rule;
  }
  return null;
}

/** When the next rule is due (epoch ms), or null when no rule is enabled. */
export function nextRuleDueAt(rules: readonly ReminderRule[], lastFired: ReadonlyMap<string, number>, startedAt: number): number | null {
  let next: number | null = null;
  for (const rule of rules) {
    if (!rule.enabled) continue;
    const at = (lastFired.get(rule.id) ?? startedAt) + rule.minutes * 60_000;
    if (next === null || at < next) next = at;
  }
  return next;
}

export function taskKey(task: PetTask): string {
  return `${task.id}:${Number(task.dueAtMs)}`;
}

function dueAtOf(task: PetTask): number {
  const due = task.dueAtMs;
  return typeof due === 'number' && Number.isFinite(due) ? due : 0;
}

function isPending(task: PetTask): boolean {
  return task.enabled !== false && task.done !== true && dueAtOf(task) > 0;
}

export function dueTask(tasks: readonly PetTask[], fired: ReadonlySet<string>, now: number): PetTask | null {
  for (const task of tasks) {
    if (isPending(task) && dueAtOf(task) <= now && !fired.has(taskKey(task))) return task;
  }
  return null;
}

/** The earliest future due time among pending tasks that have not fired. */
export function nextTaskDueAt(tasks: readonly PetTask[], fired: ReadonlySet<string>, now: number): number | null {
  let next: number | null = null;
  for (const task of tasks) {
    const due = dueAtOf(task);
    if (!isPending(task) || fired.has(taskKey(task)) || due <= now) continue;
    if (next === null || due < next) next = due;
  }
  return next;
}

export function taskReminderText(task: PetTask, language: Language): string {
  return m.tasks_reminder_speech({ title: String(task.title ?? '') }, { locale: language });
}

export const FIRED_TASKS_STORAGE_KEY = 'quillow:pet-task-reminders-fired';

export function readFiredTasks(): Set<string> {
  const raw = readStorage(FIRED_TASKS_STORAGE_KEY);
  if (!raw) return new Set();
  try {
    const parsed = JSON.parse(raw) as unknown;
    return new Set(Array.isArray(parsed) ? parsed.filter((key): key is string => typeof key === 'string') : []);
  } catch {
    return new Set();
  }
}

/** Keeps only keys of tasks that still exist with that due time, so the stored list never grows past the task list. */
export function writeFiredTasks(fired: ReadonlySet<string>, tasks: readonly PetTask[]): void {
  const live = new Set(tasks.map(taskKey));
  writeStorage(FIRED_TASKS_STORAGE_KEY, JSON.stringify([...fired].filter((key) => live.has(key))));
}
