// The browser fallback client: the same methods with fixed answers,
// so every view renders in an ordinary browser. Its answers have the native types.
import { defaultPreferences } from '../defaults/preferences';
import { appVersion } from '../defaults/webOrigin';
import { RULE_METHOD_PARAMS, type NativeClient } from './api';
import type { AppUpdateState, StartupSnapshot } from './types';

export function browserUpdateState(status: string): AppUpdateState {
  return {
    status,
    currentVersion: appVersion(),
    version: null,
    releaseNotes: null,
    publishedAt: null,
    downloadedBytes: 0,
    totalBytes: null,
    error: null,
    updateRequired: false,
    minimumSupportedVersion: null,
    devSimulation: false,
    devSimulationComplete: false,
  };
}

/** A start-up snapshot with nothing in it, not yet ready. */
export function emptySnapshot(): StartupSnapshot {
  return {
    ready: false,
    pets: [],
    sessionStatus: 'signedOut',
    petListOk: false,
    petListError: null,
    creditsPrefetched: false,
    networkTasks: [],
  };
}

export function browserSnapshot(): StartupSnapshot {
  return { ...emptySnapshot(), ready: true };
}

const nothing = () => Promise.resolve(undefined);
const rejectWith = (message: string) => () => Promise.reject(new Error(message));
const emptyList = () => Promise.resolve([]);
const nullAnswer = () => Promise.resolve(null);
const noopEnd = () => () => {};

export function createFallbackClient(): NativeClient {
  // Every method not given below resolves at once with no value and does nothing.
  const base = {} as Record<string, unknown>;
  for (const method of Object.keys(RULE_METHOD_PARAMS)) base[method] = nothing;

  const answers: Partial<NativeClient> = {
    loadDefaultPackage: rejectWith('No online pet is selected'),
    getMousePosition: () => Promise.resolve({ x: 180, y: 200 }),
    enterHideSeek: () =>
      Promise.resolve({
        viewport: { x: 0, y: 0, width: 800, height: 600 },
        original: { x: 100, y: 100, width: 200, height: 200 },
      }),
    getPreferences: () => Promise.resolve(defaultPreferences()),
    planStartupEntrance: () => Promise.resolve({ startX: -344, startY: 420, endX: 72, endY: 420, fromLeft: true }),
    getPetWindowGeometry: () => Promise.resolve({ x: 120, y: 120 }),
    revealPetWindow: () => Promise.resolve(true),
    getPetVisible: () => Promise.resolve(true),
    togglePetVisible: () => Promise.resolve(true),
    setPetDisplayName: (petId, name) =>
      Promise.resolve({ petId, name, thumbnail: '', createdAtMs: 0, assetsBaseUrl: null, species: 'cat' }),
    installAccountPet: rejectWith('Account pets require Zonel'),
    openUrl: (url) => {
      window.open(url, '_blank', 'noopener,noreferrer');
      return Promise.resolve();
    },
    listInstalledPets: emptyList,
    refreshPetList: emptyList,
    petActionBoard: emptyList,
    listLocalActionClips: emptyList,
    listLocalActionSources: emptyList,
    listActionStates: emptyList,
    refreshCurrentPet: () => Promise.resolve({ petId: '', selectionRevision: 0, package: null }),
    selectPet: rejectWith('Select an online pet in Zonel'),
    readCatalogActionsCache: nullAnswer,
    getPetBubbleMessage: nullAnswer,
    getScreenshotPayload: nullAnswer,
    getAdoptionBasicsBatch: nullAnswer,
    getLocalActionClip: nullAnswer,
    getPendingControlPanelNavigation: nullAnswer,
    getAccountState: () => Promise.resolve({ status: 'signedOut' }),
    getAccountCredits: () => Promise.resolve({ uiVisible: false }),
    petNeedsAdoption: () => Promise.resolve(false),
    adoptPet: (petId) => Promise.resolve({ petId, basicsBatch: null }),
    petActionOp: rejectWith('Pet actions require Zonel'),
    deleteLocalPetAction: rejectWith('Pet actions require Zonel'),
    teachAction: rejectWith('Pet actions require Zonel'),
    cancelActionAttempt: rejectWith('Pet actions require Zonel'),
    downloadPetActionVideo: rejectWith('Downloads require Zonel'),
    exportLocalActionZip: rejectWith('Export requires Zonel'),
    exportLocalActionRaw: rejectWith('Export requires Zonel'),
    clearAllAppData: rejectWith('Clear all data requires Zonel'),
    syncPrivatePlayables: () => Promise.resolve({ replaced: [] }),
    checkAppUpdate: () => Promise.resolve(browserUpdateState('upToDate')),
    runAppUpdate: () => Promise.resolve(browserUpdateState('idle')),
    checkAppUpdateBackground: () => Promise.resolve(browserUpdateState('idle')),
    dismissDevUpdateSimulation: () => Promise.resolve(browserUpdateState('idle')),
    getAppUpdateState: () => Promise.resolve(browserUpdateState('idle')),
    getTeachQueueSnapshot: () =>
      Promise.resolve({
        generation: { active: [], waiting: [], concurrencyLimit: 1 },
        processing: { active: [], waiting: [], concurrencyLimit: 1 },
        pipelineWorkerBusy: false,
      }),
    fetchCatalogActions: (petId) =>
      Promise.resolve({ petId, accountGeneration: 0, actions: [], fetchedAtMs: Date.now() }),
    fetchSpeciesCatalogs: () => Promise.resolve({}),
    getPetLibrarySnapshot: () => Promise.resolve(browserSnapshot()),
    subscribeStartupReady: (callback) => {
      callback(browserSnapshot());
      return Promise.resolve(() => {});
    },
    onAccountStateChanged: noopEnd,
    onAppUpdateState: noopEnd,
    onActionStateChanged: noopEnd,
    onLocalClipProgress: noopEnd,
    onListInstallProgress: noopEnd,
    onControlPanelNavigation: noopEnd,
    whenControlPanelNavigationSubscribed: () => Promise.resolve(() => {}),
  };

  const specialNothing = [
    'resetPetPosition',
    'hidePetWindow',
    'openControlPanelWindow',
    'updatePetProfile',
    'showPetMenu',
    'resizePetMenu',
    'triggerScreenshot',
  ];
  for (const method of specialNothing) base[method] = nothing;

  return { ...base, ...answers } as NativeClient;
}
