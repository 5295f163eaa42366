// Administrators only: the selected action's attempt through its five pipeline
// steps, with the native generation and processing queues under their steps.
// These texts are fixed English.
import { useId, useState } from 'react';
import type { ActionState, PipelineStep, TeachQueueItem, TeachQueueLaneSnapshot } from '../../native/types';
import { isBusyPhase, phaseOf } from '../../stores/actionRowView';
import { useTeachQueueSnapshot } from './teachQueue';
import './teachPipeline.css';

export const PLACEHOLDER_STEPS: readonly PipelineStep[] = [
  { id: 'playable', status: 'running', detail: 'checking_playable' },
  { id: 'video', status: 'pending', detail: null },
  { id: 'download', status: 'pending', detail: null },
  { id: 'process', status: 'pending', detail: null },
  { id: 'install', status: 'pending', detail: null },
];

const STEP_LABELS: Record<string, string> = {
  playable: 'Check playable clip',
  video: 'Prepare raw',
  download: 'Download raw',
  process: 'Process raw',
  install: 'Install playable clip',
};

const STATUS_LABELS: Record<string, string> = {
  pending: 'Pending',
  running: 'In progress',
  completed: 'Completed',
  skipped: 'Skipped',
  failed: 'Failed',
};

const DETAIL_LABELS: Record<string, string> = {
  checking_playable: 'Checking existing action',
  missing_playable: 'No playable clip yet',
  existing_playable: 'Using the installed clip',
  reused_video: 'Using existing raw',
  cached_video: 'Using downloaded or local raw',
  force_new: 'Regeneration requested',
  submitting: 'Submitting generation request',
  generation_queued: 'Waiting for generation',
  payment_required: 'Not enough credits to start generation',
  queued: 'Waiting for generation',
  generating: 'Generating raw',
  checking_saved_task: 'Checking saved task',
  sampling: 'Sampling background',
  encoding: 'Removing background',
  framing: 'Preparing frames',
  verifying: 'Verifying frames',
  playable_zip_source: 'Using a hosted playable ZIP',
  playable_zip_package: 'Downloading playable package',
  validating_playable_zip: 'Validating playable package',
  installing_playable_zip: 'Installing playable clip',
};

const QUEUE_PHASE_LABELS: Record<string, string> = {
  user_queued: 'Waiting for generation',
  starting: 'Submitting',
  queued: 'Queued',
  generating: 'In progress',
  process_queued: 'Waiting for processing',
  downloading: 'Downloading',
  processing: 'Processing',
  ready: 'Ready',
  failed: 'Failed',
};

export type LaneKind = 'generation' | 'processing';
const LANE_TITLES: Record<LaneKind, string> = { generation: 'Generation', processing: 'Processing' };

export function stepLabel(id: string): string {
  return STEP_LABELS[id] ?? id;
}

export function detailLabel(detail: string | null | undefined): string | null {
  return detail ? (DETAIL_LABELS[detail] ?? null) : null;
}

export function queuePhaseLabel(phase: string | null | undefined): string {
  return phase ? (QUEUE_PHASE_LABELS[phase] ?? phase) : '';
}

/** The video step while it waits for a generation slot. */
export function isWaitingVideoStep(step: PipelineStep): boolean {
  return (
    step.id === 'video' &&
    ((step.status === 'running' && step.detail === 'queued') ||
      (step.status === 'pending' && step.detail === 'generation_queued'))
  );
}

export function laneSummary(kind: LaneKind, lane: TeachQueueLaneSnapshot): string {
  const limit = typeof lane.concurrencyLimit === 'number' ? lane.concurrencyLimit : 0;
  return `${LANE_TITLES[kind]} · ${lane.active.length} occupied / ${limit} max · ${lane.waiting.length} waiting`;
}

function defaultActionLabel(actionKey: string): string {
  return actionKey.replace(/_/g, ' ');
}

export interface TeachQueueLaneProps {
  kind: LaneKind;
  lane: TeachQueueLaneSnapshot | null | undefined;
  /** Shown in the generation lane only. */
  error?: string | null;
  workerBusy?: boolean;
  onRetry?: () => void;
  petId: string;
  actionKey: string;
  petName: (petId: string) => string;
  actionLabel?: (actionKey: string) => string;
}

