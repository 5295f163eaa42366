// The basics learning run while it goes on: how far it is and each action's step.
import * as m from '../i18n/messages';
import type { BasicsLearning } from '../pets/basicsLearning';
import { basicsStepLabel } from '../stores/actionRowView';

export function LearningSteps({ name, learning, label }: { name: string; learning: BasicsLearning; label: (key: string) => string }) {
  return (
    <div className="control-panel-card actions-learning" role="status">
      <p className="actions-learning__title">{m.settings_pets_adopt_learning({ name, done: learning.done, total: learning.total })}</p>
      <ol className="actions-learning__steps">
        {learning.steps.map(({ clipKey, step }) => (
          <li key={clipKey} className={`actions-learning__step is-${step}`} aria-current={clipKey === learning.currentClipKey ? 'step' : undefined}>
            <span className="actions-learning__name">{label(clipKey)}</span>
            <span className="actions-learning__state">{basicsStepLabel(step)}</span>
          </li>
        ))}
      </ol>
    </div>
  );
}
