import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import * as m from '../i18n/messages';

export function HelpPopover({ text }: { text: ReactNode }) {
  const [open, setOpen] = useState(false);
  const id = useId();
  const root = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (!open) return;
    // A pointer press anywhere outside the component closes it.
    const onPointerDown = (event: PointerEvent) => {
      if (root.current && event.target instanceof Node && !root.current.contains(event.target)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [open]);

  return (
    <span className="control-panel-info" ref={root}>
      <button
        type="button"
        className="control-panel-info-btn"
        aria-label={m.settings_feature_help()}
        aria-expanded={open}
        aria-describedby={open ? id : undefined}
        onClick={() => setOpen((value) => !value)}
      >
        i
      </button>
      {open ? (
        <span className="control-panel-popover" role="tooltip" id={id}>
          <strong>{m.settings_feature_help_title()}</strong>
          <span>{text}</span>
        </span>
      ) : null}
    </span>
  );
}
