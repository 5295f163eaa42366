// The start-up state store: the coordinator's record of the start-up tasks.
import { create } from 'zustand';

export const STARTUP_TASK_IDS = [
  'native',
  'catalog',
  'preferences',
  'installed-pets',
  'account',
  'update',
  'selection',
  'credits',
  'inventory',
  'action-states',
  'sources',
  'catalog-actions',
  'package',
] as const;
export type StartupTaskId = (typeof STARTUP_TASK_IDS)[number];

export type TaskStatus = 'pending' | 'running' | 'ready' | 'failed' | 'timedOut' | 'skipped';

export interface TaskState {
  status: TaskStatus;
  error?: string;
  durationMs?: number;
}

export interface StartupState {
  managed: boolean;
  status: 'loading' | 'ready' | 'degraded';
  tasks: Partial<Record<StartupTaskId, TaskState>>;
  accountId: string | null;
  preferencesRestored: boolean;
  packageReady: boolean;
  petId: string | null;
}

export function initialStartupState(): StartupState {
  return {
    managed: false,
    status: 'loading',
    tasks: {},
    accountId: null,
    preferencesRestored: false,
    packageReady: false,
    petId: null,
  };
}

export const useStartupState = create<StartupState>(() => initialStartupState());

export function isStartupTaskId(id: string): id is StartupTaskId {
  return (STARTUP_TASK_IDS as readonly string[]).includes(id);
}

export function setStartupTask(id: StartupTaskId, state: TaskState): void {
  useStartupState.setState((current) => ({ tasks: { ...current.tasks, [id]: state } }));
}

export function isStartupManaged(): boolean {
  return useStartupState.getState().managed;
}
