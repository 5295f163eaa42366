// Page-wide flags fixed by the start-up code.
import { hasNativeShell } from '../native/client';
import { isControlPanelHash } from './routes';

declare const __QUILLOW_DEVELOPER_BUILD__: boolean;

let controlPanelWindow: boolean | null = null;
let developerBuildOverride: boolean | null = null;

/** A developer build (fixed when the page is built); only such a build shows hints for developers. */
export function isDeveloperBuild(): boolean {
  if (developerBuildOverride !== null) return developerBuildOverride;
  return typeof __QUILLOW_DEVELOPER_BUILD__ === 'boolean' && __QUILLOW_DEVELOPER_BUILD__;
}

/** Decided once, from the hash at start-up; a later hash change does not alter it. */
export function decideControlPanelWindow(initialHash: string): boolean {
  if (controlPanelWindow === null) controlPanelWindow = isControlPanelHash(initialHash);
  return controlPanelWindow;
}

export function isControlPanelWindow(): boolean {
  return controlPanelWindow ?? false;
}

/** Inside the shell and the user agent names Windows (any letter case). */
export function isWindowsShell(): boolean {
  return hasNativeShell() && typeof navigator !== 'undefined' && /windows/i.test(navigator.userAgent);
}

export const __testing = {
  reset(): void {
    controlPanelWindow = null;
    developerBuildOverride = null;
  },
  setDeveloperBuild(value: boolean | null): void {
    developerBuildOverride = value;
  },
};
