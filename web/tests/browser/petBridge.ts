// A stand-in page bridge for the pet and companion windows: answers the commands those
// views send from a table, records every call, and rewrites the shell's asset URLs of
// the fixture clips to the test server (a plain browser cannot load that scheme).
import { cpSync, existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { inject } from 'vitest';

export const PET_ID = '0b7c6f1e-2d4a-4c8b-9e1f-5a6b7c8d9e0f';
const fixtureRoot = resolve(__dirname, '../fixtures/clips');

/** Copies the fixture clips into the served folder; gives the remover. */
export function serveFixtureClips(): () => void {
  const target = join(inject('distDir'), 'fixture-clips');
  cpSync(fixtureRoot, target, { recursive: true });
  return () => rmSync(target, { recursive: true, force: true });
}

/** The clips as list_local_action_clips answers them, with paths under the served folder. */
export function fixtureClips(keys: string[]): Record<string, unknown>[] {
  return keys
    .filter((key) => existsSync(join(fixtureRoot, key)))
    .map((key) => {
      const manifest = JSON.parse(readFileSync(join(fixtureRoot, key, 'manifest.json'), 'utf8')) as { fps: number; width: number; height: number };
      const frames = readdirSync(join(fixtureRoot, key)).filter((name) => name.endsWith('.webp')).sort();
      return {
        clipKey: key,
        fps: manifest.fps,
        width: manifest.width,
        height: manifest.height,
        frames: frames.map((name) => `/fixture-clips/${key}/${name}`),
        updatedAtMs: 1,
      };
    });
}

/** Page script: image URLs of the shell's asset scheme load from the test server instead. */
export const ASSET_URL_REWRITE = `
  (function () {
    const assetPrefix = 'quillow-asset://localhost/';
    const srcSetter = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src').set;
    Object.defineProperty(HTMLImageElement.prototype, 'src', {
      set(value) {
        const url = String(value);
        srcSetter.call(this, url.startsWith(assetPrefix) ? decodeURIComponent(url.slice(assetPrefix.length)) : url);
      },
      get() { return this.getAttribute('src') || ''; },
      configurable: true,
    });
  })();
`;

/**
 * `answers` is object-literal source of command handlers (args) => value; every other
 * command answers null. `window.__emit(event, payload)` delivers an event.
 */
export function petBridge(label: string, answers: string, prefs: Record<string, unknown> = {}): string {
  return `
  window.__calls = [];
  const listeners = {};
  window.__emit = (event, payload) => (listeners[event] || []).forEach((fn) => fn(payload));
  ${ASSET_URL_REWRITE}
  window.__prefs = Object.assign({
    locale: 'en', scale: 1, sleepAfterSeconds: 300, sleepUnit: 'minutes', companionChatterEnabled: false,
    reminderSoundEnabled: false, launchAtLogin: false, uiTheme: 'cute', warmReminderRules: [], activePetId: '${PET_ID}',
    windowX: 120, windowY: 120, searchEngine: 'google', customSearchUrl: '', searchOpenMethod: 'system', searchOpenApp: '',
    screenshotShortcut: 'CommandOrControl+Shift+S', tasks: [], customizationUrl: '', petDisplayNames: {},
    devPetRegionOverlay: false, petVisible: true, clickThrough: false, typingCompanionEnabled: true,
  }, ${JSON.stringify(prefs)});
  const answers = {
    get_preferences: () => window.__prefs,
    patch_preferences: (args) => { Object.assign(window.__prefs, args.patch); return null; },
    get_pet_library_snapshot: () => ({ ready: true, pets: [], sessionStatus: 'signedOut', petListOk: true, petListError: null, creditsPrefetched: false, networkTasks: [] }),
    ${answers}
  };
  window.__QUILLOW_IPC__ = {
    label: '${label}',
    invoke(command, args) {
      window.__calls.push({ command, args });
      const answer = answers[command];
      try {
        return Promise.resolve(answer ? answer(args || {}) : null);
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => { listeners[event] = listeners[event].filter((fn) => fn !== handler); });
    },
  };
`;
}

export function calls(page: Page): Promise<{ command: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (window as unknown as { __calls: { command: string; args: Record<string, unknown> }[] }).__calls);
}

export async function waitForCall(page: Page, command: string, timeout = 10_000): Promise<Record<string, unknown>> {
  await page.waitForFunction(
    (name) => (window as unknown as { __calls: { command: string }[] }).__calls.some((call) => call.command === name),
    command,
    { timeout },
  );
  return (await calls(page)).find((call) => call.command === command)!.args;
}
