#!/usr/bin/env node
// Draws the title logo (public/brand/title-logo.webp): the wordmark "Quillow" in
// Nunito Black with a small feather-and-paw mark, rendered by Debian's chromium on a
// transparent background at 2172 x 724 pixels and converted to WebP (with alpha) by
// ImageMagick's convert. Run by hand when the artwork changes; the result is committed.
//   node scripts/make-logo.mjs
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const webRoot = resolve(here, '..');
const fontFile = join(webRoot, 'node_modules/@fontsource/nunito/files/nunito-latin-900-normal.woff2');
const font = readFileSync(fontFile).toString('base64');
const out = join(webRoot, 'public/brand/title-logo.webp');

const svg = `
<svg xmlns="http://www.w3.org/2000/svg" width="1086" height="362" viewBox="0 0 1086 362">
  <defs>
    <linearGradient id="ink" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#2b3440"/>
      <stop offset="1" stop-color="#1f2328"/>
    </linearGradient>
    <linearGradient id="mint" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#4edfa6"/>
      <stop offset="1" stop-color="#1d9668"/>
    </linearGradient>
    <filter id="soft" x="-10%" y="-10%" width="120%" height="130%">
      <feDropShadow dx="0" dy="6" stdDeviation="6" flood-color="#1d9668" flood-opacity="0.25"/>
    </filter>
  </defs>
  <!-- mark: a quill feather over a round cushion, with a paw print -->
  <g transform="translate(40 46)" filter="url(#soft)">
    <circle cx="135" cy="135" r="128" fill="url(#mint)"/>
    <path d="M196 46c-58 10-104 58-118 124l-16 52 14 4 16-48c28-8 54-22 74-44-20 6-38 8-54 6 26-10 48-28 62-52-14 4-28 4-40 2 28-10 50-26 62-44z"
          fill="#ffffff" opacity="0.95"/>
    <g fill="#133e31" transform="translate(34 8)">
      <ellipse cx="138" cy="212" rx="22" ry="18"/>
      <ellipse cx="108" cy="186" rx="9" ry="11"/>
      <ellipse cx="128" cy="174" rx="9" ry="11"/>
      <ellipse cx="150" cy="174" rx="9" ry="11"/>
      <ellipse cx="169" cy="187" rx="9" ry="11"/>
    </g>
  </g>
  <text x="338" y="238" font-family="NunitoLogo" font-weight="900" font-size="184" letter-spacing="2" fill="url(#ink)">Quillow</text>
  <path d="M352 300 q 330 30 686 -8" stroke="#ff971c" stroke-width="12" stroke-linecap="round" fill="none"/>
</svg>`;

const html = `<!doctype html><html><head><style>
@font-face { font-family: 'NunitoLogo'; font-weight: 900; src: url(data:font/woff2;base64,${font}) format('woff2'); }
html, body { margin: 0; background: transparent; }
</style></head><body>${svg}</body></html>`;

const work = mkdtempSync(join(tmpdir(), 'quillow-logo-'));
try {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
  });
  const page = await browser.newPage({ viewport: { width: 1086, height: 362 }, deviceScaleFactor: 2 });
  await page.setContent(html);
  await page.evaluate(() => document.fonts.ready);
  const png = join(work, 'logo.png');
  await page.screenshot({ path: png, omitBackground: true, clip: { x: 0, y: 0, width: 1086, height: 362 } });
  await browser.close();
  execFileSync(existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert', [png, '-quality', '88', '-define', 'webp:alpha-quality=100', '-define', 'webp:method=6', out]);
  console.log(`wrote ${out}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
