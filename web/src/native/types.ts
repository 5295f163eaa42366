// The JSON shapes exchanged with the native side.
// Shapes owned by later subsystems are typed only as far as this foundation reads them.

export type JsonObject = Record<string, unknown>;

export interface PetTask {
  id: string;
  title: string;
  note: string;
  dueAtMs: number;
  enabled: boolean;
  done: boolean;
  createdAtMs: number;
}

export interface WarmReminderRule {
  id: string;
  enabled: boolean;
  minutes: number;
  message: string;
}

/** The user's preferences record. */
export interface Preferences {
  locale: string;
  scale: number;
  sleepAfterSeconds: number;
  sleepUnit: string;
  companionChatterEnabled: boolean;
  reminderSoundEnabled: boolean;
  launchAtLogin: boolean;
  uiTheme: string;
  warmReminderRules: WarmReminderRule[];
  activePetId: string;
  windowX: number;
  windowY: number;
  searchEngine: string;
  customSearchUrl: string;
  searchOpenMethod: string;
  searchOpenApp: string;
  screenshotShortcut: string;
  tasks: PetTask[];
  customizationUrl: string;
  petDisplayNames: Record<string, string>;
  devPetRegionOverlay: boolean;
  petVisible: boolean;
  clickThrough: boolean;
  typingCompanionEnabled: boolean;
}

export interface ActionRef {
  actionKey: string;
  rawVideoUrl?: string | null;
  playableZipUrl?: string | null;
}

export interface PoseRef {
  poseKey: string;
  rawImageUrl?: string | null;
  transparentUrl?: string | null;
}

/** A pet as the pet library lists it. */
export interface PetLibraryEntry {
  id: string;
  name: string;
  species: string;
  breed?: string | null;
  sex?: string | null;
  isPrivate: boolean;
  playable: boolean;
  avatarUrl?: string | null;
  createdAtMs: number;
  actions: ActionRef[];
  actionIds: string[];
  poses: PoseRef[];
  source?: string | null;
  publicPack?: string | null;
}

export interface NetworkTask {
  id: string;
  ok: boolean;
  timedOut: boolean;
  error?: string | null;
}

export type SessionStatus = 'signedOut' | 'signedIn' | 'offlinePending' | 'error';

export interface StartupSnapshot {
  ready: boolean;
  pets: PetLibraryEntry[];
  sessionStatus: SessionStatus | string;
  petListOk: boolean;
  petListError: string | null;
  creditsPrefetched: boolean;
  networkTasks: NetworkTask[];
}

/** A locally installed pet. */
export interface InstalledPet {
  petId: string;
  name: string;
  thumbnail: string;
  avatarUrl?: string | null;
  createdAtMs: number;
  assetsBaseUrl: string | null;
  species?: string | null;
  breed?: string | null;
  sex?: string | null;
}

export interface SessionUser {
  id: string;
  name?: string | null;
  email?: string | null;
  image?: string | null;
  role?: string | null;
}

export type AccountState =
  | { status: 'signedOut' }
  | { status: 'signingIn'; message?: string | null }
  /**
   * `keyring`, while the bearer is not in the credential store: "saving" (the store has not answered;
   * it may be showing a prompt) or "notSaved" (the sign-in lasts until the program quits). `message`
   * holds the English text of either.
   */
  | { status: 'signedIn'; user: SessionUser; keyring?: 'saving' | 'notSaved' | null; message?: string | null }
  | { status: 'offlinePendingVerification'; user?: SessionUser | null }
  /** `cause`, when the service refused the sign-in or never answered: its kind, shown translated; `message` is the English line. */
  | { status: 'error'; message?: string | null; recoverable?: boolean; cause?: ServiceError | null };

export interface AccountCredits {
  uiVisible: boolean;
  balance?: number | null;
  error?: string | null;
}

export interface AppUpdateState {
  status: string;
  currentVersion: string;
  version: string | null;
  releaseNotes: string | null;
  publishedAt: string | null;
  downloadedBytes: number;
  totalBytes: number | null;
  error: string | null;
  updateRequired: boolean;
  minimumSupportedVersion: string | null;
  devSimulation: boolean;
  devSimulationComplete: boolean;
}

