// A button that records a screenshot shortcut from the next key press.
import { useEffect, useRef, useState } from 'react';
import * as m from '../i18n/messages';
import { displayAccelerator, recordKeyPress } from './shortcut';

export function ShortcutRecorder({ value, onRecord }: { value: string; onRecord: (accelerator: string) => void }) {
  const [recording, setRecording] = useState(false);
  const [needsModifier, setNeedsModifier] = useState(false);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!recording) return undefined;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const outcome = recordKeyPress(event);
      if (outcome.kind === 'wait') return;
      if (outcome.kind === 'needsModifier') {
        setNeedsModifier(true);
        return;
      }
      setRecording(false);
      setNeedsModifier(false);
      if (outcome.kind === 'done') {
        onRecord(outcome.accelerator);
        button.current?.blur();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [recording, onRecord]);

  const label = recording ? (needsModifier ? m.shortcut_needs_modifier() : m.shortcut_press_combo()) : displayAccelerator(value);
  return (
    <button
      ref={button}
      type="button"
      className={`control-panel-soft-btn control-panel-shortcut-recorder${recording ? ' is-recording' : ''}`}
      title={recording ? m.shortcut_record_click() : m.shortcut_record_title()}
      aria-pressed={recording}
      onClick={() => {
        setNeedsModifier(false);
        setRecording(true);
      }}
      onBlur={() => {
        setRecording(false);
        setNeedsModifier(false);
      }}
    >
      {label}
    </button>
  );
}
