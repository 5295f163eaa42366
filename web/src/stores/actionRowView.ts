// What an action row shows for an ActionState (kind, label, percent), the
// simulated progress of a generation, and the steps of a basics learning run.
import * as m from '../i18n/messages';
import type { ActionState } from '../native/types';

export type ActionRowKind = 'idle' | 'waiting' | 'progress' | 'ready' | 'failed';

export interface ActionRowView {
  phase: string;
  kind: ActionRowKind;
  label: string;
  percent: number | null;
  busy: boolean;
  error: string | null;
}

export type BasicsStep = 'waiting' | 'learning' | 'practicing' | 'done';

const BUSY_PHASES: ReadonlySet<string> = new Set([
  'starting',
  'queued',
  'generating',
  'downloading',
  'user_queued',
  'process_queued',
  'processing',
]);
const SETTLED_PHASES: ReadonlySet<string> = new Set(['idle', 'ready', 'failed']);

export function isBusyPhase(phase: string | null | undefined): boolean {
  return typeof phase === 'string' && BUSY_PHASES.has(phase);
}

/** An attempt waiting for its generation to start or on the service: one any user may stop. */
export function isCancellablePhase(phase: string | null | undefined): boolean {
  return phase === 'user_queued' || phase === 'starting' || phase === 'queued' || phase === 'generating';
}

/** idle, ready or failed: what a wait for an action ends on. */
export function isSettledPhase(phase: string | null | undefined): boolean {
  return typeof phase === 'string' && SETTLED_PHASES.has(phase);
}

export function phaseOf(state: ActionState | null | undefined): string {
  return typeof state?.phase === 'string' && state.phase ? state.phase : 'idle';
}

// The native side's curve: 180 s of points stretched to 360 s.
const CURVE: readonly (readonly [number, number])[] = [
  [0, 0],
  [72_000, 8],
  [120_000, 24],
  [180_000, 50],
  [240_000, 65],
  [300_000, 74],
  [360_000, 80],
];

export function generationProgressPercent(elapsedMs: number): number {
  const t = Number.isFinite(elapsedMs) ? Math.max(0, elapsedMs) : 0;
  if (t > 360_000) return Math.min(89, 80 + Math.floor((t - 360_000) / 25_000));
  for (let i = 1; i < CURVE.length; i += 1) {
    const [bMs, bValue] = CURVE[i];
    if (bMs >= t) {
      const [aMs, aValue] = CURVE[i - 1];
      return Math.round(aValue + ((bValue - aValue) * (t - aMs)) / (bMs - aMs));
    }
  }
  return 80;
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/** After this many unanswered polls in a row the row says the service is not answering. */
export const UNANSWERED_POLLS_SHOWN = 3;

function serviceUnanswered(state: ActionState | null | undefined): boolean {
  return numberOr(state?.pollFailures, 0) >= UNANSWERED_POLLS_SHOWN;
}

/** The label of an attempt that waits on the service: a missing sign-in, a service not answering, or its own. */
function waitingLabel(state: ActionState | null | undefined, own: string): string {
  // Not a passing fault: the poll is not even sent, so the row says so at once.
  if (state?.pollSignedOut === true && numberOr(state.pollFailures, 0) > 0) return m.settings_actions_status_sign_in_to_continue();
  return serviceUnanswered(state) ? m.settings_actions_status_service_unreachable() : own;
}

// The native side's download failures, in the person's language; other
// texts are shown as they come.
const kDownloadHttp = /^Download failed \(HTTP (\d+)\)\.$/;
function failureLine(error: string): string {
  if (error === 'Download failed: network error') return m.settings_actions_download_failed_network();
  const http = kDownloadHttp.exec(error);
  if (http) return m.settings_actions_download_failed_http({ status: http[1] });
  return error;
}

export function actionRowView(state: ActionState | null | undefined, now: number, pending = false): ActionRowView {
  const phase = phaseOf(state);
  const busy = pending || isBusyPhase(phase);
  const base = { phase, percent: null, busy, error: null };
  if (pending && !isBusyPhase(phase)) {
    return { ...base, kind: 'waiting', label: m.settings_actions_status_checking() };
  }
  switch (phase) {
    case 'starting':
      return { ...base, kind: 'waiting', label: m.settings_actions_status_submitting() };
    case 'queued':
      return { ...base, kind: 'waiting', label: waitingLabel(state, m.settings_actions_status_cloud_queued()) };
    case 'generating': {
      const started = numberOr(state?.phaseStartedAtMs, now);
      // The simulated curve stands still while polls get no answer; once they are
      // answered the native side moves the phase start on by the time it stood.
      const until = Math.min(now, numberOr(state?.pollFailingSinceMs, now));
      const percent = Math.max(numberOr(state?.percent, 0), generationProgressPercent(until - started));
      return { ...base, kind: 'progress', label: waitingLabel(state, m.settings_actions_status_generating()), percent };
    }
    case 'downloading':
    case 'processing':
      return { ...base, kind: 'progress', label: m.settings_actions_status_saving(), percent: numberOr(state?.percent, 0) };
    case 'user_queued':
      return { ...base, kind: 'waiting', label: m.settings_actions_status_waiting_local() };
    case 'process_queued':
      return { ...base, kind: 'waiting', label: m.settings_actions_status_process_queued() };
    case 'ready':
      return { ...base, kind: 'ready', label: m.settings_actions_status_local_ready() };
    case 'failed': {
      const error =
        typeof state?.error === 'string' && state.error ? failureLine(state.error) : m.settings_actions_generation_failed();
      return { ...base, kind: 'failed', label: m.settings_actions_status_failed(), error };
    }
    default:
      return { ...base, kind: 'idle', label: m.settings_actions_status_missing_webp() };
  }
}

export function basicsStepForPhase(phase: string | null | undefined): BasicsStep | null {
  switch (phase) {
    case 'starting':
    case 'queued':
    case 'generating':
    case 'downloading':
      return 'learning';
    case 'user_queued':
    case 'process_queued':
      return 'waiting';
    case 'processing':
      return 'practicing';
    case 'ready':
      return 'done';
    default:
      return null;
  }
}

export function basicsStepLabel(step: BasicsStep): string {
  switch (step) {
    case 'learning':
      return m.settings_actions_status_generating();
    case 'practicing':
      return m.settings_actions_status_saving();
    case 'waiting':
      return m.settings_pets_adopt_step_waiting();
    case 'done':
      return m.settings_actions_status_local_ready();
  }
}
