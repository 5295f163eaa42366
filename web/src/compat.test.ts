// The page runs in Qt 6.4 WebEngine (Chromium 102): the sources use no newer API or CSS.
// (The browser suite runs the same check over the built bundle, dependencies included.)
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
// @ts-expect-error a plain node script
import { compatProblems } from '../scripts/compat.mjs';

function sources(dir: string, out: { name: string; text: string }[] = []) {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (/\.(ts|tsx|css)$/.test(entry) && !/\.test\.tsx?$/.test(entry)) {
      out.push({ name: relative(__dirname, path), text: readFileSync(path, 'utf8') });
    }
  }
  return out;
}

describe('Chromium 102 compatibility', () => {
  it('the page sources use nothing newer than Chromium 102', () => {
    expect(compatProblems(sources(__dirname))).toEqual([]);
  });

  it('the checker finds what it looks for', () => {
    expect(
      compatProblems([
        { name: 'a.ts', text: 'list.toSorted(); Promise.withResolvers();' },
        { name: 'b.css', text: '.x{background:color-mix(in srgb,red,blue)} .y:has(.z){translate: 1px}' },
      ]),
    ).toEqual([
      'a.ts: Array.prototype.toSorted (Chromium 110)',
      'a.ts: Promise.withResolvers (Chromium 119)',
      'b.css: color-mix() (Chromium 111)',
      'b.css: :has() (Chromium 105)',
      'b.css: individual transform properties (Chromium 104)',
    ]);
  });
});
