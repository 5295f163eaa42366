// Times of the tasks tab, in the page's language.
import type { Language } from '../i18n/runtime';
import type { PetTask } from '../native/types';

const DATE_TAGS: Record<Language, string> = {
  en: 'en',
  zh: 'zh-CN',
  ja: 'ja-JP',
  ko: 'ko-KR',
  es: 'es',
  pt: 'pt-BR',
  de: 'de',
  fr: 'fr',
  it: 'it',
};

export function dateTag(language: Language): string {
  return DATE_TAGS[language];
}

/** The current local time with minutes and below at 0, plus one hour. */
export function nextFullHour(now: Date = new Date()): number {
  const d = new Date(now.getTime());
  d.setMinutes(0, 0, 0);
  d.setHours(d.getHours() + 1);
  return d.getTime();
}

function clock(d: Date): string {
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export function shortDateTime(ms: number, language: Language): string {
  const d = new Date(ms);
  const date = new Intl.DateTimeFormat(dateTag(language), { month: 'short', day: 'numeric' }).format(d);
  return `${date} ${clock(d)}`;
}

export function longDateTime(ms: number, language: Language): string {
  const d = new Date(ms);
  const date = new Intl.DateTimeFormat(dateTag(language), { year: 'numeric', month: 'long', day: 'numeric' }).format(d);
  return `${date} ${clock(d)}`;
}

export function monthTitle(year: number, month: number, language: Language): string {
  return new Intl.DateTimeFormat(dateTag(language), { year: 'numeric', month: 'long' }).format(new Date(year, month, 1));
}

/** The month's cells, Monday first: null for the blanks before the 1st and after the last day. */
export function monthCells(year: number, month: number): (number | null)[] {
  const first = new Date(year, month, 1).getDay(); // 0 Sunday
  const leading = (first + 6) % 7;
  const days = new Date(year, month + 1, 0).getDate();
  const cells: (number | null)[] = Array.from({ length: leading }, () => null);
  for (let day = 1; day <= days; day++) cells.push(day);
  while (cells.length % 7 !== 0) cells.push(null);
  return cells;
}

/** Open tasks first, then done ones; the newest first within each. */
export function orderedTasks(tasks: PetTask[], hideDone: boolean): PetTask[] {
  const byNewest = (a: PetTask, b: PetTask) => b.createdAtMs - a.createdAtMs;
  const open = tasks.filter((t) => !t.done).sort(byNewest);
  const done = hideDone ? [] : tasks.filter((t) => t.done).sort(byNewest);
  return [...open, ...done];
}
