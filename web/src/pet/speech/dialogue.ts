// The pet's lines in a language: greetings, click lines, dismiss labels.
import * as m from '../../i18n/messages';
import { LANGUAGES, type Language } from '../../i18n/runtime';

const STARTUP = [
  m.dialogue_startup_01, m.dialogue_startup_02, m.dialogue_startup_03, m.dialogue_startup_04, m.dialogue_startup_05,
  m.dialogue_startup_06, m.dialogue_startup_07, m.dialogue_startup_08, m.dialogue_startup_09, m.dialogue_startup_10,
  m.dialogue_startup_11, m.dialogue_startup_12, m.dialogue_startup_13, m.dialogue_startup_14, m.dialogue_startup_15,
  m.dialogue_startup_16, m.dialogue_startup_17, m.dialogue_startup_18, m.dialogue_startup_19, m.dialogue_startup_20,
];

/** English greets with the first five lines, the other languages with all twenty. */
export function startupGreetings(language: Language): string[] {
  const count = language === 'en' ? 5 : STARTUP.length;
  return STARTUP.slice(0, count).map((fn) => fn({}, { locale: language }));
}

export function defaultGreeting(language: Language): string {
  return m.pet_startup_greeting({}, { locale: language });
}

export type LineKind = 'click' | 'doubleClick';

export interface Line {
  id: string;
  text: string;
}

export function linesOf(kind: LineKind, language: Language): Line[] {
  const options = { locale: language };
  return kind === 'click'
    ? [
        { id: 'click-1', text: m.dialogue_click_01({}, options) },
        { id: 'click-2', text: m.dialogue_click_02({}, options) },
      ]
    : [
        { id: 'doubleClick-1', text: m.dialogue_double_click_01({}, options) },
        { id: 'doubleClick-2', text: m.dialogue_double_click_02({}, options) },
      ];
}

export function ackLabels(language: Language): string[] {
  const options = { locale: language };
  return [m.dialogue_ack_01({}, options), m.dialogue_ack_02({}, options), m.dialogue_ack_03({}, options)];
}

/** The same message id always gets the same dismiss label (djb2 over UTF-16 code units). */
export function dismissLabelIndex(id: string, count = 3): number {
  let h = 5381;
  for (let i = 0; i < id.length; i += 1) h = (Math.imul(h, 33) + id.charCodeAt(i)) >>> 0;
  return h % count;
}

export const CLICK_LINE_INTERVAL_MS = 30_000;

/** At most one click or double-click line per 30 s; one counter for both kinds. */
export class LineLimiter {
  private lastAt: number | null = null;
  private counter = 2;

  /** The line to say now, or null when the last one was too recent. */
  next(kind: LineKind, language: Language, now: number): Line | null {
    if (this.lastAt !== null && now - this.lastAt < CLICK_LINE_INTERVAL_MS) return null;
    const lines = linesOf(kind, language);
    const line = lines[Math.abs(this.counter) % lines.length];
    this.counter += 1;
    this.lastAt = now;
    return line;
  }
}

export function allLanguages(): readonly Language[] {
  return LANGUAGES;
}
