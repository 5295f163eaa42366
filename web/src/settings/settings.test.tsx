import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultReminderRules } from '../defaults/reminderRules';
import * as m from '../i18n/messages';
import { setLocale } from '../i18n/runtime';
import type { Preferences } from '../native/types';
import { installFakeIpc } from '../testing/fakeIpc';
import { preferences } from '../testing/fixtures';
import { resetStores } from '../testing/resetStores';
import { CareTab } from './CareTab';
import { GeneralTab } from './GeneralTab';
import { newRule, parseMinutes, shownRules } from './reminders';
import { displayAccelerator, recordKeyPress, type KeyPress } from './shortcut';
import { TasksTab } from './TasksTab';
import { nextFullHour, orderedTasks } from './taskTimes';

beforeEach(() => resetStores());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// A tab over a local record: `update` lays the patch over it, as the frame does.
function mount(Tab: typeof TasksTab | typeof GeneralTab, initial: Partial<Preferences> = {}) {
  const saved: Partial<Preferences>[] = [];
  let latest = preferences(initial);
  function Host() {
    const [prefs, setPrefs] = useState(latest);
    return (
      <Tab
        prefs={prefs}
        update={(patch) => {
          saved.push(patch);
          latest = { ...latest, ...patch };
          setPrefs(latest);
        }}
      />
    );
  }
  render(<Host />);
  return { saved, latest: () => latest };
}

function mountCare(initial: Partial<Preferences> = {}) {
  const saved: Partial<Preferences>[] = [];
  let latest = preferences(initial);
  function Host() {
    const [prefs, setPrefs] = useState(latest);
    return (
      <CareTab
        prefs={prefs}
        defaults={defaultReminderRules('en')}
        warmDefaultsReady
        update={(patch) => {
          saved.push(patch);
          latest = { ...latest, ...patch };
          setPrefs(latest);
        }}
      />
    );
  }
  render(<Host />);
  return { saved, latest: () => latest };
}

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('shortcut recorder rules', () => {
  it('turns key presses into accelerators the native parser reads', () => {
    expect(recordKeyPress(press('KeyA', { shiftKey: true }))).toEqual({ kind: 'needsModifier' });
    expect(recordKeyPress(press('ShiftLeft', { shiftKey: true }))).toEqual({ kind: 'wait' });
    expect(recordKeyPress(press('Escape', { ctrlKey: true }))).toEqual({ kind: 'cancel' });
    const cases: [KeyPress, string][] = [
      [press('KeyA', { ctrlKey: true, shiftKey: true }), 'Control+Shift+A'],
      [press('F5', { altKey: true }), 'Option+F5'],
      [press('Digit5', { metaKey: true, ctrlKey: true, altKey: true, shiftKey: true }), 'Command+Control+Option+Shift+5'],
      [press('ArrowUp', { ctrlKey: true }), 'Control+ArrowUp'],
    ];
    for (const [key, accelerator] of cases) expect(recordKeyPress(key)).toEqual({ kind: 'done', accelerator });
    expect(displayAccelerator('CommandOrControl+Shift+S')).toBe('Control+Shift+S');
    expect(displayAccelerator('Super+Alt+X')).toBe('Command+Alt+X');
    expect(displayAccelerator('CmdOrCtrl+Alt+X', true)).toBe('Command+Option+X');
  });

  it('records from the next key press and saves it', () => {
    const { saved } = mount(GeneralTab);
    const recorder = screen.getByRole('button', { name: 'Control+Shift+S' });
    fireEvent.click(recorder);
    expect(recorder.textContent).toBe(m.shortcut_press_combo());
    fireEvent.keyDown(window, { code: 'KeyK', shiftKey: true });
    expect(recorder.textContent).toBe(m.shortcut_needs_modifier());
    fireEvent.keyDown(window, { code: 'KeyK', ctrlKey: true, altKey: true });
    expect(saved).toEqual([{ screenshotShortcut: 'Control+Option+K' }]);
  });
});

