import { useEffect, useState, type InputHTMLAttributes } from 'react';
import { setTextDraft, useControlPanelSession } from '../stores/controlPanelSession';
import { cx } from './cx';

export interface CommittedInputProps
  extends Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange' | 'onBlur' | 'onKeyDown' | 'defaultValue'> {
  value: string;
  onCommit: (text: string) => void;
  /** With a key, the unsaved text lives in the panel session store and survives remounts and reloads. */
  draftKey?: string;
}

/** A text input that commits on leaving the field (Enter leaves it; Escape drops the edit). */
export function CommittedInput({ value, onCommit, draftKey, className, type, ...rest }: CommittedInputProps) {
  const draft = useControlPanelSession((state) => (draftKey ? state.textDrafts[draftKey] : undefined));
  const [local, setLocal] = useState(value);
  useEffect(() => setLocal(value), [value]);
  const shown = draftKey ? (draft ?? value) : local;

  const reset = () => {
    if (draftKey) setTextDraft(draftKey, null);
    else setLocal(value);
  };

  return (
    <input
      {...rest}
      type={type ?? 'text'}
      className={cx('control-panel-input', className)}
      value={shown}
      onChange={(event) => {
        if (draftKey) setTextDraft(draftKey, event.target.value);
        else setLocal(event.target.value);
      }}
      onBlur={(event) => {
        const text = event.currentTarget.value;
        if (text !== value) onCommit(text);
        reset();
      }}
      onKeyDown={(event) => {
        if (event.key === 'Enter') event.currentTarget.blur();
        else if (event.key === 'Escape') reset();
      }}
    />
  );
}
