// The native command client: the one module of the page that touches the
// shell's page bridge, window.__QUILLOW_IPC__ (a unit test enforces that). Every view
// calls nativeClient() and then the method it needs; outside the shell the same
// accessor gives the browser fallback client.
import {
  RULE_METHOD_PARAMS,
  commandNameOf,
  type EventMethods,
  type NativeClient,
  type RuleCommandMethods,
  type SpecialCommandMethods,
  type Unsubscribe,
} from './api';
import { createFallbackClient } from './fallback';
import type { ServiceError, StartupSnapshot } from './types';

/** What the shell injects before any page script runs. */
export interface QuillowIpc {
  /** The window's label, e.g. "control-panel". */
  label: string;
  /** The service's web origin as the native side has it. */
  webOrigin?: string;
  /** Resolves with the command's JSON result; rejects with the native error (a text or a ServiceError). */
  invoke(command: string, args?: object): Promise<unknown>;
  /** Resolves with a function that removes the listener. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __QUILLOW_IPC__?: QuillowIpc;
  }
}

function bridge(): QuillowIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUILLOW_IPC__;
}

/** True when the page runs inside the application shell (the bridge object exists). Tested on every use. */
export function hasNativeShell(): boolean {
  const ipc = bridge();
  return ipc !== undefined && ipc !== null;
}

/** The web origin the shell gave the page, or null outside the shell. */
export function nativeWebOrigin(): string | null {
  const origin = bridge()?.webOrigin;
  return typeof origin === 'string' && origin ? origin : null;
}

/** The shell's window label, or null outside the shell. */
export function windowLabel(): string | null {
  return bridge()?.label ?? null;
}

/** One call of the shell's command entry; fails with "Zonel runtime unavailable" outside the shell. */
export async function invokeNative<T = unknown>(command: string, args?: object): Promise<T> {
  const ipc = bridge();
  if (!ipc) throw new Error('Zonel runtime unavailable');
  return (await ipc.invoke(command, args ?? {})) as T;
}

/** Registers a listener with the shell; resolves with its remover. */
export async function listenNative(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const ipc = bridge();
  if (!ipc) throw new Error('Zonel runtime unavailable');
  return ipc.listen(event, handler);
}

/**
 * Subscribes and gives the end function at once. Ending while the registration is
 * still under way removes the listener as soon as it is registered.
 */
function subscribe<T>(event: string, callback: (payload: T) => void): Unsubscribe {
  if (!hasNativeShell()) return () => {};
  let ended = false;
  let remove: (() => void) | null = null;
  listenNative(event, (payload) => {
    if (!ended) callback(payload as T);
  }).then(
    (unlisten) => {
      if (ended) unlisten();
      else remove = unlisten;
    },
    () => {
      // A failed registration is not reported; the end function still works.
    },
  );
  return () => {
    if (ended) return;
    ended = true;
    if (remove) {
      const unlisten = remove;
      remove = null;
      unlisten();
    }
  };
}

/** Local files (avatars, clip frames) through the shell's scoped asset scheme. */
export function convertFileSrc(absolutePath: string): string {
  return `quillow-asset://localhost/${encodeURIComponent(absolutePath)}`;
}

/** True for a ServiceError of the kinds the account store tells apart after a pet-list failure. */
export function isServiceErrorLike(value: unknown): value is ServiceError {
  if (value === null || typeof value !== 'object') return false;
  const kind = (value as { kind?: unknown }).kind;
  return kind === 'accountChanged' || kind === 'network' || kind === 'http' || kind === 'invalidResponse';
}

function withoutUndefined(entries: [string, unknown][]): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  for (const [key, value] of entries) if (value !== undefined) args[key] = value;
  return args;
}

