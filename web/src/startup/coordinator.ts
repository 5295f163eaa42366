// The start-up coordinator, control-panel window only: waits at most
// 12 s for the native start-up snapshot, then runs the hydration's thirteen tasks
// under the runner's 10-s deadline and ends "ready" or "degraded".
import { defaultPreferences } from '../defaults/preferences';
import { loadPetRuntime } from '../defaults/petRuntime';
import { nativeClient } from '../native/client';
import { choosePetId } from '../pets/petsTabList';
import { runDataRefresh } from '../refresh/dataRefresh';
import {
  accountRequestSequence,
  markAccountReady,
  replaceAccountState,
  signedInUserId,
  startAccountStore,
  useAccountStore,
} from '../stores/account';
import { startActionStateListener } from '../stores/actionStates';
import { startLocalClipsStore, useLocalClips } from '../stores/localClips';
import {
  applyPrefsIfUnchanged,
  markPrefsLoaded,
  prefsChangeCounter,
  selectActivePet,
  setActivePetLocally,
  startPrefsStore,
  usePreferencesStore,
} from '../stores/preferences';
import {
  currentPets,
  dropPrivatePets,
  markBootReadyWithoutSnapshot,
  subscribeStartupSnapshot,
  useStartupSnapshot,
} from '../stores/startupSnapshot';
import {
  STARTUP_TASK_IDS,
  initialStartupState,
  isStartupTaskId,
  useStartupState,
  type TaskState,
} from '../stores/startupState';
import { startUpdateStateListener } from '../stores/updateState';
import { createRunner, type Runner } from './runner';

export const NATIVE_WAIT_MS = 12_000;
export const NATIVE_UNAVAILABLE = 'Native readiness unavailable; using local fallback';

const RECORDED_REFRESH_TASKS: ReadonlySet<string> = new Set([
  'catalog',
  'installed-pets',
  'credits',
  'update',
  'inventory',
  'action-states',
  'sources',
  'catalog-actions',
]);

interface Coordinator {
  holders: number;
  stopped: boolean;
  hydrationBegun: boolean;
  nativeUnavailable: boolean;
  startedAt: number;
  timer: ReturnType<typeof setTimeout> | undefined;
  runner: Runner | null;
  ends: (() => void)[];
}

let coordinator: Coordinator | null = null;

function selectedPetId(): string {
  return (usePreferencesStore.getState().prefs.activePetId ?? '').trim();
}

/** Starts the coordinator (or holds the running one); gives a release function that works once. */
export function startStartupCoordinator(): () => void {
  if (coordinator && !coordinator.stopped) {
    coordinator.holders += 1;
    return releaseFunction(coordinator);
  }
  const c: Coordinator = {
    holders: 1,
    stopped: false,
    hydrationBegun: false,
    nativeUnavailable: false,
    startedAt: Date.now(),
    timer: undefined,
    runner: null,
    ends: [],
  };
  coordinator = c;

  const tasks: Record<string, TaskState> = {};
  for (const id of STARTUP_TASK_IDS) tasks[id] = { status: 'pending' };
  useStartupState.setState({ ...initialStartupState(), managed: true, tasks });

  // The listeners that their own starters start where no coordinator runs, without initial loads.
  c.ends.push(startPrefsStore({ initialLoad: false }));
  c.ends.push(startAccountStore({ initialLoad: false }));
  c.ends.push(startUpdateStateListener({ initialLoad: false }));
  c.ends.push(startLocalClipsStore({ initialLoad: false }));
  c.ends.push(startActionStateListener());

  c.ends.push(useStartupSnapshot.subscribe(() => tryBeginHydration(c)));

  const fallBack = () => {
    if (c.stopped) return;
    c.nativeUnavailable = true;
    markBootReadyWithoutSnapshot();
    tryBeginHydration(c);
  };
  c.timer = setTimeout(fallBack, NATIVE_WAIT_MS);

  subscribeStartupSnapshot().then(
    (end) => {
      if (c.stopped) {
        end();
        return;
      }
      c.ends.push(end);
      tryBeginHydration(c);
    },
    () => fallBack(),
  );

  tryBeginHydration(c);
  return releaseFunction(c);
}

function releaseFunction(c: Coordinator): () => void {
  let released = false;
  return () => {
    if (released) return;
    released = true;
    c.holders -= 1;
    if (c.holders > 0) return;
    // Stops on the next turn of the event loop, unless a new holder came meanwhile.
    setTimeout(() => {
      if (c.holders > 0 || c.stopped) return;
      c.stopped = true;
      if (c.timer !== undefined) clearTimeout(c.timer);
      c.runner?.dispose();
      for (const end of c.ends.splice(0)) {
        try {
          end();
        } catch {
          // ignored
        }
      }
      if (coordinator === c) coordinator = null;
    }, 0);
  };
}

function tryBeginHydration(c: Coordinator): void {
  if (c.stopped || c.hydrationBegun || !useStartupSnapshot.getState().bootReady) return;
  c.hydrationBegun = true;
  if (c.timer !== undefined) clearTimeout(c.timer);
  const snapshot = useStartupSnapshot.getState().snapshot;
  const networkFailed = (snapshot?.networkTasks ?? []).some((task) => task.ok === false);
  const failed = c.nativeUnavailable || networkFailed;
  const nativeState: TaskState = { status: failed ? 'failed' : 'ready', durationMs: Date.now() - c.startedAt };
  if (c.nativeUnavailable) nativeState.error = NATIVE_UNAVAILABLE;
  const runner = createRunner(() => !c.stopped);
  c.runner = runner;
  runner.record('native', nativeState);
  runner.record('catalog', { status: 'pending' });
  hydrate(c, runner).then(
    () => runner.complete(),
    (error) => {
      if (c.stopped) return;
      useStartupState.setState({ status: 'degraded' });
      console.error('Startup hydration failed', error);
    },
  );
}