export function TeachQueueLane({
  kind,
  lane,
  error = null,
  workerBusy = false,
  onRetry,
  petId,
  actionKey,
  petName,
  actionLabel = defaultActionLabel,
}: TeachQueueLaneProps) {
  const [open, setOpen] = useState(false);
  const listId = useId();
  const shownError = kind === 'generation' ? error : null;
  if (!lane && !shownError) return null;
  const items: { item: TeachQueueItem; active: boolean }[] = lane
    ? [...lane.active.map((item) => ({ item, active: true })), ...lane.waiting.map((item) => ({ item, active: false }))]
    : [];
  return (
    <div className="teach-queue-lane" data-lane={kind}>
      {lane && (
        <button
          type="button"
          className="teach-queue-lane__summary"
          aria-expanded={open}
          aria-controls={open ? listId : undefined}
          onClick={() => setOpen((value) => !value)}
        >
          <span>{laneSummary(kind, lane)}</span>
          <span className="teach-queue-lane__chevron" data-open={open || undefined} aria-hidden="true" />
        </button>
      )}
      {shownError && (
        <div className="teach-queue-lane__error" role="alert">
          <span>{shownError}</span>
          <button type="button" onClick={onRetry}>
            Retry
          </button>
        </div>
      )}
      {lane && open && (
        <div id={listId} className="teach-queue-lane__body">
          {kind === 'processing' && workerBusy && <p className="teach-queue-lane__note">Local processing worker is running.</p>}
          {items.length === 0 ? (
            <p className="teach-queue-lane__empty">No tasks.</p>
          ) : (
            <ul className="teach-queue-lane__items">
              {items.map(({ item, active }) => {
                const selected = item.petId === petId && item.actionKey === actionKey;
                return (
                  <li
                    key={`${active ? 'a' : 'w'}:${item.attemptId}`}
                    className="teach-queue-lane__item"
                    data-active={active || undefined}
                    data-selected={selected || undefined}
                    aria-current={selected ? 'true' : undefined}
                  >
                    <span className="teach-queue-lane__pet">{petName(item.petId)}</span>
                    <span className="teach-queue-lane__action">{actionLabel(item.actionKey)}</span>
                    <span className="teach-queue-lane__phase">{queuePhaseLabel(item.phase)}</span>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

export interface TeachPipelineFooterProps {
  isAdmin: boolean;
  state: ActionState | null | undefined;
  /** The teach controller has this action pending. */
  pending: boolean;
  petId: string;
  actionKey: string;
  petName: (petId: string) => string;
  actionLabel?: (actionKey: string) => string;
}

export function TeachPipelineFooter({ isAdmin, state, pending, petId, actionKey, petName, actionLabel }: TeachPipelineFooterProps) {
  const queue = useTeachQueueSnapshot();
  const headingId = useId();
  const checking = pending && !isBusyPhase(phaseOf(state));
  const stateSteps = Array.isArray(state?.pipeline) ? state.pipeline : [];
  if (!isAdmin || (!checking && stateSteps.length === 0)) return null;
  const steps = checking ? PLACEHOLDER_STEPS : stateSteps;
  const laneKey = `${petId}:${actionKey}`;
  const error = !checking && typeof state?.error === 'string' && state.error ? state.error : null;
  const lane = (kind: LaneKind) => (
    <TeachQueueLane
      key={`${kind}:${laneKey}`}
      kind={kind}
      lane={queue.snapshot?.[kind]}
      error={kind === 'generation' ? queue.error : null}
      workerBusy={kind === 'processing' && queue.snapshot?.pipelineWorkerBusy === true}
      onRetry={queue.reload}
      petId={petId}
      actionKey={actionKey}
      petName={petName}
      actionLabel={actionLabel}
    />
  );
  return (
    <section className="teach-pipeline" aria-labelledby={headingId}>
      <h3 id={headingId} className="teach-pipeline__heading">
        Action pipeline
      </h3>
      <ol className="teach-pipeline__steps">
        {steps.map((step) => {
          const waiting = isWaitingVideoStep(step);
          const detail = detailLabel(step.detail);
          return (
            <li
              key={step.id}
              className="teach-pipeline__step"
              data-status={step.status}
              data-waiting={waiting || undefined}
              aria-current={step.status === 'running' ? 'step' : undefined}
            >
              <div className="teach-pipeline__row">
                <span className="teach-pipeline__dot" aria-hidden="true" />
                <span className="teach-pipeline__text">
                  <span className="teach-pipeline__label">{stepLabel(step.id)}</span>
                  {detail && <small className="teach-pipeline__detail">{detail}</small>}
                </span>
                <span className="teach-pipeline__status">{waiting ? 'Queued' : (STATUS_LABELS[step.status] ?? step.status)}</span>
              </div>
              {step.id === 'video' && lane('generation')}
              {step.id === 'process' && lane('processing')}
            </li>
          );
        })}
      </ol>
      {error && (
        <p className="teach-pipeline__error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