function createNativeClient(): NativeClient {
  const rule = {} as Record<string, (...params: unknown[]) => Promise<unknown>>;
  for (const [method, names] of Object.entries(RULE_METHOD_PARAMS)) {
    const command = commandNameOf(method);
    rule[method] = (...values: unknown[]) =>
      invokeNative(command, withoutUndefined(names.map((name, index) => [name, values[index]])));
  }
  const nullable = <T>(value: T | undefined): T | null => (value === undefined ? null : value);

  const special: SpecialCommandMethods = {
    enterHideSeek: (request) => invokeNative('enter_hide_seek', request),
    resetPetPosition: (x, y) => invokeNative('reset_pet_position', { x: nullable(x), y: nullable(y) }),
    revealPetWindow: (request) => invokeNative('reveal_pet_window', { ...request }),
    hidePetWindow: (selection) =>
      invokeNative(
        'hide_pet_window',
        selection ? { petId: selection.petId, selectionRevision: selection.selectionRevision } : {},
      ),
    openControlPanelWindow: (tab, clipKey) =>
      invokeNative('open_control_panel_window', { tab: nullable(tab), clipKey: nullable(clipKey) }),
    updatePetProfile: (profile) =>
      invokeNative(
        'update_pet_profile',
        withoutUndefined([
          ['petId', profile.petId],
          ['name', profile.name],
          ['species', profile.species],
          ['breed', profile.breed],
          ['sex', profile.sex],
          ['createdAtMs', profile.createdAtMs],
        ]),
      ),
    showPetMenu: (anchor, actionCount) =>
      invokeNative('show_pet_menu', { anchor, actionCount: nullable(actionCount) }),
    resizePetMenu: (actionCount, hideSeekVisible) =>
      invokeNative('resize_pet_menu', { actionCount, hideSeekVisible: hideSeekVisible ?? false }),
    triggerScreenshot: () => invokeNative('start_screenshot'),
    getAccountCredits: (forceRefresh) =>
      invokeNative('get_account_credits', { forceRefresh: nullable(forceRefresh) }),
    refreshPetList: () => invokeNative('refresh_pet_library'),
    adoptPet: (petId, name) => {
      const trimmed = typeof name === 'string' ? name.trim() : '';
      return invokeNative('adopt_pet', { petId, name: trimmed ? trimmed : null });
    },
    teachAction: (petId, actionKey, options) =>
      invokeNative('teach_action', {
        petId,
        actionKey,
        mode: nullable(options?.mode),
        forceNew: nullable(options?.forceNew),
        rekey: nullable(options?.rekey),
      }),
    subscribeStartupReady: (callback) => subscribeThenRead(callback),
  };

  const events: EventMethods = {
    onAccountStateChanged: (callback) => subscribe('account-state-changed', callback),
    onAppUpdateState: (callback) => subscribe('app-update-state', callback),
    onActionStateChanged: (callback) => subscribe('action-state-changed', callback),
    onLocalClipProgress: (callback) => subscribe('local-clip-progress', callback),
    onListInstallProgress: (callback) => subscribe('list-install-progress', callback),
    onControlPanelNavigation: (callback) => subscribe('control-panel-navigation', callback),
    // No shell test: resolves once the listener is registered, with its remover.
    whenControlPanelNavigationSubscribed: (callback) =>
      listenNative('control-panel-navigation', (payload) => callback(payload as never)),
  };

  return { ...(rule as unknown as RuleCommandMethods), ...special, ...events };
}

/**
 * Registers the `startup-ready` listener first and reads the snapshot only then, so an
 * announcement made between the two steps is never missed.
 */
async function subscribeThenRead(callback: (snapshot: StartupSnapshot) => void): Promise<Unsubscribe> {
  let eventArrived = false;
  const unlisten = await listenNative('startup-ready', (payload) => {
    eventArrived = true;
    callback(payload as StartupSnapshot);
  });
  try {
    const snapshot = await invokeNative<StartupSnapshot>('get_pet_library_snapshot');
    if (!eventArrived) callback(snapshot);
  } catch {
    // A failed read is ignored: only later startup-ready events reach the callback.
  }
  return unlisten;
}

/** A new client per call: the native one inside the shell, else the browser fallback. */
export function nativeClient(): NativeClient {
  return hasNativeShell() ? createNativeClient() : createFallbackClient();
}

// Shell operations, handled by the shell itself.

export function setWindowTitle(value: string): Promise<unknown> {
  return invokeNative('plugin:window|set_title', { value });
}

export function setWindowFocus(): Promise<unknown> {
  return invokeNative('plugin:window|set_focus');
}

/**
 * What the shell does with this window's cuts: "page" cuts it to them now; "kept" keeps the
 * last one while a compositor draws the window whole; "frames" cuts it to its own frames and
 * never uses them.
 */
export type WindowCut = 'page' | 'kept' | 'frames';

function windowCut(value: unknown): WindowCut {
  return value === 'page' || value === 'frames' ? value : 'kept';
}

/** Cuts this window to [x, y, width, height] rectangles on a desktop without a compositor. */
export function setWindowShape(rects: number[][]): Promise<WindowCut> {
  return invokeNative<unknown>('plugin:window|set_shape', { rects }).then(windowCut);
}

/** What the shell does with this window's cuts changed (a compositor started or quit). */
export function onWindowCut(callback: (cut: WindowCut) => void): Unsubscribe {
  return subscribe<unknown>('window-cut', (value) => callback(windowCut(value)));
}

/** The window lost the focus (the shell's "zonel://blur" event); gives the end function at once. */
export function onWindowBlur(callback: () => void): Unsubscribe {
  return subscribe('zonel://blur', () => callback());
}

/** Listens to a named native event that has no client method (e.g. "prefs-updated"). */
export function onNativeEvent<T = unknown>(event: string, callback: (payload: T) => void): Unsubscribe {
  return subscribe(event, callback);
}
