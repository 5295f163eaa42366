// What the page benchmarks share: options, the built page, the browser and the CPU and
// memory of the browser's process tree read from /proc.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

export const webRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../web');
const require = createRequire(join(webRoot, 'package.json'));
export const { chromium } = require('playwright-core');
export const { startStaticServer } = await import(join(webRoot, 'scripts/staticServer.mjs'));
/** Clock ticks per second of /proc/<pid>/stat. */
export const TICKS = 100;

export function option(name, fallback) {
  const args = process.argv.slice(2);
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
}

/** QUILLOW_BROWSER_DIST, or a fresh build into a temporary folder (`owned`). */
export function buildPage() {
  const given = process.env.QUILLOW_BROWSER_DIST;
  if (given && existsSync(join(given, 'index.html'))) return { dir: resolve(given), owned: false };
  const dir = mkdtempSync(join(tmpdir(), 'quillow-bench-dist-'));
  const build = spawnSync('npm', ['run', 'build', '--', '--outDir', dir, '--emptyOutDir', '--logLevel', 'warn'], { cwd: webRoot, stdio: 'inherit' });
  if (build.status !== 0) throw new Error('page build failed');
  return { dir, owned: true };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
  });
}

/** The process ids below `pid` (the browser's processes are this script's children). */
function treeOf(pid) {
  const parent = new Map();
  for (const name of readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone
    }
  }
  const tree = new Set([pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [child, ppid] of parent) {
      if (tree.has(ppid) && !tree.has(child)) {
        tree.add(child);
        grew = true;
      }
    }
  }
  tree.delete(process.pid);
  return [...tree];
}

/** User and system ticks of the tree below this script. */
export function cpuTicks() {
  let total = 0;
  for (const p of treeOf(process.pid)) {
    try {
      const fields = readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ');
      total += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone
    }
  }
  return total;
}

/** Proportional set size (KiB) of the tree below this script. */
export function pssKb() {
  let total = 0;
  for (const p of treeOf(process.pid)) {
    try {
      const match = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m);
      if (match) total += Number(match[1]);
    } catch {
      // gone
    }
  }
  return total;
}

/** The fixture clips as list_local_action_clips answers them, served under /fixture-clips. */
export function clips(keys) {
  const root = join(webRoot, 'tests/fixtures/clips');
  return keys.map((key) => {
    const manifest = JSON.parse(readFileSync(join(root, key, 'manifest.json'), 'utf8'));
    return { clipKey: key, fps: manifest.fps, width: manifest.width, height: manifest.height, updatedAtMs: 1, frames: manifest.frames.map((f) => `/fixture-clips/${key}/${f}`) };
  });
}
