// Chromium 102 (Qt 6.4 WebEngine) compatibility, checked by eslint-plugin-compat for
// scripts and by stylelint (doiuse rules and MDN's compatibility data) for CSS, both
// against the "browserslist" entry of package.json. The transpiler lowers syntax to
// chrome102 but polyfills nothing, and CSS the engine lacks is silently dropped.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import compat from 'eslint-plugin-compat';
import reactHooks from 'eslint-plugin-react-hooks';
import { ESLint } from 'eslint';
import stylelint from 'stylelint';
import tseslint from 'typescript-eslint';

const webRoot = join(import.meta.dirname, '..') + '/';

/** The page's browser list, from package.json. */
export const BROWSERS = JSON.parse(readFileSync(join(webRoot, 'package.json'), 'utf8')).browserslist;

/** The script check; `polyfills` names APIs that count as present. */
export function scriptConfig(polyfills = []) {
  return {
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    plugins: { compat },
    // Built-in objects too (Object.groupBy, Intl.DurationFormat…): nothing is polyfilled.
    settings: { browsers: BROWSERS, lintAllEsApis: true, polyfills },
    rules: { 'compat/compat': 'error' },
  };
}

/** The CSS check. */
export const styleConfig = {
  plugins: ['stylelint-no-unsupported-browser-features', 'stylelint-browser-compat'],
  rules: {
    'plugin/no-unsupported-browser-features': [true, { browsers: BROWSERS, ignorePartialSupport: true, severity: 'error' }],
    'plugin/browser-compat': [true, { browserslist: BROWSERS }],
  },
};

function eslintFor(cwd, polyfills) {
  const config = scriptConfig(polyfills);
  return new ESLint({
    cwd,
    overrideConfigFile: true,
    // The other rules' plugins are known, not run: the sources' disable comments name them.
    overrideConfig: [
      {
        files: ['**/*.{js,mjs,ts,tsx}'],
        ...config,
        linterOptions: { reportUnusedDisableDirectives: 'off' },
        plugins: { ...config.plugins, 'react-hooks': reactHooks, '@typescript-eslint': tseslint.plugin },
      },
    ],
    ignore: false,
  });
}

const scriptProblems = (results) =>
  results.flatMap((result) => result.messages.map((m) => `${result.filePath}:${m.line}:${m.column}: ${m.message}`));

const styleProblems = (results) =>
  results.flatMap((result) =>
    result.warnings.map((w) => `${result.source ?? 'css'}:${w.line}:${w.column}: ${w.text.replace(/\s*\(plugin\/[^)]*\)$/, '')}`),
  );

/** Problems in script files (absolute paths). */
export async function checkScriptFiles(files, { polyfills = [] } = {}) {
  if (files.length === 0) return [];
  const cwd = files.every((file) => file.startsWith(webRoot)) ? webRoot : '/';
  return scriptProblems(await eslintFor(cwd, polyfills).lintFiles(files));
}

/** Problems in a piece of script (`name` decides the parser's view: .ts, .tsx, .js). */
export async function checkScriptText(text, name = 'probe.ts') {
  return scriptProblems(await eslintFor(webRoot, []).lintText(text, { filePath: `${webRoot}src/${name}` }));
}

/** Problems in CSS files (absolute paths). */
export async function checkStyleFiles(files) {
  if (files.length === 0) return [];
  const { results } = await stylelint.lint({ files, config: styleConfig, configBasedir: webRoot, allowEmptyInput: true });
  return styleProblems(results);
}

/** Problems in a piece of CSS. */
export async function checkStyleText(code) {
  const { results } = await stylelint.lint({ code, config: styleConfig, configBasedir: webRoot });
  return styleProblems(results);
}
