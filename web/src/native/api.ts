// The native command client's interface: methods that call one command
// each, and methods that subscribe to events. Both the native client and the
// browser fallback implement it.
import type {
  AccountCredits,
  AccountState,
  ActionState,
  AppUpdateState,
  BubbleMessage,
  CatalogActionsSnapshot,
  ControlPanelNavigation,
  FinishScreenshotInput,
  HideSeekRect,
  HideSeekRequest,
  InstalledPet,
  JsonObject,
  LocalActionClip,
  LocalActionSource,
  PetLibraryEntry,
  PetMenuAnchor,
  PetProfile,
  PetSelection,
  PetSelectionChanged,
  PetTask,
  Preferences,
  SpeciesCatalogsResponse,
  StartupEntrancePlan,
  StartupSnapshot,
  TeachOptions,
  TeachQueueSnapshot,
  WarmReminderRule,
} from './types';

export type Unsubscribe = () => void;

/** The command methods whose name is the command's in lower camel case and whose parameters are its arguments. */
export interface RuleCommandMethods {
  loadDefaultPackage(): Promise<PetSelection | null>;
  runtimeReady(): Promise<void>;
  getMousePosition(): Promise<{ x: number; y: number }>;
  beginHideSeek(): Promise<void>;
  exitHideSeek(sessionId: string): Promise<void>;
  beginPetDrag(screenX: number, screenY: number): Promise<void>;
  dragPetWindow(screenX: number, screenY: number): Promise<void>;
  endPetDrag(anchor: PetMenuAnchor): Promise<void>;
  setCursorPassthrough(enabled: boolean): Promise<void>;
  requestPetExit(): Promise<void>;
  finishPetExit(): Promise<void>;
  getPreferences(): Promise<Preferences>;
  patchPreferences(patch: Partial<Preferences>): Promise<void>;
  replaceTasks(tasks: PetTask[]): Promise<void>;
  replaceReminderRules(rules: WarmReminderRule[]): Promise<void>;
  setLaunchAtLogin(enabled: boolean): Promise<void>;
  planStartupEntrance(): Promise<StartupEntrancePlan>;
  movePetWindowOrigin(x: number, y: number): Promise<void>;
  savePetPosition(): Promise<void>;
  getPetWindowGeometry(): Promise<{ x: number; y: number }>;
  setPetWindowSize(width: number, height: number): Promise<void>;
  getPetVisible(): Promise<boolean>;
  setPetVisible(visible: boolean): Promise<void>;
  togglePetVisible(): Promise<boolean>;
  hideControlPanelWindow(): Promise<void>;
  searchWeb(query: string, engine: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  listInstalledPets(): Promise<InstalledPet[]>;
  selectPet(petId: string): Promise<PetSelectionChanged>;
  refreshCurrentPet(): Promise<PetSelectionChanged>;
  setPetDisplayName(petId: string, name: string): Promise<InstalledPet>;
  installAccountPet(petId: string, name: string, species?: string | null, avatarDataUrl?: string | null): Promise<InstalledPet>;
  hidePetMenu(): Promise<void>;
  playPetAction(clipKey: string, petId: string, selectionRevision: number): Promise<void>;
  readCatalogActionsCache(petId: string): Promise<CatalogActionsSnapshot | null>;
  revealPetMenu(): Promise<void>;
  setPetMenuCursorPassthrough(enabled: boolean): Promise<void>;
  showPetBubble(anchor: PetMenuAnchor, message: BubbleMessage): Promise<void>;
  getPetBubbleMessage(): Promise<BubbleMessage | null>;
  fitPetBubble(width: number, height: number): Promise<void>;
  hidePetBubble(): Promise<void>;
  raisePetBubbleIfOpen(): Promise<void>;
  setPetBubbleCursorPassthrough(enabled: boolean): Promise<void>;
  showScalePanel(): Promise<void>;
  hideScalePanel(): Promise<void>;
  getScreenshotPayload(): Promise<{ imageDataUrl: string; scaleFactor: number } | null>;
  screenshotReady(): Promise<void>;
  finishScreenshot(input: FinishScreenshotInput): Promise<void>;
  closePinnedScreenshot(): Promise<void>;
  getAccountState(): Promise<AccountState>;
  startAccountLogin(): Promise<void>;
  cancelAccountLogin(): Promise<void>;
  signOutAccount(): Promise<void>;
  recheckAccountSession(): Promise<void>;
  getPetLibrarySnapshot(): Promise<StartupSnapshot>;
  petNeedsAdoption(petId: string): Promise<boolean>;
  getAdoptionBasicsBatch(petId: string): Promise<JsonObject | null>;
  saveAdoptionBasicsBatch(batch: JsonObject): Promise<void>;
  petActionBoard(petId: string): Promise<JsonObject[]>;
  petActionOp(petId: string, clipKey: string, op: string): Promise<unknown>;
  downloadPetActionVideo(url: string, fileName: string): Promise<string | null>;
  deleteLocalPetAction(petId: string, clipKey: string): Promise<void>;
  exportLocalActionZip(petId: string, clipKey: string): Promise<string | null>;
  exportLocalActionRaw(petId: string, clipKey: string): Promise<string | null>;
  /** The ids of the clips that were replaced. */
  syncPrivatePlayables(): Promise<{ replaced: string[] }>;
  listLocalActionClips(petId: string): Promise<LocalActionClip[]>;
  listLocalActionSources(petId: string): Promise<LocalActionSource[]>;
  getLocalActionClip(petId: string, clipKey: string): Promise<LocalActionClip | null>;
  clearAllAppData(): Promise<void>;
  checkAppUpdate(): Promise<AppUpdateState>;
  checkAppUpdateBackground(): Promise<AppUpdateState>;
  runAppUpdate(): Promise<AppUpdateState>;
  dismissDevUpdateSimulation(): Promise<AppUpdateState>;
  getAppUpdateState(): Promise<AppUpdateState>;
  exitAppForUpdate(): Promise<void>;
  listActionStates(petId: string): Promise<ActionState[]>;
  /** Stops an attempt that waits for its generation or on the service; the action is reset. */
  cancelActionAttempt(petId: string, actionKey: string): Promise<ActionState>;
  getTeachQueueSnapshot(): Promise<TeachQueueSnapshot>;
  fetchCatalogActions(petId: string): Promise<CatalogActionsSnapshot>;
  fetchSpeciesCatalogs(): Promise<SpeciesCatalogsResponse>;
  getPendingControlPanelNavigation(): Promise<ControlPanelNavigation | null>;
  acknowledgeControlPanelNavigation(sequence: number): Promise<void>;
  readPetRuntimeConfig(petId: string): Promise<unknown>;
}

/** The command methods that differ from the rule. */
export interface SpecialCommandMethods {
  enterHideSeek(request: HideSeekRequest): Promise<{ viewport: HideSeekRect; original: HideSeekRect }>;
  resetPetPosition(x?: number | null, y?: number | null): Promise<void>;
  revealPetWindow(request: PetSelection): Promise<boolean>;
  hidePetWindow(selection?: PetSelection | null): Promise<void>;
  openControlPanelWindow(tab?: string | null, clipKey?: string | null): Promise<void>;
  updatePetProfile(profile: PetProfile): Promise<void>;
  showPetMenu(anchor: PetMenuAnchor, actionCount?: number | null): Promise<void>;
  resizePetMenu(actionCount: number, hideSeekVisible?: boolean): Promise<void>;
  triggerScreenshot(): Promise<void>;
  getAccountCredits(forceRefresh?: boolean | null): Promise<AccountCredits>;
  refreshPetList(): Promise<PetLibraryEntry[]>;
  adoptPet(petId: string, name?: string | null): Promise<{ petId: string; basicsBatch: JsonObject | null }>;
  teachAction(petId: string, actionKey: string, options?: TeachOptions): Promise<ActionState>;
  /** `get_pet_library_snapshot` after a `startup-ready` listener is in place. */
  subscribeStartupReady(callback: (snapshot: StartupSnapshot) => void): Promise<Unsubscribe>;
}

/** The event methods. */
export interface EventMethods {
  onAccountStateChanged(callback: (state: AccountState) => void): Unsubscribe;
  onAppUpdateState(callback: (state: AppUpdateState) => void): Unsubscribe;
  onActionStateChanged(callback: (state: ActionState) => void): Unsubscribe;
  onLocalClipProgress(callback: (progress: JsonObject) => void): Unsubscribe;
  onListInstallProgress(callback: (progress: JsonObject) => void): Unsubscribe;
  onControlPanelNavigation(callback: (request: ControlPanelNavigation) => void): Unsubscribe;
  whenControlPanelNavigationSubscribed(callback: (request: ControlPanelNavigation) => void): Promise<Unsubscribe>;
}

export type NativeClient = RuleCommandMethods & SpecialCommandMethods & EventMethods;

/** Parameter names of the rule methods, in order; the command name is derived from the method name. */
export const RULE_METHOD_PARAMS: { readonly [K in keyof RuleCommandMethods]: readonly string[] } = {
  loadDefaultPackage: [],
  runtimeReady: [],
  getMousePosition: [],
  beginHideSeek: [],
  exitHideSeek: ['sessionId'],
  beginPetDrag: ['screenX', 'screenY'],
  dragPetWindow: ['screenX', 'screenY'],
  endPetDrag: ['anchor'],
  setCursorPassthrough: ['enabled'],
  requestPetExit: [],
  finishPetExit: [],
  getPreferences: [],
  patchPreferences: ['patch'],
  replaceTasks: ['tasks'],
  replaceReminderRules: ['rules'],
  setLaunchAtLogin: ['enabled'],
  planStartupEntrance: [],
  movePetWindowOrigin: ['x', 'y'],
  savePetPosition: [],
  getPetWindowGeometry: [],
  setPetWindowSize: ['width', 'height'],
  getPetVisible: [],
  setPetVisible: ['visible'],
  togglePetVisible: [],
  hideControlPanelWindow: [],
  searchWeb: ['query', 'engine'],
  openUrl: ['url'],
  listInstalledPets: [],
  selectPet: ['petId'],
  refreshCurrentPet: [],
  setPetDisplayName: ['petId', 'name'],
  installAccountPet: ['petId', 'name', 'species', 'avatarDataUrl'],
  hidePetMenu: [],
  playPetAction: ['clipKey', 'petId', 'selectionRevision'],
  readCatalogActionsCache: ['petId'],
  revealPetMenu: [],
  setPetMenuCursorPassthrough: ['enabled'],
  showPetBubble: ['anchor', 'message'],
  getPetBubbleMessage: [],
  fitPetBubble: ['width', 'height'],
  hidePetBubble: [],
  raisePetBubbleIfOpen: [],
  setPetBubbleCursorPassthrough: ['enabled'],
  showScalePanel: [],
  hideScalePanel: [],
  getScreenshotPayload: [],
  screenshotReady: [],
  finishScreenshot: ['input'],
  closePinnedScreenshot: [],
  getAccountState: [],
  startAccountLogin: [],
  cancelAccountLogin: [],
  signOutAccount: [],
  recheckAccountSession: [],
  getPetLibrarySnapshot: [],
  petNeedsAdoption: ['petId'],
  getAdoptionBasicsBatch: ['petId'],
  saveAdoptionBasicsBatch: ['batch'],
  petActionBoard: ['petId'],
  petActionOp: ['petId', 'clipKey', 'op'],
  downloadPetActionVideo: ['url', 'fileName'],
  deleteLocalPetAction: ['petId', 'clipKey'],
  exportLocalActionZip: ['petId', 'clipKey'],
  exportLocalActionRaw: ['petId', 'clipKey'],
  syncPrivatePlayables: [],
  listLocalActionClips: ['petId'],
  listLocalActionSources: ['petId'],
  getLocalActionClip: ['petId', 'clipKey'],
  clearAllAppData: [],
  checkAppUpdate: [],
  checkAppUpdateBackground: [],
  runAppUpdate: [],
  dismissDevUpdateSimulation: [],
  getAppUpdateState: [],
  exitAppForUpdate: [],
  listActionStates: ['petId'],
  cancelActionAttempt: ['petId', 'actionKey'],
  getTeachQueueSnapshot: [],
  fetchCatalogActions: ['petId'],
  fetchSpeciesCatalogs: [],
  getPendingControlPanelNavigation: [],
  acknowledgeControlPanelNavigation: ['sequence'],
  readPetRuntimeConfig: ['petId'],
};

/** loadDefaultPackage -> load_default_package. */
export function commandNameOf(method: string): string {
  return method.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
}