/** A navigation request of the native side. */
export interface ControlPanelNavigation {
  sequence: number;
  tab?: string | null;
  clipKey?: string | null;
  videoUrl?: string | null;
  clipNonce?: number | string | null;
}

export interface PetSelection {
  petId: string;
  selectionRevision: number;
}

export interface PetSelectionChanged extends PetSelection {
  package: unknown;
}

export type ActionPhase =
  | 'idle'
  | 'starting'
  | 'queued'
  | 'generating'
  | 'user_queued'
  | 'process_queued'
  | 'downloading'
  | 'processing'
  | 'ready'
  | 'failed';

export type PipelineStepId = 'playable' | 'video' | 'download' | 'process' | 'install';
export type PipelineStepStatus = 'pending' | 'running' | 'completed' | 'skipped' | 'failed';

export interface PipelineStep {
  id: PipelineStepId | string;
  status: PipelineStepStatus | string;
  detail?: string | null;
}

export interface PaymentRequired {
  requiredCredits: number;
  balance: number;
}

/** The runtime record of one pet action (`action-state-changed`, `list_action_states`, `teach_action`). */
export interface ActionState {
  petId: string;
  actionKey: string;
  phase?: ActionPhase | string;
  attemptId?: string | null;
  taskId?: string | null;
  generationMode?: string | null;
  source?: string | null;
  rawUrl?: string | null;
  playablePath?: string | null;
  phaseStartedAtMs?: number | null;
  percent?: number | null;
  handoffPercent?: number | null;
  error?: string | null;
  paymentRequired?: PaymentRequired | null;
  pipeline?: PipelineStep[];
  /** Polls for the task in a row that got no answer, and when the first of them failed. */
  pollFailures?: number | null;
  pollFailingSinceMs?: number | null;
  /** The last of those polls was not sent: nobody is signed in. */
  pollSignedOut?: boolean | null;
  [key: string]: unknown;
}

/** A validated clip on disk. */
export interface LocalActionClip {
  clipKey: string;
  [key: string]: unknown;
}

export interface LocalActionSource {
  clipKey: string;
  videoUrl?: string | null;
  rawPath?: string | null;
  taskId?: string | null;
}

/** A `local-clip-progress` report; the page reads these members. */
export interface LocalClipProgress {
  petId: string;
  clipKey: string;
  stage?: string | null;
  completed?: number | null;
  total?: number | null;
  [key: string]: unknown;
}

export interface CatalogAction {
  key?: string;
  actionKey?: string;
  [key: string]: unknown;
}

/** The answer of `fetch_catalog_actions`. */
export interface CatalogActionsSnapshot {
  petId: string;
  accountGeneration: number;
  actions: CatalogAction[];
  fetchedAtMs: number;
  species?: string | null;
}

export type SpeciesCatalogsResponse = Record<string, CatalogAction[]>;

export interface TeachQueueItem {
  attemptId: string;
  petId: string;
  actionKey: string;
  phase?: string | null;
}

export interface TeachQueueLaneSnapshot {
  active: TeachQueueItem[];
  waiting: TeachQueueItem[];
  concurrencyLimit?: number | null;
}

export interface TeachQueueSnapshot {
  generation: TeachQueueLaneSnapshot;
  processing: TeachQueueLaneSnapshot;
  pipelineWorkerBusy: boolean;
}

export interface PetMenuAnchor {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface BubbleMessage {
  id: string;
  text: string;
}

export interface HideSeekRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface HideSeekRequest {
  sessionId: string;
  petId: string;
  selectionRevision: number;
}

export interface StartupEntrancePlan {
  startX: number;
  startY: number;
  endX: number;
  endY: number;
  fromLeft: boolean;
}

export interface PetProfile {
  petId: string;
  name: string;
  species: string;
  breed?: string | null;
  sex?: string | null;
  createdAtMs: number;
}

export interface TeachOptions {
  mode?: string | null;
  forceNew?: boolean | null;
  rekey?: boolean | null;
}

export interface FinishScreenshotInput {
  action: string;
  imageDataUrl?: string | null;
  fileName?: string | null;
  selection?: { x: number; y: number; width: number; height: number } | null;
}

/** The JSON error value of service-backed commands. */
export interface ServiceError {
  kind: string;
  status?: number;
  detail?: string;
  [key: string]: unknown;
}
