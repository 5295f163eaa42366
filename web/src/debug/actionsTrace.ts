// The actions trace: only while the debug switch is on, a console line
// "[quillow-actions +<ms>ms] <tag> <data>" that is also sent with client_trace_log.
import { hasNativeShell, invokeNative } from '../native/client';
import { isQuillowDebug } from './trace';

export function actionsTrace(tag: string, data?: unknown): void {
  if (!isQuillowDebug()) return;
  let line = `[quillow-actions +${Math.round(performance.now())}ms] ${tag}`;
  if (data !== undefined) {
    try {
      line += ` ${JSON.stringify(data)}`;
    } catch {
      line += ` ${String(data)}`;
    }
  }
  console.debug(line);
  if (hasNativeShell()) invokeNative('client_trace_log', { line }).catch(() => {});
}