describe('general tab', () => {
  it('a custom engine shows its URL field, committed trimmed', () => {
    const { saved } = mount(GeneralTab, { searchEngine: 'custom' });
    const field = screen.getByRole('textbox', { name: m.general_custom_search_url() });
    fireEvent.change(field, { target: { value: '  https://find.example/?q={query}  ' } });
    fireEvent.blur(field);
    expect(saved).toEqual([{ customSearchUrl: 'https://find.example/?q={query}' }]);
  });

  it('opens the contact page', () => {
    const ipc = installFakeIpc({ open_url: () => null });
    mount(GeneralTab, { searchEngine: 'google' });
    expect(screen.queryByRole('textbox', { name: m.general_custom_search_url() })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: m.settings_contact_open() }));
    expect(ipc.calls.find((c) => c.command === 'open_url')?.args.url).toMatch(/\/contact$/);
  });
});

describe('warm reminders', () => {
  it('shows the defaults re-localised and keeps a person’s own text', () => {
    const german = defaultReminderRules('de');
    const shown = shownRules([german[0]!, { ...german[1]!, message: 'Mein Text' }], 'fr');
    expect(shown[0]!.message).toBe(defaultReminderRules('fr')[0]!.message);
    expect(shown[1]!.message).toBe('Mein Text');
    expect(shownRules([], 'en')).toEqual(defaultReminderRules('en'));
    expect([parseMinutes('0'), parseMinutes('5000'), parseMinutes('abc'), parseMinutes(' 12.6 '), parseMinutes('')]).toEqual([
      1, 1440, null, 13, null,
    ]);
    expect(newRule(7)).toEqual({ id: 'custom-7', enabled: true, minutes: 30, message: '' });
  });

  it('a first change stores every shown default; limits on deleting and adding', () => {
    const { saved, latest } = mountCare();
    const rows = screen.getAllByRole('listitem');
    expect(rows).toHaveLength(3);
    expect(screen.queryByRole('button', { name: m.care_delete_reminder() })).toBeNull();
    fireEvent.click(within(rows[1]!).getByRole('checkbox'));
    const stored = latest().warmReminderRules;
    expect(stored.map((r) => [r.id, r.enabled])).toEqual([
      ['move', true],
      ['water', true],
      ['eyes', false],
    ]);
    expect(saved).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: m.care_add_reminder() }));
    fireEvent.click(screen.getByRole('button', { name: m.care_add_reminder() }));
    expect(latest().warmReminderRules).toHaveLength(5);
    const add = screen.getByRole('button', { name: m.care_at_limit() });
    expect(add.hasAttribute('disabled')).toBe(true);
    expect(screen.getAllByRole('button', { name: m.care_delete_reminder() })).toHaveLength(5);

    const minutes = within(screen.getAllByRole('listitem')[0]!).getByRole('textbox', { name: m.care_interval_minutes() });
    fireEvent.change(minutes, { target: { value: 'abc' } });
    fireEvent.blur(minutes);
    expect(latest().warmReminderRules[0]!.minutes).toBe(25);
    fireEvent.change(minutes, { target: { value: '5000' } });
    fireEvent.blur(minutes);
    expect(latest().warmReminderRules[0]!.minutes).toBe(1440);
  });
});

