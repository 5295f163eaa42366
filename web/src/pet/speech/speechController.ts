// What the pet says: the bubble line with its timer, the line deferred while the pet is
// hidden or entering, the start-up greeting, click lines, notices and reminders.
import { quillowDebug } from '../../debug/trace';
import type { Language } from '../../i18n/runtime';
import type { NativeClient } from '../../native/api';
import type { PetMenuAnchor, PetTask, Preferences } from '../../native/types';
import type { RandomSource } from '../behaviour/autoPlay';
import { LineLimiter, defaultGreeting, startupGreetings, type LineKind } from './dialogue';
import {
  dueRule,
  dueTask,
  effectiveRules,
  nextRuleDueAt,
  nextTaskDueAt,
  readFiredTasks,
  taskKey,
  taskReminderText,
  writeFiredTasks,
} from './reminders';
import { playChime } from './chime';

export const SPEECH_MS = 10_000;
export const CLICK_LINE_DELAY_MS = 500;
/** Reminders are re-checked at least this often, so a changed clock or rule is seen. */
const REMINDER_RECHECK_MS = 60_000;

export interface SpeechHost {
  client: NativeClient;
  now(): number;
  random: RandomSource;
  prefs(): Preferences;
  language(): Language;
  /** The pet is revealed and no entrance runs: lines may show. */
  canSpeak(): boolean;
  anchor(): PetMenuAnchor;
  /** The bubble is being shown or hidden: the native side changes the pet window's mouse handling. */
  bubbleChanged(): void;
}

interface Deferred {
  id: string;
  text: string;
  durationMs: number;
}

export class SpeechController {
  private record: { id: string; timer: ReturnType<typeof setTimeout> } | null = null;
  private deferred: Deferred | null = null;
  private greetingShown = false;
  private readonly limiter = new LineLimiter();
  private clickLineTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly startedAt: number;
  private readonly lastFired = new Map<string, number>();
  private fired: Set<string> = readFiredTasks();
  private reminderTimer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(private readonly host: SpeechHost) {
    this.startedAt = host.now();
  }

  say(id: string, text: string, durationMs = SPEECH_MS): void {
    const host = this.host;
    if (!host.canSpeak()) {
      this.deferred = { id, text, durationMs };
      quillowDebug('speech-say-deferred', { id });
      return;
    }
    if (this.record) clearTimeout(this.record.timer);
    const timer = setTimeout(() => {
      if (this.record?.id === id) this.hide('timeout');
    }, durationMs);
    this.record = { id, timer };
    quillowDebug('speech-say', { id });
    // The native side gives the pet window the mouse back as it places the bubble.
    host.client
      .showPetBubble(host.anchor(), { id, text })
      .catch((error) => console.warn('[speech] show failed', error))
      .finally(() => host.bubbleChanged());
  }

  hide(reason = 'unknown'): void {
    quillowDebug('speech-hide', { reason });
    if (this.record) clearTimeout(this.record.timer);
    this.record = null;
    this.host.client
      .hidePetBubble()
      .catch(() => {})
      .finally(() => this.host.bubbleChanged());
  }

  /** The bubble went away by someone else's hand (its dismiss button, the native side). */
  bubbleHidden(): void {
    quillowDebug('speech-hidden-event');
    if (this.record) clearTimeout(this.record.timer);
    this.record = null;
  }

  /** A new pet: no deferred line, and it greets again after its entrance. */
  resetForPackage(): void {
    this.deferred = null;
    this.greetingShown = false;
    if (this.record) clearTimeout(this.record.timer);
    this.record = null;
  }

  /** After the entrance: the deferred line, else the greeting once per pet. */
  afterEntrance(): void {
    const deferred = this.deferred;
    if (deferred) {
      this.deferred = null;
      if (deferred.id.startsWith('hello-')) this.greetingShown = true;
      this.say(deferred.id, deferred.text, deferred.durationMs);
    } else if (!this.greetingShown) {
      this.greetingShown = true;
      const language = this.host.language();
      const lines = startupGreetings(language);
      const text = lines.length > 0 ? lines[Math.floor(this.host.random() * lines.length)] : defaultGreeting(language);
      this.say(`hello-${this.host.now()}`, text);
    }
    this.scheduleReminders();
  }

  speakLine(kind: LineKind): void {
    const line = this.limiter.next(kind, this.host.language(), this.host.now());
    if (!line) {
      this.hide();
      return;
    }
    this.say(line.id, line.text);
  }

  scheduleClickLine(): void {
    this.cancelClickLine();
    this.clickLineTimer = setTimeout(() => {
      this.clickLineTimer = null;
      this.speakLine('click');
    }, CLICK_LINE_DELAY_MS);
  }

  cancelClickLine(): void {
    if (this.clickLineTimer !== null) clearTimeout(this.clickLineTimer);
    this.clickLineTimer = null;
  }

  notice(text: string): void {
    this.say(`notice-${this.host.now()}`, text);
  }

  /** Fires what is due (one rule and one task at most) and sleeps until the next due time. */
  checkReminders(): void {
    if (this.disposed) return;
    const host = this.host;
    const prefs = host.prefs();
    const language = host.language();
    const now = host.now();
    const rules = effectiveRules(prefs.warmReminderRules, language);
    const tasks: PetTask[] = Array.isArray(prefs.tasks) ? prefs.tasks : [];
    if (host.canSpeak()) {
      const rule = dueRule(rules, this.lastFired, this.startedAt, now);
      if (rule) {
        this.lastFired.set(rule.id, now);
        if (prefs.reminderSoundEnabled) playChime();
        this.say(`warm-${rule.id}-${now}`, rule.message);
      }
      const task = dueTask(tasks, this.fired, now);
      if (task) {
        this.fired.add(taskKey(task));
        writeFiredTasks(this.fired, tasks);
        this.say(`task-${task.id}-${Number(task.dueAtMs)}`, taskReminderText(task, language));
      }
    }
    this.scheduleReminders();
  }

  /** One timer to the next due reminder (re-armed on preference changes). */
  scheduleReminders(): void {
    if (this.disposed) return;
    if (this.reminderTimer !== null) clearTimeout(this.reminderTimer);
    this.reminderTimer = null;
    if (!this.host.canSpeak()) return;
    const prefs = this.host.prefs();
    const now = this.host.now();
    const rules = effectiveRules(prefs.warmReminderRules, this.host.language());
    const tasks: PetTask[] = Array.isArray(prefs.tasks) ? prefs.tasks : [];
    const pastDue = dueTask(tasks, this.fired, now) !== null || dueRule(rules, this.lastFired, this.startedAt, now) !== null;
    const candidates = [nextRuleDueAt(rules, this.lastFired, this.startedAt), nextTaskDueAt(tasks, this.fired, now)].filter(
      (at): at is number => at !== null,
    );
    const next = pastDue ? now : Math.min(now + REMINDER_RECHECK_MS, ...candidates);
    this.reminderTimer = setTimeout(() => {
      this.reminderTimer = null;
      this.checkReminders();
    }, Math.max(0, next - now));
  }

  dispose(): void {
    this.disposed = true;
    this.cancelClickLine();
    if (this.record) clearTimeout(this.record.timer);
    if (this.reminderTimer !== null) clearTimeout(this.reminderTimer);
    this.reminderTimer = null;
  }
}
