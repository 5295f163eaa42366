import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The page's built-in settings, fixed at build time from the environment: the web
// origin of the online service, and whether this is a developer build (CMake passes
// QUILLOW_DEVELOPER_BUILD; without it the page builds as a release page).
const webOrigin = (process.env.QUILLOW_WEB_ORIGIN ?? '').trim() || 'https://127.0.0.1:8787';
const developerBuild = ['1', 'true', 'on'].includes((process.env.QUILLOW_DEVELOPER_BUILD ?? '').trim().toLowerCase());

// The application version lives in the top-level CMake project (the native side's
// configuration reads the same number); the browser fallback answers with it.
function appVersion(): string {
  try {
    const cmake = readFileSync(fileURLToPath(new URL('../CMakeLists.txt', import.meta.url)), 'utf8');
    const match = /project\s*\(\s*quillow\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)/i.exec(cmake);
    if (match) return match[1];
  } catch {
    // fall through to the package version
  }
  return JSON.parse(readFileSync(fileURLToPath(new URL('./package.json', import.meta.url)), 'utf8')).version;
}

export const pageDefines = {
  __QUILLOW_WEB_ORIGIN__: JSON.stringify(webOrigin),
  __QUILLOW_APP_VERSION__: JSON.stringify(appVersion()),
  __QUILLOW_DEVELOPER_BUILD__: JSON.stringify(developerBuild),
};

export default defineConfig({
  plugins: [react()],
  define: pageDefines,
  base: '/',
  build: {
    // Qt 6.4 WebEngine is Chromium 102: syntax and CSS are lowered to it.
    target: 'chrome102',
    cssTarget: 'chrome102',
    outDir: 'dist',
    // Every font file and the logo stay separate files of the asset table.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2048,
  },
});
