// `npm run lint`: typescript-eslint's recommended rules, the React hooks rules
// and the Chromium 102 check of scripts/compat.mjs over the page's sources.
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import { scriptConfig } from './scripts/compat.mjs';

export default [
  { ignores: ['dist/**', 'node_modules/**', 'src/i18n/generated/**'] },
  ...tseslint.configs.recommended.map((config) => ({ ...config, files: ['src/**/*.{ts,tsx}'] })),
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // A leading underscore names a parameter an interface requires but this body does not read.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  { files: ['src/**/*.{ts,tsx}', 'scripts/**/*.mjs'], ...scriptConfig() },
];
