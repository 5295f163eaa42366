// Builds the page into a temporary folder (the real `npm run build`, type check
// included) and serves it on 127.0.0.1 for the browser tests.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { TestProject } from 'vitest/node';
// @ts-expect-error a plain node script
import { startStaticServer } from '../../scripts/staticServer.mjs';

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
    distDir: string;
  }
}

const webRoot = resolve(__dirname, '../..');

export default async function setup(project: TestProject) {
  // QUILLOW_BROWSER_DIST points at an existing build to test instead of building one.
  const given = process.env.QUILLOW_BROWSER_DIST;
  let distDir: string;
  let owned = false;
  if (given && existsSync(join(given, 'index.html'))) {
    distDir = resolve(given);
  } else {
    distDir = mkdtempSync(join(tmpdir(), 'quillow-web-dist-'));
    owned = true;
    const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
    const build = spawnSync(npm, ['run', 'build', '--', '--outDir', distDir, '--emptyOutDir', '--logLevel', 'warn'], {
      cwd: webRoot,
      stdio: 'inherit',
    });
    if (build.status !== 0) {
      rmSync(distDir, { recursive: true, force: true });
      throw new Error(`npm run build failed with status ${build.status}`);
    }
  }
  const server = await startStaticServer(distDir);
  project.provide('baseUrl', server.url);
  project.provide('distDir', distDir);
  return async () => {
    await server.close();
    if (owned) rmSync(distDir, { recursive: true, force: true });
  };
}
