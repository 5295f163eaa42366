// Features newer than Chromium 102 (Qt 6.4 WebEngine) that the page must not use.
// The transpiler lowers syntax to chrome102, but it does not polyfill APIs, and CSS
// features that the engine lacks are silently dropped: this list is the check.
// Each entry: [pattern, what it is, first Chromium version].
export const JS_FEATURES = [
  [/\.toSorted\(/, 'Array.prototype.toSorted', 110],
  [/\.toReversed\(/, 'Array.prototype.toReversed', 110],
  [/\.toSpliced\(/, 'Array.prototype.toSpliced', 110],
  [/Promise\.withResolvers\b/, 'Promise.withResolvers', 119],
  [/Object\.groupBy\b/, 'Object.groupBy', 117],
  [/Map\.groupBy\b/, 'Map.groupBy', 117],
  [/Array\.fromAsync\b/, 'Array.fromAsync', 121],
  [/\.isWellFormed\(|\.toWellFormed\(/, 'String well-formed methods', 111],
  [/\.(symmetricDifference|isSubsetOf|isSupersetOf|isDisjointFrom)\(/, 'Set methods', 122],
  [/Iterator\.from\b/, 'Iterator helpers', 122],
  [/URL\.canParse\b|URL\.parse\(/, 'URL.canParse / URL.parse', 120],
  [/AbortSignal\.(timeout|any)\b/, 'AbortSignal.timeout / any', 103],
  [/\.checkVisibility\(/, 'Element.checkVisibility', 105],
  [/\.showPopover\(|\.togglePopover\(/, 'Popover API', 114],
  [/startViewTransition\b/, 'View transitions', 111],
  [/Intl\.DurationFormat\b/, 'Intl.DurationFormat', 129],
];

export const CSS_FEATURES = [
  [/color-mix\(/, 'color-mix()', 111],
  [/:has\(/, ':has()', 105],
  [/@container\b/, 'container queries', 105],
  [/\b\d*\.?\d+(dvh|svh|lvh|dvw|svw|lvw|cqw|cqh|cqi|cqb|lh|rlh)\b/, 'new viewport / container / line-height units', 108],
  [/(^|[;{\s])(translate|rotate|scale)\s*:/, 'individual transform properties', 104],
  [/\b(oklch|oklab|lch|lab)\(/, 'CIE colour functions', 111],
  [/light-dark\(/, 'light-dark()', 123],
  [/text-wrap\s*:/, 'text-wrap', 114],
  [/@starting-style|@scope\b|anchor\(/, 'newer at-rules', 114],
  [/(^|[{;,\s])&[\s.:#[>+~]/, 'CSS nesting', 112],
];

/**
 * Uses that are known to be safe in Chromium 102, by feature name, with the reason.
 * Only the built bundle (dependencies included) needs one.
 */
export const BUNDLE_ALLOWED = {
  'View transitions':
    'react-dom calls document.startViewTransition inside try/catch, only for <ViewTransition>, which the page does not use',
};

function withoutComments(name, text) {
  // Block comments in both; line comments only in our own TypeScript sources (a bundle may hold "//" in strings).
  let out = text.replace(/\/\*[\s\S]*?\*\//g, '');
  if (/\.tsx?$/.test(name)) out = out.replace(/(^|[^:'"`])\/\/.*$/gm, '$1');
  return out;
}

/** Gives one line per feature found: "<file>: <feature> (Chromium <n>)"; `allowed` names features to skip. */
export function compatProblems(files, allowed = {}) {
  const problems = [];
  for (const { name, text } of files) {
    const table = name.endsWith('.css') ? CSS_FEATURES : JS_FEATURES;
    const code = withoutComments(name, text);
    for (const [pattern, what, version] of table) {
      if (Object.prototype.hasOwnProperty.call(allowed, what)) continue;
      if (pattern.test(code)) problems.push(`${name}: ${what} (Chromium ${version})`);
    }
  }
  return problems;
}
