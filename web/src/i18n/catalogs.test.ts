// The nine catalogs are the single source of every text: the page's generated messages
// must match them, and every key the page uses must exist in en.json.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
// @ts-expect-error the generator is a plain node script
import { LANGUAGES, buildTable, placeholdersOf } from '../../scripts/gen-messages.mjs';
import * as m from './messages';

const catalogDir = process.env.QUILLOW_CATALOG_DIR || resolve(__dirname, '../../../catalogs');
const en = JSON.parse(readFileSync(join(catalogDir, 'en.json'), 'utf8')) as Record<string, string>;

function usedKeys(): Set<string> {
  const keys = new Set<string>();
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir)) {
      const path = join(dir, entry);
      if (statSync(path).isDirectory()) {
        if (entry !== 'generated') walk(path);
      } else if (/\.tsx?$/.test(entry) && !/\.test\.tsx?$/.test(entry)) {
        for (const match of readFileSync(path, 'utf8').matchAll(/\bm\.([a-z][a-z0-9_]*)\b/g)) keys.add(match[1]);
      }
    }
  };
  walk(resolve(__dirname, '..'));
  return keys;
}

describe('catalogs', () => {
  it('every key the page uses exists in en.json', () => {
    const missing = [...usedKeys()].filter((key) => typeof en[key] !== 'string').sort();
    expect(missing).toEqual([]);
  });

  it('the generated messages are exactly the catalog texts, language by language', () => {
    const table = buildTable(catalogDir) as { keys: string[]; texts: Map<string, string[]> };
    expect(Object.keys(m.messageTable).sort()).toEqual([...table.keys].sort());
    const fns = m.messageTable as unknown as Record<string, (i: Record<string, string>, o: { locale: string }) => string>;
    for (const key of table.keys) {
      const names = placeholdersOf(table.texts.get(key)![0]) as string[];
      const inputs = Object.fromEntries(names.map((name) => [name, `{${name}}`]));
      LANGUAGES.forEach((lang: string, index: number) => {
        expect(fns[key](inputs, { locale: lang })).toBe(table.texts.get(key)![index]);
      });
    }
  });

  it('leaves the native-only tray_ and toast_ keys out of the page', () => {
    expect(Object.keys(m.messageTable).some((key) => key.startsWith('tray_') || key.startsWith('toast_'))).toBe(false);
  });

  it('every catalog text holds the same placeholders as English', () => {
    const problems: string[] = [];
    for (const lang of LANGUAGES as string[]) {
      const catalog = JSON.parse(readFileSync(join(catalogDir, `${lang}.json`), 'utf8')) as Record<string, string>;
      for (const [key, text] of Object.entries(en)) {
        if (typeof catalog[key] !== 'string') problems.push(`${lang}: missing ${key}`);
        else if (placeholdersOf(catalog[key]).join() !== placeholdersOf(text).join()) problems.push(`${lang}: ${key}`);
      }
    }
    expect(problems).toEqual([]);
  });
});
