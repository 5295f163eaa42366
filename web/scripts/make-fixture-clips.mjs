#!/usr/bin/env node
// Draws the test clips in tests/fixtures/clips: a round little creature in one colour
// per action, bobbing from frame to frame, with a faint halo (alpha 20) around it so
// tests can tell the click threshold from the visible bounds. Frames are lossless WebP
// made by cwebp (Debian package "webp"); each folder has the manifest.json of a clip.
// Run by hand when the drawing changes; the result is committed.
//   node scripts/make-fixture-clips.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(here, '../tests/fixtures/clips');
const SIZE = 128;

const CLIPS = [
  { key: 'sit_idle', frames: 4, fps: 8, colour: [244, 162, 89] },
  { key: 'lick_paw', frames: 4, fps: 8, colour: [138, 201, 38] },
  { key: 'sleep_loop', frames: 2, fps: 4, colour: [106, 76, 147] },
  { key: 'typing', frames: 3, fps: 8, colour: [25, 130, 196] },
  { key: 'hide_seek', frames: 9, fps: 8, colour: [255, 89, 94] },
];

const BOB = [0, -2, -4, -2];

function frame(colour, index, count) {
  const pixels = new Uint8Array(SIZE * SIZE * 4);
  const cx = 64;
  const cy = 84 + BOB[index % BOB.length];
  const put = (x, y, [r, g, b], a) => {
    const i = (y * SIZE + x) * 4;
    pixels.set([r, g, b, a], i);
  };
  for (let y = 0; y < SIZE; y += 1) {
    for (let x = 0; x < SIZE; x += 1) {
      const d = Math.hypot((x - cx) / 40, (y - cy) / 34);
      const earL = y < cy - 24 && y > cy - 44 && Math.abs(x - (cx - 22)) < (y - (cy - 44)) / 2;
      const earR = y < cy - 24 && y > cy - 44 && Math.abs(x - (cx + 22)) < (y - (cy - 44)) / 2;
      const eye = Math.hypot(x - (cx - 13), y - (cy - 6)) < 4 || Math.hypot(x - (cx + 13), y - (cy - 6)) < 4;
      // The frame number as a row of dots on the belly, so frames differ visibly.
      const dot = index < count && Math.abs(y - (cy + 14)) < 2 && x >= cx - 16 && x < cx - 16 + (index + 1) * 4 && (x - (cx - 16)) % 4 < 2;
      if (eye || dot) put(x, y, [40, 40, 48], 255);
      else if (d <= 1 || earL || earR) put(x, y, colour, 255);
      else if (d <= 1.18) put(x, y, colour, 20);
    }
  }
  return pixels;
}

function writeWebp(path, pixels) {
  const dir = mkdtempSync(join(tmpdir(), 'quillow-fixture-'));
  try {
    const header = `P7\nWIDTH ${SIZE}\nHEIGHT ${SIZE}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`;
    const pam = join(dir, 'frame.pam');
    writeFileSync(pam, Buffer.concat([Buffer.from(header, 'ascii'), Buffer.from(pixels)]));
    execFileSync('cwebp', ['-quiet', '-lossless', '-exact', pam, '-o', path]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

rmSync(out, { recursive: true, force: true });
for (const clip of CLIPS) {
  const folder = join(out, clip.key);
  mkdirSync(folder, { recursive: true });
  const frames = [];
  for (let i = 0; i < clip.frames; i += 1) {
    const name = `${String(i).padStart(4, '0')}.webp`;
    writeWebp(join(folder, name), frame(clip.colour, i, clip.frames));
    frames.push(name);
  }
  const manifest = { version: 1, clipKey: clip.key, fps: clip.fps, width: SIZE, height: SIZE, frames };
  writeFileSync(join(folder, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
}
console.log(`wrote ${CLIPS.length} clips to ${out}`);
