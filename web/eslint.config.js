// `npx eslint .`: the Chromium 102 check of scripts/compat.mjs over the page's sources.
import { scriptConfig } from './scripts/compat.mjs';

export default [
  { ignores: ['dist/**', 'node_modules/**', 'src/i18n/generated/**'] },
  { files: ['src/**/*.{ts,tsx}', 'scripts/**/*.mjs'], ...scriptConfig() },
];