describe('tasks', () => {
  it('a reminder with no time chosen is due at the next full hour; unticking Remind stores no time', () => {
    vi.useFakeTimers({ now: new Date(2026, 0, 5, 14, 20), shouldAdvanceTime: true });
    expect(nextFullHour()).toBe(new Date(2026, 0, 5, 15, 0).getTime());
    const { latest } = mount(TasksTab);
    const title = screen.getByRole('textbox', { name: m.tasks_title_aria() });
    fireEvent.change(title, { target: { value: '  Feed the cat  ' } });
    fireEvent.click(screen.getByRole('checkbox', { name: m.tasks_remind_label() }));
    expect(screen.getByRole('dialog', { name: m.task_picker_title() })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: m.tasks_add() }));
    const [task] = latest().tasks;
    expect(task).toMatchObject({ title: 'Feed the cat', enabled: true, done: false, dueAtMs: new Date(2026, 0, 5, 15, 0).getTime() });
    expect(task!.id).toBe(`task-${task!.createdAtMs}`);

    fireEvent.change(title, { target: { value: 'Water plants' } });
    fireEvent.click(screen.getByRole('checkbox', { name: m.tasks_remind_label() }));
    fireEvent.click(screen.getByRole('checkbox', { name: m.tasks_remind_label() }));
    fireEvent.submit(title.closest('form')!);
    expect(latest().tasks[1]).toMatchObject({ title: 'Water plants', enabled: false, dueAtMs: 0 });
  });

  it('lists open tasks first, newest first; hiding done ones keeps the count', () => {
    const tasks = [
      { id: 'a', title: 'old open', note: '', dueAtMs: 0, enabled: false, done: false, createdAtMs: 1 },
      { id: 'b', title: 'new done', note: '', dueAtMs: 0, enabled: false, done: true, createdAtMs: 3 },
      { id: 'c', title: 'new open', note: 'n', dueAtMs: 0, enabled: false, done: false, createdAtMs: 2 },
    ];
    expect(orderedTasks(tasks, false).map((t) => t.id)).toEqual(['c', 'a', 'b']);
    mount(TasksTab, { tasks });
    expect(screen.getByText(m.tasks_count_footer({ count: '2' }))).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox', { name: m.tasks_hide_done() }));
    expect(screen.queryByText('new done')).toBeNull();
    expect(screen.getByText(m.tasks_count_footer({ count: '2' }))).toBeTruthy();
  });

  it('double-click edits a task in place; deleting it clears the form', () => {
    const tasks = [{ id: 'a', title: 'Call mum', note: '', dueAtMs: 0, enabled: false, done: false, createdAtMs: 1 }];
    const { latest } = mount(TasksTab, { tasks });
    fireEvent.doubleClick(screen.getByText('Call mum').closest('li')!);
    const title = screen.getByRole('textbox', { name: m.tasks_title_aria() }) as HTMLInputElement;
    expect(title.value).toBe('Call mum');
    fireEvent.change(title, { target: { value: 'Call dad' } });
    fireEvent.click(screen.getByRole('button', { name: m.tasks_edit_save() }));
    expect(latest().tasks).toEqual([{ ...tasks[0], title: 'Call dad' }]);

    fireEvent.doubleClick(screen.getByText('Call dad').closest('li')!);
    act(() => {
      fireEvent.click(screen.getByRole('button', { name: m.tasks_delete() }));
    });
    expect(latest().tasks).toEqual([]);
    expect((screen.getByRole('textbox', { name: m.tasks_title_aria() }) as HTMLInputElement).value).toBe('');
    expect(screen.getByText(m.tasks_empty_hint())).toBeTruthy();
  });
});

describe('date picker', () => {
  it('chooses a day and time in the shown month and confirms with seconds at zero', () => {
    setLocale('en');
    vi.useFakeTimers({ now: new Date(2026, 1, 10, 9, 41, 33), shouldAdvanceTime: true });
    const { latest } = mount(TasksTab);
    fireEvent.change(screen.getByRole('textbox', { name: m.tasks_title_aria() }), { target: { value: 'Trip' } });
    fireEvent.click(screen.getByRole('button', { name: m.tasks_pick_time() }));
    const picker = screen.getByRole('dialog', { name: m.task_picker_title() });
    fireEvent.click(within(picker).getByRole('button', { name: m.task_picker_month_next() }));
    fireEvent.click(within(picker).getByRole('button', { name: '3' }));
    fireEvent.change(within(picker).getByRole('combobox', { name: m.task_picker_minute() }), { target: { value: '15' } });
    fireEvent.click(within(picker).getByRole('button', { name: m.task_picker_confirm() }));
    fireEvent.click(screen.getByRole('button', { name: m.tasks_add() }));
    expect(latest().tasks[0]!.dueAtMs).toBe(new Date(2026, 2, 3, 10, 15, 0, 0).getTime());
  });
});