/** Reads again while the store's change counter moved during the read. */
async function rereadWhileChanged<T>(
  c: Coordinator,
  runner: Runner,
  counter: () => number,
  read: () => Promise<T>,
): Promise<T> {
  for (;;) {
    if (c.stopped || runner.deadlinePassed()) throw new Error('Startup cancelled');
    const before = counter();
    const value = await read();
    if (counter() === before) return value;
  }
}

async function hydrate(c: Coordinator, runner: Runner): Promise<void> {
  const running = () => !c.stopped;
  const client = nativeClient();

  // 1. Preferences and account, together.
  const prefsNoted = prefsChangeCounter();
  const accountNoted = useAccountStore.getState().state;
  await Promise.all([
    runner.run(
      'preferences',
      () => rereadWhileChanged(c, runner, prefsChangeCounter, () => client.getPreferences()),
      (prefs) => {
        applyPrefsIfUnchanged(prefsNoted, prefs);
        useStartupState.setState({ preferencesRestored: true });
        markPrefsLoaded();
      },
      () => {
        applyPrefsIfUnchanged(prefsNoted, defaultPreferences());
        markPrefsLoaded();
      },
    ),
    runner.run(
      'account',
      () => rereadWhileChanged(c, runner, accountRequestSequence, () => client.getAccountState()),
      (state) => {
        if (useAccountStore.getState().state === accountNoted) replaceAccountState(state);
        else markAccountReady();
      },
      () => markAccountReady(),
    ),
  ]);
  // The preferences store leaves its loading state whatever happened (also after a disposal).
  markPrefsLoaded();

  // 2. Account id.
  if (!running()) return;
  let accountId = signedInUserId(useAccountStore.getState().state);
  useStartupState.setState({ accountId });
  if (accountId === null) dropPrivatePets();

  // 3. Selection.
  if (selectedPetId()) runner.skip('selection');
  else if (!(await choosePet(c, runner))) runner.skip('selection');

  // 4. Data refresh for the selected pet.
  if (!running()) return;
  useStartupState.setState({ petId: selectedPetId() || null });
  await startupRefresh(c, runner);

  // 5. Package step.
  if (!running()) return;
  if (!selectedPetId()) {
    await choosePet(c, runner, { recordSkip: false });
    useStartupState.setState({ petId: selectedPetId() || null });
  }
  await packageStep(c, runner, selectedPetId());
  if (!running()) return;

  // 6. Account settling.
  while (running()) {
    const nowId = signedInUserId(useAccountStore.getState().state);
    if (nowId === accountId) break;
    dropPrivatePets();
    accountId = nowId;
    useStartupState.setState({ accountId });
    await startupRefresh(c, runner);
    if (runner.deadlinePassed()) break;
  }

  // 7. Selection settling.
  while (running()) {
    const pet = selectedPetId();
    if (pet === (useStartupState.getState().petId ?? '')) break;
    useStartupState.setState({ petId: pet || null, packageReady: false });
    await startupRefresh(c, runner);
    await packageStep(c, runner, pet);
    if (runner.deadlinePassed()) break;
  }
}

/**
 * Chooses the first public pet of the merged list (or the first pet). With the stored
 * preferences read, it selects it through the native side (task `selection`);
 * otherwise it only sets it in the page. Gives whether a pet was chosen.
 */
async function choosePet(c: Coordinator, runner: Runner, { recordSkip = true } = {}): Promise<boolean> {
  if (c.stopped || selectedPetId()) return false;
  const petId = choosePetId(useLocalClips.getState().installed ?? [], currentPets());
  if (!petId) return false;
  if (useStartupState.getState().preferencesRestored) {
    await runner.run('selection', () => selectActivePet(petId));
  } else {
    if (recordSkip) runner.skip('selection');
    setActivePetLocally(petId);
  }
  return true;
}

async function startupRefresh(c: Coordinator, runner: Runner): Promise<void> {
  await runDataRefresh({
    reason: 'startup',
    deadline: runner.deadline,
    isCurrent: () => !c.stopped,
    resolvePetId: selectedPetId,
    reportTask: (report) => {
      if (c.stopped || !RECORDED_REFRESH_TASKS.has(report.id) || !isStartupTaskId(report.id)) return;
      const state: TaskState = { status: report.status };
      if (report.error !== undefined) state.error = report.error;
      if (report.durationMs !== undefined) state.durationMs = report.durationMs;
      runner.record(report.id, state);
    },
  });
}

async function packageStep(c: Coordinator, runner: Runner, petId: string): Promise<void> {
  if (!petId) {
    runner.skip('package');
  } else {
    await runner.run(
      'package',
      async () => {
        let selection;
        try {
          selection = await nativeClient().loadDefaultPackage();
        } catch {
          return false;
        }
        if (!selection || selection.petId !== petId) return false;
        await loadPetRuntime(selection);
        return true;
      },
      (ready) => {
        if (selectedPetId() === petId) useStartupState.setState({ packageReady: ready });
      },
    );
  }
  if (!c.stopped) useStartupState.setState({ petId: petId || null });
}

export const __testing = {
  current: () => coordinator,
  reset(): void {
    coordinator = null;
  },
};
