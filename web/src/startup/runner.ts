// The start-up task runner: named tasks under one shared deadline, each
// recorded in the start-up state store and traced.
import { bootTrace } from '../debug/trace';
import { failureText } from '../stores/serviceErrorText';
import {
  STARTUP_TASK_IDS,
  setStartupTask,
  useStartupState,
  type StartupTaskId,
  type TaskState,
} from '../stores/startupState';

export const STARTUP_DEADLINE_MS = 10_000;
export const DEADLINE_ERROR = 'Startup hydration deadline exceeded';

export interface Runner {
  readonly deadline: number;
  deadlinePassed(): boolean;
  skip(id: StartupTaskId): void;
  run<T>(
    id: StartupTaskId,
    work: () => Promise<T>,
    onReady?: (value: T) => void,
    onFail?: (error: string) => void,
  ): Promise<void>;
  /** Records a task state (only while the owner still runs). */
  record(id: StartupTaskId, state: TaskState): void;
  complete(): void;
  dispose(): void;
}

/** `isRunning` is the owner's running state (the coordinator's). */
export function createRunner(isRunning: () => boolean): Runner {
  const deadline = Date.now() + STARTUP_DEADLINE_MS;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const waits = new Set<() => void>();
  let disposed = false;
  const live = () => !disposed && isRunning();

  const record = (id: StartupTaskId, state: TaskState) => {
    if (!live()) return;
    setStartupTask(id, state);
    bootTrace('interface-startup-task', { id, ...state });
  };

  const run = <T>(
    id: StartupTaskId,
    work: () => Promise<T>,
    onReady?: (value: T) => void,
    onFail?: (error: string) => void,
  ): Promise<void> => {
    if (!live()) return Promise.resolve();
    if (Date.now() > deadline) {
      onFail?.(DEADLINE_ERROR);
      record(id, { status: 'timedOut', durationMs: 0, error: DEADLINE_ERROR });
      return Promise.resolve();
    }
    record(id, { status: 'running' });
    const started = Date.now();
    return new Promise<void>((resolve) => {
      let settled = false;
      const cancelWait = () => {
        // dispose(): end the wait at once without recording anything
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        timers.delete(timer);
        waits.delete(cancelWait);
        resolve();
      };
      const settle = (status: 'ready' | 'failed' | 'timedOut', value?: T, error?: string) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        timers.delete(timer);
        waits.delete(cancelWait);
        let finalStatus: TaskState['status'] = status;
        let finalError = error;
        if (live()) {
          try {
            if (status === 'ready') onReady?.(value as T);
            else onFail?.(error ?? '');
          } catch (thrown) {
            finalStatus = 'failed';
            finalError = failureText(thrown);
          }
        }
        const state: TaskState = { status: finalStatus, durationMs: Date.now() - started };
        if (finalError !== undefined) state.error = finalError;
        record(id, state);
        resolve();
      };
      const timer = setTimeout(() => settle('timedOut', undefined, DEADLINE_ERROR), Math.max(0, deadline - Date.now()));
      timers.add(timer);
      waits.add(cancelWait);
      // The work starts on the next turn of the event loop; its late outcome is dropped.
      const workTimer = setTimeout(() => {
        timers.delete(workTimer);
        if (settled) return;
        let promise: Promise<T>;
        try {
          promise = work();
        } catch (thrown) {
          settle('failed', undefined, failureText(thrown));
          return;
        }
        Promise.resolve(promise).then(
          (value) => settle('ready', value),
          (thrown) => settle('failed', undefined, failureText(thrown)),
        );
      }, 0);
      timers.add(workTimer);
    });
  };

  return {
    deadline,
    deadlinePassed: () => Date.now() > deadline,
    skip: (id) => record(id, { status: 'skipped' }),
    run,
    record,
    complete: () => {
      if (!live()) return;
      const tasks = useStartupState.getState().tasks;
      const degraded = STARTUP_TASK_IDS.some((id) => tasks[id]?.status === 'failed' || tasks[id]?.status === 'timedOut');
      useStartupState.setState({ status: degraded ? 'degraded' : 'ready' });
      bootTrace('interface-startup-complete', { degraded, tasks });
    },
    dispose: () => {
      disposed = true;
      for (const cancel of [...waits]) cancel();
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    },
  };
}
