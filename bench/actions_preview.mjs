#!/usr/bin/env node
// CPU of the control panel's clip preview in Debian's chromium, beside a baseline
// measured in the same run: the panel on its care tab with no pet (no preview exists).
// Also counts the page's animation-frame callbacks per second.
//   - the care tab while the actions tab (kept mounted, hidden) holds a preview: must
//     match the baseline (the preview stands still while its tab is hidden);
//   - the actions tab playing the fixture sit_idle clip (8 fps).
//   node bench/actions_preview.mjs [--seconds 30]
// Needs a built page: QUILLOW_BROWSER_DIST=<dir>, or it builds one into a temporary folder.
import { cpSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { TICKS, buildPage, clips, cpuTicks, launchBrowser, option, startStaticServer, webRoot } from './pageBench.mjs';

const SECONDS = option('--seconds', 30);
const PET_ID = '0b7c6f1e-2d4a-4c8b-9e1f-5a6b7c8d9e0f';

function bridge(withPet) {
  const entry = { id: PET_ID, name: 'Mochi', species: 'cat', isPrivate: false, playable: true, createdAtMs: 1, actions: [], actionIds: [], poses: [] };
  const installed = { petId: PET_ID, name: 'Mochi', thumbnail: '', createdAtMs: 1, assetsBaseUrl: null, species: 'cat' };
  return `
  const prefix = 'quillow-asset://localhost/';
  const set = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src').set;
  Object.defineProperty(HTMLImageElement.prototype, 'src', { set(v) { const u = String(v); set.call(this, u.startsWith(prefix) ? decodeURIComponent(u.slice(prefix.length)) : u); }, get() { return this.getAttribute('src') || ''; }, configurable: true });
  window.__frames = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => raf((time) => { window.__frames += 1; callback(time); });
  const withPet = ${withPet};
  const answers = {
    get_preferences: () => ({ locale: 'en', activePetId: withPet ? '${PET_ID}' : '', petDisplayNames: {} }),
    get_pet_library_snapshot: () => ({ ready: true, pets: withPet ? [${JSON.stringify(entry)}] : [], sessionStatus: 'signedOut', petListOk: true, petListError: null, creditsPrefetched: false, networkTasks: [] }),
    list_installed_pets: () => (withPet ? [${JSON.stringify(installed)}] : []),
    list_local_action_clips: () => ${JSON.stringify(clips(['sit_idle']))},
    list_local_action_sources: () => [],
    list_action_states: () => [],
    get_account_state: () => ({ status: 'signedOut' }),
  };
  window.__QUILLOW_IPC__ = { label: 'control-panel', invoke: (c, a) => (answers[c] ? Promise.resolve(answers[c](a || {})) : Promise.reject('Command ' + c + ' not found')), listen: () => Promise.resolve(() => {}) };
`;
}

async function measure(browser, url, label, withPet, ready) {
  const context = await browser.newContext({ viewport: { width: 996, height: 728 } });
  await context.addInitScript(bridge(withPet));
  const page = await context.newPage();
  await page.goto(url);
  await page.locator('[data-testid="control-panel-frame"]').waitFor();
  if (ready) await page.locator(ready).waitFor({ state: 'attached' });
  await page.waitForTimeout(4000);
  const frames = await page.evaluate(() => window.__frames);
  const start = cpuTicks();
  const began = Date.now();
  await page.waitForTimeout(SECONDS * 1000);
  const used = (cpuTicks() - start) / TICKS;
  const wall = (Date.now() - began) / 1000;
  const perSecond = ((await page.evaluate(() => window.__frames)) - frames) / wall;
  console.log(`${label.padEnd(52)} ${((100 * used) / wall).toFixed(2).padStart(7)} % of one core ${perSecond.toFixed(1).padStart(7)} frames/s`);
  await context.close();
}

const { dir, owned } = buildPage();
cpSync(join(webRoot, 'tests/fixtures/clips'), join(dir, 'fixture-clips'), { recursive: true });
const server = await startStaticServer(dir);
const browser = await launchBrowser();
try {
  console.log(`CPU of the browser process tree over ${SECONDS} s, one page at a time:`);
  await measure(browser, `${server.url}/index.html#/care`, 'baseline: care tab, no pet, no preview', false, null);
  await measure(browser, `${server.url}/index.html#/care`, 'care tab, hidden actions tab holding a preview', true, '.clip-preview__stage');
  await measure(browser, `${server.url}/index.html#/actions`, 'actions tab playing sit_idle (8 fps)', true, '.clip-preview__stage');
} finally {
  await browser.close();
  await server.close();
  if (owned) rmSync(dir, { recursive: true, force: true });
  else rmSync(join(dir, 'fixture-clips'), { recursive: true, force: true });
}
