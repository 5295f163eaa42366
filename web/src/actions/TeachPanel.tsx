// The body of the preview pane: the progress of a lesson, the learned clip playing, or
// what it takes to teach the selected action (poses, treats, the Teach button).
import { useMemo, useState } from 'react';
import { webUrl } from '../defaults/webOrigin';
import * as m from '../i18n/messages';
import { nativeClient } from '../native/client';
import type { CatalogAction, LocalActionClip, LocalActionSource, PaymentRequired } from '../native/types';
import { clipRecordOf } from '../pet/clips/clipCatalog';
import type { BasicsLearning } from '../pets/basicsLearning';
import type { LibraryPet } from '../pets/petsModel';
import { isBusyPhase, isCancellablePhase, phaseOf } from '../stores/actionRowView';
import { actionStateFor, actionStateKey, useActionStates } from '../stores/actionStates';
import {
  catalogCredits,
  catalogDefinition,
  catalogKeys,
  isCustomActionKey,
  isExtendedLocked,
  posesNeeded,
  teachAvailability,
} from './actionsModel';
import { keyRowView } from './keyRowView';
import { ClipPreview } from './preview/ClipPreview';
import { ProgressRing } from './ProgressRing';
import type { TeachController } from './teach/teachController';

export interface TeachPanelProps {
  petId: string;
  pet: LibraryPet;
  actionKey: string;
  label: string;
  catalog: readonly CatalogAction[];
  /** The catalog keys that may be taught (the pet's own catalog); the catalog's keys when not given. */
  teachableCatalogKeys?: readonly string[];
  clips: readonly LocalActionClip[];
  sources: readonly LocalActionSource[];
  installedKeys: readonly string[];
  learning: BasicsLearning | null;
  teach: TeachController;
  signedIn: boolean;
  balance: number | null;
  /** False while the tab is hidden: the preview stands still. */
  active: boolean;
  onTeach: () => void;
  /** Why the pet's own catalog could not be loaded, and how to ask for it again. */
  catalogError?: string | null;
  onRetryCatalog?: () => void;
}

export function paymentHintText(hint: PaymentRequired): string {
  return hint.requiredCredits > 0
    ? m.settings_actions_payment_required_amounts({ balance: hint.balance, required: hint.requiredCredits })
    : m.settings_actions_payment_required();
}

export function posesPageUrl(petId: string): string {
  return webUrl(`/dashboard/pets/${encodeURIComponent(petId)}`, { step: 'pose', source: 'app' });
}

