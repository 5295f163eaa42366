// What one row of the actions list shows: the action's own row view while it is busy,
// progressing, waiting or failed; else Learned for an installed clip; else the basics
// run's step for the key while that run goes on.
import * as m from '../i18n/messages';
import type { ActionState } from '../native/types';
import type { BasicsLearning } from '../pets/basicsLearning';
import { actionRowView, basicsStepLabel, type ActionRowView } from '../stores/actionRowView';

export interface KeyRowInput {
  key: string;
  state: ActionState | undefined;
  now: number;
  pendingKey: string | null;
  installed: boolean;
  learning: BasicsLearning | null;
}

export function keyRowView({ key, state, now, pendingKey, installed, learning }: KeyRowInput): ActionRowView {
  const view = actionRowView(state, now, pendingKey === key);
  if (view.busy || view.kind === 'progress' || view.kind === 'waiting' || view.kind === 'failed') return view;
  if (installed) {
    return { phase: view.phase, kind: 'ready', label: m.settings_actions_status_local_ready(), percent: null, busy: false, error: null };
  }
  const step = learning?.phase === 'running' ? learning.steps.find((s) => s.clipKey === key)?.step : undefined;
  if (step && step !== 'done') {
    return {
      phase: view.phase,
      kind: step === 'waiting' ? 'waiting' : 'idle',
      label: basicsStepLabel(step),
      percent: null,
      busy: step === 'learning' || step === 'practicing',
      error: null,
    };
  }
  return view;
}

/** The row's status line: the label, with the percent when known, and a failed row's error. */
export function rowStatusText(view: ActionRowView): string {
  const percent = view.percent !== null ? ` ${Math.round(view.percent)}%` : '';
  return `${view.label}${percent}`;
}
