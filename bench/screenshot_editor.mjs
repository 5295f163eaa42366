#!/usr/bin/env node
// The screenshot editor in Debian's chromium, beside a baseline measured in the same page:
//   - from the `screenshot-payload` event to the editor's `screenshot_ready` call, beside
//     decoding the same PNG, drawing it once and waiting two animation frames (the least
//     any editor must do before it may be shown);
//   - the page's cost of one pointer move while a mark is dragged (a full repaint), beside
//     one pointer move with no button pressed (nothing to do).
// Captures of 1920 × 1080 (scale 1) and 3840 × 2160 (scale 2) in a 1920 × 1080 window.
//   node bench/screenshot_editor.mjs [--runs 7] [--moves 60]
// Needs a built page: QUILLOW_BROWSER_DIST=<dir>, or it builds one into a temporary folder.
import { rmSync } from 'node:fs';
import { buildPage, launchBrowser, option, startStaticServer } from './pageBench.mjs';

const RUNS = option('--runs', 7);
const MOVES = option('--moves', 60);

// A page bridge that answers the editor and records when it became ready.
const bridge = `
  const listeners = {};
  window.__emit = (event, payload) => (listeners[event] || []).forEach((fn) => fn(payload));
  window.__readyAt = 0;
  const answers = {
    get_preferences: () => ({ locale: 'en' }),
    get_screenshot_payload: () => null,
    screenshot_ready: () => { window.__readyAt = performance.now(); return null; },
    finish_screenshot: () => null,
  };
  window.__QUILLOW_IPC__ = {
    label: 'screenshot',
    invoke: (c, a) => Promise.resolve(answers[c] ? answers[c](a || {}) : null),
    listen: (event, fn) => { (listeners[event] = listeners[event] || []).push(fn); return Promise.resolve(() => {}); },
  };
`;

// A screen-like capture: bands of colour with fine noise, so the PNG is not trivially small.
function makeCapture(page, width, height) {
  return page.evaluate(
    ([w, h]) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext('2d');
      for (let y = 0; y < h; y += 40) {
        g.fillStyle = `hsl(${(y * 7) % 360} 45% 55%)`;
        g.fillRect(0, y, w, 40);
      }
      const noise = g.getImageData(0, 0, w, 200);
      for (let i = 0; i < noise.data.length; i += 4) noise.data[i] ^= (i * 2654435761) >>> 28;
      for (let y = 0; y < h; y += 400) g.putImageData(noise, 0, y);
      window.__capture = canvas.toDataURL('image/png');
      return window.__capture.length;
    },
    [width, height],
  );
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function readyLatency(page, scaleFactor) {
  return page.evaluate(async (scale) => {
    const start = performance.now();
    window.__readyAt = 0;
    window.__emit('screenshot-payload', { imageDataUrl: window.__capture, scaleFactor: scale });
    while (window.__readyAt === 0) await new Promise((r) => setTimeout(r, 1));
    return window.__readyAt - start;
  }, scaleFactor);
}

async function baselineLatency(page) {
  return page.evaluate(async () => {
    const start = performance.now();
    const image = new Image();
    await new Promise((resolve, reject) => {
      image.onload = resolve;
      image.onerror = reject;
      image.src = window.__capture;
    });
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    canvas.getContext('2d').drawImage(image, 0, 0);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - start;
  });
}

// Pointer moves sent in the page, each followed by a task (React renders) and a one-pixel
// read of the canvas (the drawing is really done).
async function moveCost(page, pressed) {
  return page.evaluate(
    async ([count, down]) => {
      const canvas = document.querySelector('canvas');
      const context = canvas.getContext('2d');
      const fire = (type, x, y) =>
        canvas.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, buttons: down ? 1 : 0, pointerId: 1, bubbles: true }));
      if (down) fire('pointerdown', 700, 400);
      const start = performance.now();
      for (let i = 0; i < count; i += 1) {
        fire('pointermove', 710 + i * 3, 420 + i * 2);
        await new Promise((r) => setTimeout(r, 0));
        context.getImageData(0, 0, 1, 1);
      }
      const elapsed = performance.now() - start;
      if (down) fire('pointerup', 710 + count * 3, 420 + count * 2);
      return elapsed / count;
    },
    [MOVES, pressed],
  );
}

const { dir, owned } = buildPage();
const server = await startStaticServer(dir);
const browser = await launchBrowser();
try {
  console.log(`screenshot editor, ${RUNS} runs, ${MOVES} moves (medians, ms)`);
  console.log('capture      png MB | ready   baseline | move+paint  move alone');
  for (const [width, height, scale] of [
    [1920, 1080, 1],
    [3840, 2160, 2],
  ]) {
    const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
    await context.addInitScript(bridge);
    const page = await context.newPage();
    await page.goto(`${server.url}/index.html#/screenshot`);
    await page.locator('[data-testid="route-screenshot"]').waitFor();
    const size = await makeCapture(page, width, height);
    const ready = [];
    const base = [];
    for (let run = 0; run < RUNS; run += 1) {
      base.push(await baselineLatency(page));
      ready.push(await readyLatency(page, scale));
    }
    // A selection, then marks dragged inside it.
    await page.mouse.move(600, 300);
    await page.mouse.down();
    await page.mouse.move(1400, 800);
    await page.mouse.up();
    const idle = [];
    const drawing = [];
    for (let run = 0; run < 3; run += 1) {
      idle.push(await moveCost(page, false));
      drawing.push(await moveCost(page, true));
    }
    console.log(
      `${`${width}×${height}`.padEnd(12)} ${(size / 1e6).toFixed(1).padStart(6)} | ${median(ready).toFixed(1).padStart(6)} ${median(base).toFixed(1).padStart(9)} | ${median(drawing).toFixed(2).padStart(10)} ${median(idle).toFixed(2).padStart(11)}`,
    );
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
  if (owned) rmSync(dir, { recursive: true, force: true });
}
