// The page runs in Qt 6.4 WebEngine (Chromium 102): the sources use no newer API or CSS.
// (The browser suite runs the same check over the built bundle, dependencies included.)
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
// @ts-expect-error a plain node script
import { checkScriptFiles, checkScriptText, checkStyleFiles, checkStyleText } from '../scripts/compat.mjs';

function sources(dir: string, pattern: RegExp, out: string[] = []): string[] {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) {
      if (entry !== 'generated') sources(path, pattern, out);
    } else if (pattern.test(entry)) out.push(path);
  }
  return out;
}

describe('Chromium 102 compatibility', () => {
  it('the page scripts use no API newer than Chromium 102', async () => {
    expect(await checkScriptFiles(sources(__dirname, /\.tsx?$/))).toEqual([]);
  }, 60_000);

  it('the page stylesheets use no CSS newer than Chromium 102', async () => {
    expect(await checkStyleFiles(sources(__dirname, /\.css$/))).toEqual([]);
  }, 60_000);

  it.each([
    ['Array.prototype.toSorted', 'export const sorted = [3, 1].toSorted();', /toSorted\(\) is not supported in Chrome 102/],
    ['in a component', 'export const C = () => <b>{[1].toSorted().join()}</b>;', /toSorted\(\) is not supported in Chrome 102/],
  ])('the script check finds %s', async (_name, code, problem) => {
    const problems: string[] = await checkScriptText(code, 'probe.tsx');
    expect(problems.some((line) => problem.test(line))).toBe(true);
  });

  it.each([
    ['color-mix()', '.a { background: color-mix(in srgb, red, blue); }'],
    [':has()', '.a:has(.b) { color: red; }'],
    ['container queries', '@container (min-width: 10px) { .a { color: red; } }'],
    ['dynamic viewport units', '.a { height: 10dvh; }'],
    ['individual transform properties', '.a { translate: 1px; }'],
    ['nesting', '.a { & .b { color: red; } }'],
  ])('the CSS check finds %s', async (_name, code) => {
    expect(await checkStyleText(code)).not.toEqual([]);
  });

  it('accepts what Chromium 102 has', async () => {
    expect(await checkScriptText('export const x = structuredClone({ a: [1].at(-1) });')).toEqual([]);
    expect(await checkStyleText(':where(.a) button { gap: 4px; aspect-ratio: 1; inset: 0; }')).toEqual([]);
  });
});
