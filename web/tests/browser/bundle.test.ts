// The built files: what the shell embeds and what Chromium 102 can run.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, inject } from 'vitest';
// @ts-expect-error a plain node script
import { checkScriptFiles, checkStyleFiles } from '../../scripts/compat.mjs';

const dist = inject('distDir');
const assets = readdirSync(join(dist, 'assets'));

describe('built page', () => {
  it('holds index.html, one script, one stylesheet, 60 Nunito files and the logo', () => {
    expect(readdirSync(dist).sort()).toEqual(['assets', 'brand', 'index.html']);
    expect(readdirSync(join(dist, 'brand'))).toEqual(['title-logo.webp']);
    expect(assets.filter((name) => name.endsWith('.js'))).toHaveLength(1);
    expect(assets.filter((name) => name.endsWith('.css'))).toHaveLength(1);
    const fonts = assets.filter((name) => /^nunito-(latin|latin-ext|cyrillic|cyrillic-ext|vietnamese)-[4-9]00-normal-.+\.woff2?$/.test(name));
    expect(fonts).toHaveLength(60);
    expect(assets).toHaveLength(62);
  });

  it('keeps the page document: transparent frame, #root, the Object.hasOwn script', () => {
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    expect(html).toMatch(/<html lang="zh-CN">/);
    expect(html).toMatch(/<meta charset="UTF-8"/);
    expect(html).toMatch(/<title>Quillow<\/title>/);
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/);
    expect(html).toMatch(/<div id="root"><\/div>\s*<script>if\(!Object\.hasOwn\)/);
  });

  it('declares the 30 Nunito faces, each WOFF2 first with its WOFF fallback', () => {
    const css = readFileSync(join(dist, 'assets', assets.find((name) => name.endsWith('.css'))!), 'utf8');
    const faces = css.match(/@font-face\{[^}]*\}/g) ?? [];
    expect(faces).toHaveLength(30);
    for (const face of faces) {
      expect(face).toMatch(/font-display:swap/);
      expect(face).toMatch(/src:url\([^)]*\.woff2\)format\("woff2"\),url\([^)]*\.woff\)format\("woff"\)/);
    }
  });

  it('uses no API or CSS newer than Chromium 102, dependencies included', async () => {
    const built = (ending: string) => assets.filter((name) => name.endsWith(ending)).map((name) => join(dist, 'assets', name));
    expect(await checkScriptFiles(built('.js'))).toEqual([]);
    expect(await checkStyleFiles(built('.css'))).toEqual([]);
  });
});
