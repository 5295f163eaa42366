// The actions tab's rules: which keys a pet lists in which group, their labels, the
// pet's server catalog, whether an action may be taught and which poses it needs.
import { catalogLabel } from '../companions/menuGroups';
import { messageTable, type MessageKey } from '../i18n/messages';
import type { Language } from '../i18n/runtime';
import type { AccountState, ActionState, CatalogAction, LocalActionSource, PetLibraryEntry } from '../native/types';
import { HIDE_SEEK_KEY, TYPING_KEY, isCustomKey, poseOf } from '../pet/clips/actionKeys';
import { catalogActionKey } from '../pet/clips/clipCatalog';
import { BASIC_ACTION_KEYS } from '../pets/petsModel';

export type GroupId = 'basic' | 'extended';

export interface ActionGroup {
  id: GroupId;
  keys: string[];
}

/** A key of the user's own (or the catalog's): trimmed, lower-cased, not built-in. */
export function isCustomActionKey(key: string): boolean {
  return isCustomKey(key.trim().toLowerCase());
}

/** Basic keys always; the extended group (catalog keys, installed custom clips, custom states) only when not empty. */
export function actionGroups(input: { catalogKeys: readonly string[]; installedKeys: readonly string[]; stateKeys: readonly string[] }): ActionGroup[] {
  const extended: string[] = [];
  const add = (key: string) => {
    if (!extended.includes(key)) extended.push(key);
  };
  input.catalogKeys.forEach(add);
  input.installedKeys.filter(isCustomActionKey).forEach(add);
  input.stateKeys.filter(isCustomActionKey).forEach(add);
  const groups: ActionGroup[] = [{ id: 'basic', keys: [...BASIC_ACTION_KEYS] }];
  if (extended.length > 0) groups.push({ id: 'extended', keys: extended });
  return groups;
}

/** A catalog definition's label, else the built-in action's, else the key with blanks for "_". */
export function actionLabel(key: string, catalog: readonly CatalogAction[], language: Language): string {
  if (catalog.some((action) => catalogActionKey(action) === key)) {
    const label = catalogLabel(key, catalog, language);
    if (label !== key) return label;
  }
  const builtIn = `menu_action_${key}`;
  if (Object.prototype.hasOwnProperty.call(messageTable, builtIn)) {
    return (messageTable[builtIn as MessageKey] as (inputs: object, options: { locale: string }) => string)({}, { locale: language });
  }
  return key.replace(/_/g, ' ');
}

/** The signed-in (or offline-pending) user's id, else null. */
export function catalogUserId(account: AccountState): string | null {
  if (account.status !== 'signedIn' && account.status !== 'offlinePendingVerification') return null;
  return account.user?.id || null;
}

export function isAdminAccount(account: AccountState): boolean {
  return catalogUserId(account) !== null && (account as { user?: { role?: unknown } }).user?.role === 'admin';
}

/** The pet's server catalog: only for a private list entry and a known user; the pet's snapshot, else its species'. */
export function petCatalog(
  entry: PetLibraryEntry | null,
  account: AccountState,
  snapshotActions: readonly CatalogAction[] | null,
  speciesActions: (species: string) => CatalogAction[],
  fallbackSpecies: string | null,
): CatalogAction[] {
  if (!entry || entry.isPrivate !== true || catalogUserId(account) === null) return [];
  if (snapshotActions && snapshotActions.length > 0) return [...snapshotActions];
  const species = (entry.species || fallbackSpecies || '').trim();
  return species ? speciesActions(species) : [];
}

export function catalogKeys(catalog: readonly CatalogAction[]): string[] {
  const keys: string[] = [];
  for (const action of catalog) {
    const key = catalogActionKey(action);
    if (key && !keys.includes(key)) keys.push(key);
  }
  return keys;
}

export function catalogDefinition(catalog: readonly CatalogAction[], key: string): CatalogAction | null {
  return catalog.find((action) => catalogActionKey(action) === key) ?? null;
}

/** The credits a catalog action costs when above 0, else null. */
export function catalogCredits(definition: CatalogAction | null): number | null {
  const credits = definition?.credits;
  return typeof credits === 'number' && Number.isFinite(credits) && credits > 0 ? credits : null;
}

const nonBlank = (value: unknown) => typeof value === 'string' && value.trim() !== '';

export interface TeachAvailability {
  allowed: boolean;
  hasRawSource: boolean;
}

export interface AvailabilityInput {
  key: string;
  state: ActionState | undefined;
  sources: readonly LocalActionSource[];
  entry: PetLibraryEntry | null;
  signedIn: boolean;
  catalogKeys: readonly string[];
  installed: boolean;
}

export function teachAvailability({ key, state, sources, entry, signedIn, catalogKeys, installed }: AvailabilityInput): TeachAvailability {
  const cached = sources.some((source) => source.clipKey === key);
  const hasTask = nonBlank(state?.taskId);
  const owner = entry?.isPrivate === true && signedIn;
  if (isCustomActionKey(key)) {
    const raw = nonBlank(state?.rawUrl) || cached || hasTask || installed;
    return { allowed: raw || (owner && (catalogKeys.includes(key) || raw)), hasRawSource: raw };
  }
  const listed = entry?.actions?.find((action) => action.actionKey === key);
  const raw = nonBlank(state?.rawUrl) || cached || nonBlank(listed?.rawVideoUrl) || nonBlank(listed?.playableZipUrl);
  return { allowed: raw || hasTask || (owner && !raw), hasRawSource: raw || hasTask };
}

const COUNTED_POSES: ReadonlySet<string> = new Set(['sit_straight', 'stand', 'sleep']);

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

/** The poses a key starts and ends in, as far as the pose sheet counts them. */
export function requiredPoses(key: string, definition: CatalogAction | null): string[] {
  let poses: string[];
  if (definition) {
    const generation = (definition.generation ?? {}) as Record<string, unknown>;
    const first = generation.mode === 'reference_video' ? text(generation.identityReference) : text(generation.firstFramePose);
    poses = [first, text(generation.lastFramePose)];
  } else if (key === TYPING_KEY || key === HIDE_SEEK_KEY) {
    poses = ['sit_straight'];
  } else {
    const span = poseOf(key);
    poses = span ? [span.start, span.end] : [];
  }
  return poses.filter((pose) => COUNTED_POSES.has(pose));
}

/** Without a raw source, a private pet needs every counted pose of the key in its pose list. */
export function posesNeeded(
  key: string,
  definition: CatalogAction | null,
  availability: TeachAvailability,
  entry: PetLibraryEntry | null,
  petPoses: readonly string[],
): boolean {
  if (availability.hasRawSource || entry?.isPrivate !== true) return false;
  return requiredPoses(key, definition).some((pose) => !petPoses.includes(pose));
}

/** A custom key stays locked until all ten basic actions are installed. */
export function isExtendedLocked(key: string, installedKeys: readonly string[]): boolean {
  return isCustomActionKey(key) && BASIC_ACTION_KEYS.some((basic) => !installedKeys.includes(basic));
}
