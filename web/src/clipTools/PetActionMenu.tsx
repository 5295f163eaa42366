// The per-action tools in the header of the selected action's preview.
import { useEffect, useRef, useState } from 'react';
import { clipToolNoticeText, rawDownloadChoice, type PetActionMenuState } from './usePetActionMenu';
import '../companions/companions.css';
import './clipTools.css';

export type TeachMode = 'real' | 'rekey' | 'mock';

export interface PetActionMenuProps {
  clipKey: string;
  menu: PetActionMenuState;
  blocked: boolean;
  hasLocalClip: boolean;
  localRawMp4: boolean;
  isAdmin: boolean;
  generate: { enabled: boolean; pendingMode: TeachMode | null; start: (mode: TeachMode) => void };
}

function Spinner() {
  return <span className="control-panel-actions-menu-spinner" aria-hidden="true" />;
}

function MoreIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <circle cx="3" cy="8" r="1.5" fill="currentColor" />
      <circle cx="8" cy="8" r="1.5" fill="currentColor" />
      <circle cx="13" cy="8" r="1.5" fill="currentColor" />
    </svg>
  );
}

export function PetActionMenu({ clipKey, menu, blocked, hasLocalClip, localRawMp4, isAdmin, generate }: PetActionMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return undefined;
    const close = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', close);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('mousedown', close);
      document.removeEventListener('keydown', escape);
    };
  }, [open]);

  const row = menu.rowFor(clipKey);
  const pendingOp = menu.pendingOpFor(clipKey) ?? (menu.anyPending ? 'delete' : null);
  const teachAllowed = generate.enabled && !blocked;
  const showDelete = row?.canDelete === true || hasLocalClip || pendingOp === 'delete';
  const deleteAllowed = (row?.canDelete === true || hasLocalClip) && pendingOp === null && !blocked;
  const showExportRaw = isAdmin && (rawDownloadChoice(row) !== null || localRawMp4);
  const exportingRaw = menu.downloading === `export-raw:${clipKey}`;
  const exportingZip = menu.downloading === `zip:${clipKey}`;
  const deleting = menu.pendingOpFor(clipKey) === 'delete';

  const teach = (mode: TeachMode) => {
    setOpen(false);
    generate.start(mode);
  };
  const teachItem = (mode: TeachMode, label: string, running: string) => (
    <button type="button" role="menuitem" className="pet-menu-item" disabled={!teachAllowed} onClick={() => teach(mode)}>
      {generate.pendingMode === mode ? (
        <>
          <Spinner />
          {running}
        </>
      ) : (
        label
      )}
    </button>
  );

  return (
    <div className="control-panel-actions-menu" ref={root}>
      <button
        type="button"
        className="control-panel-actions-menu-trigger"
        aria-label="Action options"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          if (!open && isAdmin) menu.refresh();
          setOpen(!open);
        }}
      >
        <MoreIcon />
      </button>
      {open ? (
        <div className="pet-menu pet-menu-content control-panel-actions-menu-content" role="menu">
          {isAdmin ? teachItem('real', 'Regenerate', 'Regenerating…') : null}
          {teachItem('rekey', 'Re-key', 'Re-keying…')}
          {isAdmin ? teachItem('mock', 'Mock Gen', 'Mock Gen…') : null}
          {showExportRaw ? (
            <button
              type="button"
              role="menuitem"
              className="pet-menu-item"
              disabled={exportingRaw}
              onClick={() => void menu.exportRaw(clipKey)}
            >
              Export Raw{exportingRaw ? <Spinner /> : null}
            </button>
          ) : null}
          {isAdmin && hasLocalClip ? (
            <button
              type="button"
              role="menuitem"
              className="pet-menu-item"
              disabled={exportingZip}
              onClick={() => void menu.exportZip(clipKey)}
            >
              Export ZIP{exportingZip ? <Spinner /> : null}
            </button>
          ) : null}
          {isAdmin && showDelete ? (
            <button
              type="button"
              role="menuitem"
              className="pet-menu-item is-destructive"
              disabled={!deleteAllowed}
              onClick={() => {
                setOpen(false);
                void menu.run(clipKey, 'delete');
              }}
            >
              {deleting ? (
                <>
                  <Spinner />
                  Deleting…
                </>
              ) : (
                'Delete Action'
              )}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

/** The outcome line of the last tool, for the actions section heading. */
export function ClipToolNoticeLine({ menu }: { menu: PetActionMenuState }) {
  const notice = menu.notice;
  return (
    <output
      className={`control-panel-actions-section-heading__status${notice?.kind === 'error' ? ' is-error' : ''}`}
      aria-live="polite"
    >
      {clipToolNoticeText(notice)}
    </output>
  );
}
