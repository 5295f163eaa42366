// One row of the actions list: the action's label and its status, re-read every
// 500 ms while it shows a progress.
import { cx } from '../kit';
import type { BasicsLearning } from '../pets/basicsLearning';
import { actionStateKey, useActionStates } from '../stores/actionStates';
import { keyRowView, rowStatusText } from './keyRowView';
import { useTick } from './ProgressRing';

export interface ActionRowProps {
  petId: string;
  actionKey: string;
  label: string;
  selected: boolean;
  installed: boolean;
  pendingKey: string | null;
  learning: BasicsLearning | null;
  onSelect: () => void;
}

export function ActionRow({ petId, actionKey, label, selected, installed, pendingKey, learning, onSelect }: ActionRowProps) {
  const state = useActionStates((s) => s.byKey[actionStateKey(petId, actionKey)]);
  const input = { key: actionKey, state, pendingKey, installed, learning };
  // The kind does not depend on the time; only a progress needs the tick.
  const now = useTick(keyRowView({ ...input, now: 0 }).kind === 'progress');
  const view = keyRowView({ ...input, now });
  return (
    <button
      type="button"
      className={cx(
        'actions-row',
        (view.kind === 'ready' || installed) && 'is-learned',
        selected && 'is-selected',
        view.busy && 'is-busy',
        view.kind === 'failed' && 'is-failed',
      )}
      title={label}
      aria-current={selected ? 'true' : undefined}
      data-action-key={actionKey}
      onClick={onSelect}
    >
      <span className="actions-row__label">{label}</span>
      <span className="actions-row__status">
        {rowStatusText(view)}
        {view.kind === 'failed' && view.error ? <span className="actions-row__error">{view.error}</span> : null}
      </span>
    </button>
  );
}
