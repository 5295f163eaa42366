// The tasks tab's date and time picker.
import { useState } from 'react';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { longDateTime, monthCells, monthTitle } from './taskTimes';

const WEEKDAYS = [
  () => m.task_picker_weekday_mon(),
  () => m.task_picker_weekday_tue(),
  () => m.task_picker_weekday_wed(),
  () => m.task_picker_weekday_thu(),
  () => m.task_picker_weekday_fri(),
  () => m.task_picker_weekday_sat(),
  () => m.task_picker_weekday_sun(),
];

const two = (n: number) => String(n).padStart(2, '0');

export function TaskDatePicker({ initialMs, onCancel, onConfirm }: { initialMs: number; onCancel: () => void; onConfirm: (ms: number) => void }) {
  const language = useLocale();
  const [chosen, setChosen] = useState(() => new Date(initialMs));
  const [shown, setShown] = useState(() => ({ year: chosen.getFullYear(), month: chosen.getMonth() }));
  const setPart = (apply: (d: Date) => void) => {
    const next = new Date(chosen.getTime());
    apply(next);
    setChosen(next);
  };
  const moveMonth = (delta: number) =>
    setShown(({ year, month }) => {
      const d = new Date(year, month + delta, 1);
      return { year: d.getFullYear(), month: d.getMonth() };
    });
  const isChosen = (day: number) =>
    chosen.getFullYear() === shown.year && chosen.getMonth() === shown.month && chosen.getDate() === day;

  return (
    <div className="task-picker" role="dialog" aria-label={m.task_picker_title()}>
      <div className="task-picker-month">
        <button type="button" className="control-panel-icon-btn" aria-label={m.task_picker_month_prev()} title={m.task_picker_month_prev()} onClick={() => moveMonth(-1)}>
          ‹
        </button>
        <span className="task-picker-month-title">{monthTitle(shown.year, shown.month, language)}</span>
        <button type="button" className="control-panel-icon-btn" aria-label={m.task_picker_month_next()} title={m.task_picker_month_next()} onClick={() => moveMonth(1)}>
          ›
        </button>
      </div>
      <div className="task-picker-grid">
        {WEEKDAYS.map((label, i) => (
          <span key={`w${i}`} className="task-picker-weekday">
            {label()}
          </span>
        ))}
        {monthCells(shown.year, shown.month).map((day, i) =>
          day === null ? (
            <span key={`b${i}`} className="task-picker-blank" />
          ) : (
            <button
              key={`d${day}`}
              type="button"
              className={`task-picker-day${isChosen(day) ? ' is-selected' : ''}`}
              aria-pressed={isChosen(day)}
              onClick={() => setPart((d) => d.setFullYear(shown.year, shown.month, day))}
            >
              {day}
            </button>
          ),
        )}
      </div>
      <div className="task-picker-time">
        <label>
          <span className="visually-hidden">{m.task_picker_hour()}</span>
          <select aria-label={m.task_picker_hour()} value={chosen.getHours()} onChange={(e) => setPart((d) => d.setHours(Number(e.target.value)))}>
            {Array.from({ length: 24 }, (_, h) => (
              <option key={h} value={h}>
                {two(h)}
                {m.task_picker_time_hour_suffix()}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span className="visually-hidden">{m.task_picker_minute()}</span>
          <select aria-label={m.task_picker_minute()} value={chosen.getMinutes()} onChange={(e) => setPart((d) => d.setMinutes(Number(e.target.value)))}>
            {Array.from({ length: 60 }, (_, min) => (
              <option key={min} value={min}>
                {two(min)}
                {m.task_picker_time_min_suffix()}
              </option>
            ))}
          </select>
        </label>
      </div>
      <p className="task-picker-selected">{m.task_picker_selected({ datetime: longDateTime(chosen.getTime(), language) })}</p>
      <div className="task-picker-actions">
        <button type="button" className="control-panel-soft-btn" onClick={onCancel}>
          {m.task_picker_cancel()}
        </button>
        <button
          type="button"
          className="control-panel-soft-btn is-filled"
          onClick={() => {
            const d = new Date(chosen.getTime());
            d.setSeconds(0, 0);
            onConfirm(d.getTime());
          }}
        >
          {m.task_picker_confirm()}
        </button>
      </div>
    </div>
  );
}
