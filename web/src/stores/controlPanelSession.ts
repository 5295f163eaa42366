// The control-panel session store: drafts, selections and scroll offsets
// of the control panel, kept across reloads under "quillow:control-panel-session".
// Only the control-panel window writes the key.
import { create } from 'zustand';
import { readStorage, writeStorage } from './storage';

export const SESSION_STORAGE_KEY = 'quillow:control-panel-session';
export const SESSION_VERSION = 2;

export interface TaskDraft {
  editingId: string | null;
  title: string;
  note: string;
  remind: boolean;
  dueAtMs: number;
}

export interface ControlPanelSessionState {
  taskDraft: TaskDraft;
  hideDone: boolean;
  selectedClips: Record<string, string>;
  textDrafts: Record<string, string>;
  scrollPositions: Record<string, number>;
}

export function initialSessionState(): ControlPanelSessionState {
  return {
    taskDraft: { editingId: null, title: '', note: '', remind: false, dueAtMs: 0 },
    hideDone: false,
    selectedClips: {},
    textDrafts: {},
    scrollPositions: {},
  };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function textMap(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isPlainObject(value)) return out;
  for (const [key, entry] of Object.entries(value)) if (typeof entry === 'string') out[key] = entry;
  return out;
}

function offsetMap(value: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!isPlainObject(value)) return out;
  for (const [key, entry] of Object.entries(value)) {
    if (typeof entry === 'number' && Number.isFinite(entry) && entry >= 0) out[key] = entry;
  }
  return out;
}

/** Field by field; a value of an older or unexpected shape never blocks the page. */
export function sanitizeSessionState(value: unknown): ControlPanelSessionState {
  const initial = initialSessionState();
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return initial;
  const raw = value as Record<string, unknown>;
  let taskDraft = initial.taskDraft;
  if (raw.taskDraft !== null && typeof raw.taskDraft === 'object' && !Array.isArray(raw.taskDraft)) {
    const draft = raw.taskDraft as Record<string, unknown>;
    taskDraft = {
      editingId: typeof draft.editingId === 'string' ? draft.editingId : null,
      title: typeof draft.title === 'string' ? draft.title : '',
      note: typeof draft.note === 'string' ? draft.note : '',
      remind: draft.remind === true,
      dueAtMs: typeof draft.dueAtMs === 'number' && Number.isFinite(draft.dueAtMs) && draft.dueAtMs >= 0 ? draft.dueAtMs : 0,
    };
  }
  return {
    taskDraft,
    hideDone: raw.hideDone === true,
    selectedClips: textMap(raw.selectedClips),
    textDrafts: textMap(raw.textDrafts),
    scrollPositions: offsetMap(raw.scrollPositions),
  };
}

/** Reads the stored value: version 2 is sanitised and taken, any other version migrated (and must be written back). */
export function readStoredSession(raw: string | null): { state: ControlPanelSessionState; migrated: boolean } {
  if (raw === null) return { state: initialSessionState(), migrated: false };
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return { state: initialSessionState(), migrated: true };
  }
  const record = parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
  const state = sanitizeSessionState(record.state);
  return { state, migrated: record.version !== SESSION_VERSION };
}

export function serializeSession(state: ControlPanelSessionState): string {
  return JSON.stringify({ state: sanitizeSessionState(state), version: SESSION_VERSION });
}

const loaded = readStoredSession(readStorage(SESSION_STORAGE_KEY));
let needsWriteBack = loaded.migrated;
let persistenceAllowed = false;

export const useControlPanelSession = create<ControlPanelSessionState>(() => loaded.state);

useControlPanelSession.subscribe((state) => {
  if (persistenceAllowed) writeStorage(SESSION_STORAGE_KEY, serializeSession(state));
});

/** Called once at start-up: only the control panel may write; other windows reset the store in memory. */
export function setSessionPersistence(allowed: boolean): void {
  persistenceAllowed = allowed;
  if (!allowed) {
    useControlPanelSession.setState(initialSessionState(), true);
    return;
  }
  if (needsWriteBack) {
    needsWriteBack = false;
    writeStorage(SESSION_STORAGE_KEY, serializeSession(useControlPanelSession.getState()));
  }
}

/** Stores a draft, or removes it when the text is null. */
export function setTextDraft(key: string, text: string | null): void {
  const drafts = { ...useControlPanelSession.getState().textDrafts };
  if (text === null) {
    if (!(key in drafts)) return;
    delete drafts[key];
  } else {
    if (drafts[key] === text) return;
    drafts[key] = text;
  }
  useControlPanelSession.setState({ textDrafts: drafts });
}

export function setScrollPosition(key: string, offset: number): void {
  if (!Number.isFinite(offset) || offset < 0) return;
  const positions = useControlPanelSession.getState().scrollPositions;
  if (positions[key] === offset) return;
  useControlPanelSession.setState({ scrollPositions: { ...positions, [key]: offset } });
}

export function setSelectedClip(petId: string | null | undefined, clipKey: string): void {
  const key = petId || 'default';
  useControlPanelSession.setState({ selectedClips: { ...useControlPanelSession.getState().selectedClips, [key]: clipKey } });
}

export const __testing = {
  reset(raw: string | null = null): void {
    const next = readStoredSession(raw);
    needsWriteBack = next.migrated;
    persistenceAllowed = false;
    useControlPanelSession.setState(next.state, true);
  },
};
