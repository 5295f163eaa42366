// Launches Debian's chromium (never a downloaded browser) through playwright-core.
import { existsSync, readFileSync } from 'node:fs';
import { delimiter, join, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContextOptions, type Page } from 'playwright-core';
import { inject } from 'vitest';

export function chromiumPath(): string {
  const candidates = [process.env.CHROMIUM_PATH, '/usr/bin/chromium'];
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    candidates.push(join(dir, 'chromium'), join(dir, 'chromium-browser'));
  }
  const found = candidates.find((path) => path && existsSync(path));
  if (!found) throw new Error('chromium not found: install Debian\'s chromium or set CHROMIUM_PATH');
  return found;
}

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    // The sandbox cannot start as root; users are not root.
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
  });
}

export function pageUrl(hash = ''): string {
  return `${inject('baseUrl')}/index.html${hash}`;
}

export interface OpenOptions extends BrowserContextOptions {
  /** Runs before any page script on every load of the page. */
  initScript?: string;
}

/** A new context and page; console errors and page errors are collected. */
export async function openPage(browser: Browser, options: OpenOptions = {}): Promise<{ page: Page; errors: string[] }> {
  const { initScript, ...contextOptions } = options;
  const context = await browser.newContext({ viewport: { width: 996, height: 728 }, locale: 'en-US', ...contextOptions });
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console: ${message.text()}`);
  });
  return { page, errors };
}

const catalogDir = process.env.QUILLOW_CATALOG_DIR || resolve(__dirname, '../../../catalogs');

/** A catalog text, read from the catalogs themselves. */
export function catalogText(language: string, key: string): string {
  const catalog = JSON.parse(readFileSync(join(catalogDir, `${language}.json`), 'utf8')) as Record<string, string>;
  return catalog[key];
}

const bridgeScript = readFileSync(resolve(__dirname, '../../../src/shell/bridge.js'), 'utf8');
// What the shell fills in (src/core/router.h): characters of a call's JSON arguments.
const argumentLimits = { other: 16 << 20, commands: { finish_screenshot: 256 << 20 } };

/**
 * The shell's own page bridge (src/shell/bridge.js) over a recording stand-in for the
 * shell's web channel, injected before any page script the way the shell does. The
 * stand-in knows the start-up snapshot, the trace log and the navigation commands;
 * `answers` adds more (object-literal entries), `setup` runs first. Every other command
 * is refused as the router does; "plugin:" commands answer null.
 * `window.__emit(event, payload)` delivers events.
 */
export function standInBridge({
  setup = '',
  answers = '',
  label = 'control-panel',
  webOrigin = 'https://127.0.0.1:8787',
}: { setup?: string; answers?: string; label?: string; webOrigin?: string } = {}): string {
  return `
  (function () {
    window.__calls = [];
    window.__traces = [];
    const snapshot = { ready: true, pets: [], sessionStatus: 'signedOut', petListOk: false, petListError: null, creditsPrefetched: false, networkTasks: [] };
    let pending = JSON.parse(sessionStorage.getItem('pending-navigation') || 'null');
    ${setup}
    const answers = {
      get_pet_library_snapshot: () => snapshot,
      client_pet_trace_log: (args) => { window.__traces.push(args.line); return null; },
      get_pending_control_panel_navigation: () => pending,
      acknowledge_control_panel_navigation: (args) => { if (pending && pending.sequence === args.sequence) pending = null; return null; },
      ${answers}
    };
    const signal = () => {
      const handlers = [];
      const raise = (...values) => handlers.forEach((fn) => fn(...values));
      raise.connect = (fn) => handlers.push(fn);
      return raise;
    };
    const replied = signal();
    const eventRaised = signal();
    const quillowBridge = {
      replied,
      eventRaised,
      invoke(id, command, json) {
        const args = JSON.parse(json);
        window.__calls.push({ command, args });
        // The native side takes the call at once (it survives a reload that follows);
        // the reply comes later, as over the real channel.
        const answer = command.startsWith('plugin:') ? () => null : answers[command];
        const result = answer
          ? new Promise((resolve) => resolve(answer(args)))
          : Promise.reject('Command ' + command + ' not found');
        result.then(
          (value) => setTimeout(() => replied(id, true, JSON.stringify(value ?? null)), 0),
          (error) => setTimeout(() => replied(id, false, JSON.stringify(String(error))), 0),
        );
      },
    };
    window.__emit = (event, payload) => eventRaised(event, JSON.stringify(payload));
    window.qt = { webChannelTransport: {} };
    window.QWebChannel = function (transport, ready) {
      setTimeout(() => ready({ objects: { quillowBridge } }), 0);
    };
  })();
  ${bridgeScript
    .replace('__QUILLOW_LABEL__', JSON.stringify(label))
    .replace('__QUILLOW_ARGUMENT_LIMITS__', JSON.stringify(argumentLimits))
    .replace('__QUILLOW_WEB_ORIGIN__', JSON.stringify(webOrigin))}
`;
}

/** The commands the stand-in bridge was called with, in order. */
export function bridgeCalls(page: Page): Promise<{ command: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (window as unknown as { __calls: { command: string; args: Record<string, unknown> }[] }).__calls);
}
