// The page's debug trace. Console lines only while the local-storage
// switch "quillow-debug" reads "1"; session lines reach the native log always,
// inside the shell, through client_pet_trace_log ("[web] " on the native side).
import { hasNativeShell, invokeNative } from '../native/client';

export const DEBUG_STORAGE_KEY = 'quillow-debug';

/** Read anew on every use; false when local storage cannot be read. */
export function isQuillowDebug(): boolean {
  if (typeof window === 'undefined') return false;
  try {
    return window.localStorage.getItem(DEBUG_STORAGE_KEY) === '1';
  } catch {
    return false;
  }
}

export function quillowDebug(tag: string, data?: unknown): void {
  if (!isQuillowDebug()) return;
  if (data === undefined) console.debug(`[quillow] ${tag}`);
  else console.debug(`[quillow] ${tag}`, data);
}

/** "[quillow] " + tag, and with data a blank and the data as compact JSON. */
export function sessionTraceLine(tag: string, data?: unknown): string {
  if (data === undefined) return `[quillow] ${tag}`;
  let json: string;
  try {
    json = JSON.stringify(data) ?? String(data);
  } catch {
    json = String(data);
  }
  return `[quillow] ${tag} ${json}`;
}

/** Sends the session trace line inside the shell; not awaited, failures ignored. */
export function quillowSessionTrace(tag: string, data?: unknown): void {
  if (!hasNativeShell()) return;
  try {
    invokeNative('client_pet_trace_log', { line: sessionTraceLine(tag, data) }).catch(() => {});
  } catch {
    // never disturbs the page
  }
}

export function printQuillowDebugHint(): void {
  quillowSessionTrace('debug-hint', {
    console: 'localStorage quillow-debug=1',
    native: 'QUILLOW_DEBUG=1',
    logFile: 'pet-visibility.log in app log dir',
  });
  if (isQuillowDebug()) {
    console.info(
      '[quillow] Debug on: localStorage quillow-debug=1; native stderr lines: QUILLOW_DEBUG=1; session lines always go to pet-visibility.log.',
    );
  }
}

/** Boot trace: the record { event, ...data, ts } as the debug line "boot:<event>" and the session line "boot". */
export function bootTrace(event: string, data: Record<string, unknown> = {}): void {
  const record = { event, ...data, ts: Date.now() };
  quillowDebug(`boot:${event}`, data);
  quillowSessionTrace('boot', record);
}
