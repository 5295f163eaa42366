#!/usr/bin/env node
// CPU and memory of the pet view in Debian's chromium, beside the same browser showing
// a trivial transparent page (the floor), measured in one run:
//   - CPU of the browser's process tree over a window while the pet plays its idle
//     clip, while it sleeps (sleep loop), and while the cursor moves over it (beside
//     the same cursor moves over the trivial page);
//   - proportional memory (PSS) of the tree after the first minute of play and after
//     the whole play time (it must not grow with play time).
// The page gets a stand-in bridge and the fixture clips, as the browser tests do.
//   node bench/pet_view.mjs [--seconds 60] [--play-minutes 10]
// Needs a built page: QUILLOW_BROWSER_DIST=<dir>, or it builds one into a temporary folder.
import { cpSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { TICKS, buildPage, clips, cpuTicks, launchBrowser, option, pssKb, startStaticServer, webRoot } from './pageBench.mjs';

const SECONDS = option('--seconds', 60);
const PLAY_MINUTES = option('--play-minutes', 10);
const PET_ID = '0b7c6f1e-2d4a-4c8b-9e1f-5a6b7c8d9e0f';

function bridge(prefs) {
  return `
  const prefix = 'quillow-asset://localhost/';
  const set = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src').set;
  Object.defineProperty(HTMLImageElement.prototype, 'src', { set(v) { const u = String(v); set.call(this, u.startsWith(prefix) ? decodeURIComponent(u.slice(prefix.length)) : u); }, get() { return this.getAttribute('src') || ''; }, configurable: true });
  window.__mouse = { x: -800, y: -800 };
  const prefs = Object.assign({ locale: 'en', scale: 1, sleepAfterSeconds: 300, warmReminderRules: [], tasks: [], activePetId: '${PET_ID}', petVisible: true, clickThrough: false, typingCompanionEnabled: true, reminderSoundEnabled: false, devPetRegionOverlay: false }, ${JSON.stringify(prefs)});
  const answers = {
    get_preferences: () => prefs,
    get_pet_library_snapshot: () => ({ ready: true }),
    refresh_current_pet: () => ({ petId: '${PET_ID}', selectionRevision: 1, package: { petId: '${PET_ID}', selectionRevision: 1 } }),
    read_pet_runtime_config: () => ({ petId: '${PET_ID}', sprite: { hitbox: { x: 0, y: 0, width: 128, height: 128 } } }),
    list_local_action_clips: () => ${JSON.stringify(clips(['sit_idle', 'lick_paw', 'sleep_loop']))},
    plan_startup_entrance: () => ({ startX: 0, startY: 0, endX: 0, endY: 0, fromLeft: true }),
    reveal_pet_window: () => true,
    get_mouse_position: () => window.__mouse,
  };
  window.__QUILLOW_IPC__ = { label: 'pet', invoke: (c, a) => Promise.resolve(answers[c] ? answers[c](a || {}) : null), listen: () => Promise.resolve(() => {}) };
`;
}

async function measure(browser, url, label, prefs, { moveCursor = false, settleMs = 5000 } = {}) {
  const context = await browser.newContext({ viewport: { width: 176, height: 144 } });
  if (prefs) await context.addInitScript(bridge(prefs));
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForTimeout(settleMs);
  const start = cpuTicks();
  const began = Date.now();
  if (moveCursor) {
    const until = began + SECONDS * 1000;
    let t = 0;
    while (Date.now() < until) {
      t += 1;
      const x = 88 + Math.round(Math.sin(t / 10) * 60);
      const y = 100 + Math.round(Math.cos(t / 13) * 30);
      await page.mouse.move(x, y);
      await page.evaluate(([mx, my]) => { window.__mouse = { x: mx, y: my }; }, [x, y]);
      await page.waitForTimeout(16);
    }
  } else {
    await page.waitForTimeout(SECONDS * 1000);
  }
  const used = (cpuTicks() - start) / TICKS;
  const wall = (Date.now() - began) / 1000;
  const percent = (100 * used) / wall;
  console.log(`${label.padEnd(40)} ${percent.toFixed(2).padStart(7)} % of one core`);
  return { page, context, percent };
}

const { dir, owned } = buildPage();
cpSync(join(webRoot, 'tests/fixtures/clips'), join(dir, 'fixture-clips'), { recursive: true });
const server = await startStaticServer(dir);
// The browser's processes are this script's children; the script itself is left out.
const browser = await launchBrowser();
try {
  console.log(`CPU of the browser process tree over ${SECONDS} s, one page at a time:`);
  const floor = await measure(browser, `${server.url}/index.html#/bubble`, 'floor: trivial transparent page', null);
  await floor.context.close();
  const idle = await measure(browser, `${server.url}/index.html#/pet`, 'pet playing its idle clips', {});
  await idle.context.close();
  const sleeping = await measure(browser, `${server.url}/index.html#/pet`, 'pet asleep (sleep loop)', { sleepAfterSeconds: 0 }, { settleMs: 8000 });
  await sleeping.context.close();
  const floorMoving = await measure(browser, `${server.url}/index.html#/bubble`, 'floor: trivial page, cursor moving', {}, { moveCursor: true });
  await floorMoving.context.close();
  const moving = await measure(browser, `${server.url}/index.html#/pet`, 'pet idle, cursor moving over it', {}, { moveCursor: true });
  await moving.context.close();

  console.log(`\nPSS of the browser process tree while the pet plays for ${PLAY_MINUTES} min:`);
  const context = await browser.newContext({ viewport: { width: 176, height: 144 } });
  await context.addInitScript(bridge({}));
  const page = await context.newPage();
  await page.goto(`${server.url}/index.html#/pet`);
  await page.waitForTimeout(60_000);
  const before = pssKb();
  await page.waitForTimeout(Math.max(0, PLAY_MINUTES * 60_000 - 60_000));
  const after = pssKb();
  console.log(`after 1 min: ${(before / 1024).toFixed(1)} MiB   after ${PLAY_MINUTES} min: ${(after / 1024).toFixed(1)} MiB   change: ${((after - before) / 1024).toFixed(1)} MiB`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
  if (owned) rmSync(dir, { recursive: true, force: true });
  else rmSync(join(dir, 'fixture-clips'), { recursive: true, force: true });
}
