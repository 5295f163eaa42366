// Pet trace lines: one JSON record per event into the native log (inside the shell).
import { hasNativeShell, invokeNative } from '../native/client';

export function petTrace(event: string, fields: Record<string, unknown> = {}): void {
  if (!hasNativeShell()) return;
  let line: string;
  try {
    line = JSON.stringify({ event, ...fields, ts: Date.now() });
  } catch {
    return;
  }
  invokeNative('client_pet_trace_log', { line }).catch(() => {});
}