export function TeachPanel(props: TeachPanelProps) {
  const { petId, pet, actionKey, label, catalog, clips, sources, installedKeys, learning, teach, signedIn, balance, active, onTeach } = props;
  const [confirmingCancel, setConfirmingCancel] = useState<string | null>(null);
  const teachableCatalogKeys = props.teachableCatalogKeys ?? catalogKeys(catalog);
  const state = useActionStates((s) => s.byKey[actionStateKey(petId, actionKey)]);
  const installed = installedKeys.includes(actionKey);
  const running = learning?.phase === 'running';
  const input = { key: actionKey, pendingKey: teach.teachPending, installed, learning };
  const view = keyRowView({ ...input, state, now: Date.now() });
  const clip = clips.find((c) => c.clipKey === actionKey) ?? null;
  const record = useMemo(() => (clip ? clipRecordOf(clip) : null), [clip]);
  const errorLine = view.error ? (
    <p className="actions-error" role="alert">
      {view.error}
    </p>
  ) : null;
  const paymentLine = teach.paymentRequired ? <p className="actions-payment">{paymentHintText(teach.paymentRequired)}</p> : null;
  // Whoever taught it may stop an attempt that waits on the service. Once the
  // start has gone out its treats are spent: a cancel does not return them, and
  // says so before it stops anything.
  const phase = phaseOf(state);
  const cancelToken = `${actionKey}:${state?.attemptId ?? ''}`;
  const stop = () => {
    setConfirmingCancel(null);
    void teach.cancel(actionKey);
  };
  let cancelButton = null;
  if (isCancellablePhase(phase) && confirmingCancel === cancelToken) {
    cancelButton = (
      <div className="actions-teach__cancel-confirm">
        <p className="actions-hint">{m.settings_actions_cancel_spent_note()}</p>
        <button type="button" className="control-panel-section-action actions-teach__cancel-stop" onClick={stop}>
          {m.settings_actions_cancel_confirm()}
        </button>
        <button type="button" className="control-panel-section-action" onClick={() => setConfirmingCancel(null)}>
          {m.settings_actions_cancel_keep()}
        </button>
      </div>
    );
  } else if (isCancellablePhase(phase)) {
    const spent = phase !== 'user_queued';
    cancelButton = (
      <button
        type="button"
        className="control-panel-section-action actions-teach__cancel"
        onClick={() => (spent ? setConfirmingCancel(cancelToken) : stop())}
      >
        {m.task_picker_cancel()}
      </button>
    );
  }

  if (view.kind === 'progress') {
    return (
      <div className="actions-teach actions-teach--progress">
        <ProgressRing
          key={`${petId}:${actionKey}:${state?.attemptId || 'none'}`}
          label={view.label}
          read={(now) => keyRowView({ ...input, state: actionStateFor(petId, actionKey), now }).percent}
        />
        {running ? null : <p className="actions-teach__label">{view.label}</p>}
        {errorLine}
        {cancelButton}
      </div>
    );
  }
  if (view.kind === 'waiting') {
    return (
      <div className="actions-teach actions-teach--waiting">
        {running ? <ProgressRing label={view.label} read={() => null} /> : null}
        <p className="actions-teach__label">{view.label}</p>
        {cancelButton}
      </div>
    );
  }
  if (installed || phaseOf(state) === 'ready') {
    return (
      <div className="actions-teach actions-teach--ready">
        {record && record.frames.length > 0 ? (
          <div className="actions-teach__preview">
            <ClipPreview clip={record} label={label} species={pet.species} active={active} />
          </div>
        ) : (
          <p className="actions-teach__label">{m.settings_actions_status_local_ready()}</p>
        )}
        {errorLine}
        {paymentLine}
      </div>
    );
  }

  const entry = pet.listEntry;
  const availability = teachAvailability({ key: actionKey, state, sources, entry, signedIn, catalogKeys: teachableCatalogKeys, installed });
  const definition = catalogDefinition(catalog, actionKey);
  const busy = view.busy || isBusyPhase(phaseOf(state));
  let offer = null;
  if (availability.allowed && !busy) {
    const petPoses = (entry?.poses ?? []).map((pose) => pose.poseKey);
    if (posesNeeded(actionKey, definition, availability, entry, petPoses)) {
      offer = (
        <div className="actions-teach__poses">
          <button
            type="button"
            className="control-panel-section-action actions-button--primary"
            onClick={() =>
              nativeClient()
                .openUrl(posesPageUrl(petId))
                .catch((error) => console.error('Opening the page failed', error))
            }
          >
            {m.settings_actions_generate_poses()}
          </button>
          <p className="actions-hint">{m.settings_actions_poses_refresh_hint()}</p>
        </div>
      );
    } else if (paymentLine) {
      offer = paymentLine;
    } else if (!running) {
      const credits = catalogCredits(definition);
      const locked = isExtendedLocked(actionKey, installedKeys);
      const short = credits !== null && balance !== null && balance < credits;
      offer = (
        <div className="actions-teach__offer">
          {credits !== null ? (
            signedIn && balance !== null && balance >= 0 ? (
              <p className={short ? 'actions-credits is-warning' : 'actions-credits'}>
                {m.settings_actions_payment_required_amounts({ balance, required: credits })}
              </p>
            ) : (
              <p className="actions-credits">{m.settings_actions_teach_cost({ credits })}</p>
            )
          ) : null}
          {locked ? (
            <>
              <button type="button" className="control-panel-section-action actions-button--primary" disabled>
                {m.settings_actions_generate()}
              </button>
              <p className="actions-hint">{m.settings_actions_premium_wait_for_basics()}</p>
            </>
          ) : short ? null : (
            <button type="button" className="control-panel-section-action actions-button--primary" onClick={onTeach}>
              {view.error ? m.settings_actions_retry() : m.settings_actions_generate()}
            </button>
          )}
        </div>
      );
    }
  }
  // The owner is refused a catalog key only because the catalog did not load: say that.
  const catalogMissing = !availability.allowed && signedIn && entry?.isPrivate === true && !!props.catalogError && isCustomActionKey(actionKey);
  let refusal = null;
  if (catalogMissing) {
    refusal = (
      <div className="actions-notice-row">
        <p className="actions-error" role="alert">
          {m.settings_actions_catalog_failed()}
        </p>
        {props.onRetryCatalog ? (
          <button type="button" className="control-panel-section-action" onClick={props.onRetryCatalog}>
            {m.settings_pets_adopt_retry()}
          </button>
        ) : null}
      </div>
    );
  } else if (!availability.allowed) {
    refusal = <p className="actions-hint">{signedIn ? m.settings_actions_owner_required() : m.settings_actions_sign_in_required()}</p>;
  }
  return (
    <div className="actions-teach actions-teach--idle">
      {errorLine ?? refusal}
      {offer}
    </div>
  );
}
