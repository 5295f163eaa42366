// The tasks tab: a form kept in the session store, the count line and the list.
import { useEffect, useMemo, useState, type FormEvent } from 'react';
import type { TabProps } from '../controlPanel/tabProps';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { Section } from '../kit';
import type { PetTask } from '../native/types';
import { type TaskDraft, useControlPanelSession } from '../stores/controlPanelSession';
import { TaskDatePicker } from './TaskDatePicker';
import { nextFullHour, orderedTasks, shortDateTime } from './taskTimes';
import './settings.css';

const EMPTY_DRAFT: TaskDraft = { editingId: null, title: '', note: '', remind: false, dueAtMs: 0 };

function setDraft(patch: Partial<TaskDraft>) {
  useControlPanelSession.setState((s) => ({ taskDraft: { ...s.taskDraft, ...patch } }));
}

export function TasksTab({ prefs, update }: TabProps) {
  const language = useLocale();
  const draft = useControlPanelSession((s) => s.taskDraft);
  const hideDone = useControlPanelSession((s) => s.hideDone);
  const [pickerOpen, setPickerOpen] = useState(false);
  const tasks = useMemo(() => prefs.tasks ?? [], [prefs.tasks]);

  // The task being edited went away: leave editing, keep the text.
  useEffect(() => {
    if (draft.editingId && !tasks.some((t) => t.id === draft.editingId)) setDraft({ editingId: null });
  }, [draft.editingId, tasks]);

  const saveTasks = (next: PetTask[]) => update({ tasks: next });
  const clearForm = () => {
    setDraft(EMPTY_DRAFT);
    setPickerOpen(false);
  };
  const openPickerWithTime = () => {
    setDraft({ remind: true, dueAtMs: draft.dueAtMs || nextFullHour() });
    setPickerOpen(true);
  };

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    const title = draft.title.trim();
    if (!title) return;
    const fields = {
      title,
      note: draft.note.trim(),
      enabled: draft.remind,
      dueAtMs: draft.remind ? draft.dueAtMs || nextFullHour() : 0,
    };
    if (draft.editingId) {
      saveTasks(tasks.map((t) => (t.id === draft.editingId ? { ...t, ...fields } : t)));
    } else {
      // Two tasks made within one millisecond must not share an id.
      let now = Date.now();
      while (tasks.some((t) => t.id === `task-${now}`)) now += 1;
      saveTasks([...tasks, { id: `task-${now}`, createdAtMs: now, done: false, ...fields }]);
    }
    clearForm();
  };

  const pending = tasks.filter((t) => !t.done).length;
  const shown = orderedTasks(tasks, hideDone);
  const timeLabel = draft.remind && draft.dueAtMs ? shortDateTime(draft.dueAtMs, language) : m.tasks_pick_time();

  return (
    <div className="control-panel-tab-body" data-testid="tab-tasks">
      <Section title={m.settings_tab_tasks()}>
        <form className="tasks-form" onSubmit={submit}>
          <div className="tasks-form-row">
            <input
              className="control-panel-input tasks-title"
              value={draft.title}
              placeholder={m.tasks_title_placeholder()}
              aria-label={m.tasks_title_aria()}
              onChange={(e) => setDraft({ title: e.target.value })}
            />
            <button type="submit" className="control-panel-soft-btn is-filled" title={m.tasks_add_title()}>
              {draft.editingId ? m.tasks_edit_save() : m.tasks_add()}
            </button>
          </div>
          <input
            className="control-panel-input tasks-note"
            value={draft.note}
            placeholder={m.tasks_note_placeholder()}
            aria-label={m.tasks_note_placeholder()}
            onChange={(e) => setDraft({ note: e.target.value })}
          />
          <div className="tasks-form-row tasks-form-options">
            <label title={m.tasks_remind_title()}>
              <input
                type="checkbox"
                checked={draft.remind}
                onChange={(e) => {
                  if (e.target.checked) openPickerWithTime();
                  else {
                    setDraft({ remind: false });
                    setPickerOpen(false);
                  }
                }}
              />
              {m.tasks_remind_label()}
            </label>
            <button
              type="button"
              className="control-panel-soft-btn tasks-time"
              title={draft.remind ? m.tasks_pick_time_title() : m.tasks_pick_time_enable_remind_title()}
              onClick={() => (draft.remind ? setPickerOpen((open) => !open) : openPickerWithTime())}
            >
              {draft.remind && draft.dueAtMs ? <span aria-hidden="true">📅 </span> : null}
              {timeLabel}
            </button>
            <label title={m.tasks_hide_done_title()}>
              <input
                type="checkbox"
                checked={hideDone}
                onChange={(e) => useControlPanelSession.setState({ hideDone: e.target.checked })}
              />
              {m.tasks_hide_done()}
            </label>
            {draft.editingId ? (
              <button type="button" className="control-panel-soft-btn" onClick={clearForm}>
                {m.tasks_cancel_edit()}
              </button>
            ) : null}
          </div>
          {pickerOpen && draft.remind ? (
            <TaskDatePicker
              initialMs={draft.dueAtMs || nextFullHour()}
              onCancel={() => setPickerOpen(false)}
              onConfirm={(dueAtMs) => {
                setDraft({ dueAtMs });
                setPickerOpen(false);
              }}
            />
          ) : null}
        </form>
        <p className="control-panel-hint tasks-count">{m.tasks_count_footer({ count: String(pending) })}</p>
        {shown.length === 0 ? (
          <p className="control-panel-hint tasks-empty">{m.tasks_empty_hint()}</p>
        ) : (
          <ul className="tasks-list">
            {shown.map((task) => (
              <li
                key={task.id}
                className={`tasks-row${task.done ? ' is-done' : ''}`}
                title={m.tasks_row_edit_title()}
                data-task-id={task.id}
                onDoubleClick={() => {
                  setDraft({ editingId: task.id, title: task.title, note: task.note, remind: task.enabled, dueAtMs: task.dueAtMs });
                  setPickerOpen(false);
                }}
              >
                <input
                  type="checkbox"
                  checked={task.done}
                  aria-label={m.tasks_complete()}
                  title={m.tasks_complete()}
                  onChange={(e) => saveTasks(tasks.map((t) => (t.id === task.id ? { ...t, done: e.target.checked } : t)))}
                />
                <span className="tasks-row-text">
                  <span className="tasks-row-title">{task.title}</span>
                  {task.note ? <span className="tasks-row-note">{task.note}</span> : null}
                  {task.enabled && task.dueAtMs ? <span className="tasks-row-due">{shortDateTime(task.dueAtMs, language)}</span> : null}
                </span>
                <button
                  type="button"
                  className="control-panel-icon-btn tasks-row-delete"
                  aria-label={m.tasks_delete()}
                  title={m.tasks_delete()}
                  onClick={() => {
                    saveTasks(tasks.filter((t) => t.id !== task.id));
                    if (draft.editingId === task.id) clearForm();
                  }}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </Section>
    </div>
  );
}
