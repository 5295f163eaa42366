import { describe, expect, it } from 'vitest';
import type { PetTask, WarmReminderRule } from '../../native/types';
import { LineLimiter, ackLabels, dismissLabelIndex, startupGreetings } from './dialogue';
import {
  dueRule,
  dueTask,
  effectiveRules,
  nextRuleDueAt,
  nextTaskDueAt,
  readFiredTasks,
  taskKey,
  writeFiredTasks,
} from './reminders';

const MIN = 60_000;

describe('dismiss label', () => {
  it.each([
    ['', 5381 % 3],
    ['a', (5381 * 33 + 97) % 3],
    ['hello-1700000000000', dismissLabelIndex('hello-1700000000000')],
  ])('id %j picks label %i, always the same', (id, index) => {
    expect(dismissLabelIndex(id)).toBe(index);
    expect(dismissLabelIndex(id)).toBe(dismissLabelIndex(String(id)));
  });

  it('the hash wraps at 32 bits like the UTF-16 code-unit rule', () => {
    let h = 5381;
    const id = 'task-1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f809-1767225600000🦴';
    for (let i = 0; i < id.length; i += 1) h = (h * 33 + id.charCodeAt(i)) % 2 ** 32;
    expect(dismissLabelIndex(id)).toBe(h % 3);
    expect(ackLabels('en')).toEqual(['OK', '👌 OK', 'Got it']);
  });
});

describe('click lines', () => {
  it('at most one line per 30 s, the two lines taking turns across both kinds', () => {
    const limiter = new LineLimiter();
    expect(limiter.next('click', 'en', 0)?.id).toBe('click-1');
    expect(limiter.next('click', 'en', 29_999)).toBeNull();
    expect(limiter.next('doubleClick', 'en', 30_000)?.id).toBe('doubleClick-2');
    expect(limiter.next('click', 'en', 60_000)?.id).toBe('click-1');
  });

  it('English greets with five lines, German with twenty', () => {
    expect(startupGreetings('en')).toHaveLength(5);
    expect(startupGreetings('de')).toHaveLength(20);
  });
});

const rule = (id: string, minutes: unknown, message = 'Stand up', enabled = true) =>
  ({ id, minutes, message, enabled }) as WarmReminderRule;

describe('warm reminders', () => {
  it('without stored rules the move rule fires every 25 minutes after the view starts', () => {
    const rules = effectiveRules([], 'en');
    const fired = new Map<string, number>();
    expect(dueRule(rules, fired, 0, 25 * MIN - 1)).toBeNull();
    expect(dueRule(rules, fired, 0, 25 * MIN)?.id).toBe('move');
    fired.set('move', 25 * MIN);
    expect(nextRuleDueAt(rules, fired, 0)).toBe(50 * MIN);
  });

  it.each([0, -3, Number.NaN, 'ten'])('minutes %j count as 25', (minutes) => {
    expect(effectiveRules([rule('r', minutes)], 'en')[0].minutes).toBe(25);
  });

  it('an untouched default text follows the language, an edited one stays', () => {
    const english = effectiveRules([], 'en')[0].message;
    const chinese = effectiveRules([], 'zh')[0].message;
    expect(effectiveRules([rule('move', 25, english)], 'zh')[0].message).toBe(chinese);
    expect(effectiveRules([rule('move', 25, '🐈 My own words')], 'zh')[0].message).toBe('🐈 My own words');
  });

  it('at most five rules; missing ids and emoji are filled in by position', () => {
    const stored = Array.from({ length: 7 }, (_, i) => rule('', 10, ` line ${i} `));
    const rules = effectiveRules(stored, 'en');
    expect(rules.map((r) => r.id)).toEqual(['reminder-1', 'reminder-2', 'reminder-3', 'reminder-4', 'reminder-5']);
    expect(rules.map((r) => r.message.split(' ')[0])).toEqual(['🚶', '💧', '👀', '🌱', '💫']);
    expect(rules[0].message).toBe('🚶 line 0');
  });
});

const task = (id: string, dueAtMs: number, extra: Partial<PetTask> = {}): PetTask =>
  ({ id, title: `T${id}`, note: '', dueAtMs, enabled: true, done: false, createdAtMs: 0, ...extra }) as PetTask;

describe('task reminders', () => {
  it.each([
    ['due in the past', task('a', 100), 'a'],
    ['due in the future', task('a', 5000), null],
    ['done', task('a', 100, { done: true }), null],
    ['disabled', task('a', 100, { enabled: false }), null],
    ['without a due time', task('a', 0), null],
  ])('a task %s fires: %s', (_name, t, expected) => {
    expect(dueTask([t], new Set(), 1000)?.id ?? null).toBe(expected);
  });

  it('a past-due task fires once, also after the view restarts; a new due time fires again', () => {
    const tasks = [task('a', 100), task('b', 9000)];
    const fired = readFiredTasks();
    const first = dueTask(tasks, fired, 1000)!;
    fired.add(taskKey(first));
    writeFiredTasks(fired, tasks);
    const afterRestart = readFiredTasks();
    expect(dueTask(tasks, afterRestart, 1000)).toBeNull();
    expect(nextTaskDueAt(tasks, afterRestart, 1000)).toBe(9000);
    const moved = [task('a', 200), tasks[1]];
    expect(dueTask(moved, afterRestart, 1000)?.id).toBe('a');
    // Keys of tasks that are gone are not kept.
    writeFiredTasks(afterRestart, moved);
    expect([...readFiredTasks()]).toEqual([]);
  });
});
