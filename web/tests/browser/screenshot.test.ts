// The screenshot editor in the built page, over the shell's bridge with a capture drawn here.
import { createRequire } from 'node:module';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bridgeCalls, catalogText, launch, openPage, pageUrl, standInBridge } from './browser';

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const VIEWPORT = { width: 996, height: 728 };
const SCALE = 2;

// A capture at twice the window's size: blue on the left half, red on the right. The
// page counts animation frames and canvas draws, to see that it rests while idle.
const setup = `
  const shot = document.createElement('canvas');
  shot.width = ${VIEWPORT.width * SCALE};
  shot.height = ${VIEWPORT.height * SCALE};
  const g = shot.getContext('2d');
  g.fillStyle = '#0000ff';
  g.fillRect(0, 0, shot.width / 2, shot.height);
  g.fillStyle = '#ff0000';
  g.fillRect(shot.width / 2, 0, shot.width / 2, shot.height);
  window.__capture = { imageDataUrl: shot.toDataURL('image/png'), scaleFactor: ${SCALE} };
  window.__frames = 0;
  window.__draws = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => { window.__frames += 1; return raf(callback); };
  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) { window.__draws += 1; return drawImage.apply(this, args); };
`;

const bridge = (language: string) =>
  standInBridge({
    label: 'screenshot',
    setup,
    answers: `
      get_preferences: () => ({ locale: '${language}' }),
      get_screenshot_payload: () => window.__capture,
      screenshot_ready: () => null,
      finish_screenshot: () => null,
    `,
  });

async function openEditor(language = 'en'): Promise<{ page: Page; errors: string[] }> {
  const opened = await openPage(browser, { viewport: VIEWPORT, locale: language, initScript: bridge(language) });
  await opened.page.goto(pageUrl('#/screenshot'));
  await waitForCalls(opened.page, 'screenshot_ready', 1);
  return opened;
}

async function waitForCalls(page: Page, command: string, count: number): Promise<void> {
  await page.waitForFunction(
    ([name, n]) => (window as unknown as { __calls: { command: string }[] }).__calls.filter((c) => c.command === name).length >= n,
    [command, count] as const,
  );
}

async function drag(page: Page, from: [number, number], to: [number, number]): Promise<void> {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await page.mouse.move(...to);
  await page.mouse.up();
}

/** Decodes a PNG data URL in the page: its size and the RGBA of the given pixels. */
function readPng(page: Page, url: string, points: [number, number][]) {
  return page.evaluate(
    async ([source, at]) => {
      const image = new Image();
      image.src = source;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d')!;
      context.drawImage(image, 0, 0);
      return {
        width: image.naturalWidth,
        height: image.naturalHeight,
        pixels: at.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data)),
      };
    },
    [url, points] as const,
  );
}

const finishInputs = async (page: Page) =>
  (await bridgeCalls(page)).filter((call) => call.command === 'finish_screenshot').map((call) => call.args.input as Record<string, unknown>);

describe('screenshot editor', () => {
  it('exports the dragged selection at image resolution with a drawn rectangle', async () => {
    const { page, errors } = await openEditor();
    const buffer = await page.evaluate(() => {
      const canvas = document.querySelector('canvas')!;
      return [canvas.width, canvas.height];
    });
    expect(buffer).toEqual([VIEWPORT.width * SCALE, VIEWPORT.height * SCALE]);

    // Selection (100, 100)-(300, 250) CSS = (200, 200)-(600, 500) image pixels.
    await drag(page, [100, 100], [300, 250]);
    await page.locator('.screenshot-toolbar').waitFor();
    expect(await page.locator('.screenshot-hint').textContent()).toBe(catalogText('en', 'screenshot_hint_selected'));
    // A rectangle (150, 150)-(250, 200) CSS = (100, 100)-(300, 200) within the selection.
    await drag(page, [150, 150], [250, 200]);
    // On screen: dimmed outside the selection, undimmed inside, the border in the accent colour.
    const shown = await page.evaluate(() => {
      const context = document.querySelector('canvas')!.getContext('2d')!;
      return [[100, 100], [500, 450], [200, 350], [599, 350]].map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data));
    });
    expect(shown[0].slice(0, 2)).toEqual([0, 0]);
    expect(shown[0][2]).toBeGreaterThanOrEqual(136);
    expect(shown[0][2]).toBeLessThanOrEqual(140);
    expect(shown.slice(1)).toEqual([
      [0, 0, 255, 255],
      [0x4e, 0xdf, 0xa6, 255],
      [0x4e, 0xdf, 0xa6, 255],
    ]);
    await page.getByRole('button', { name: catalogText('en', 'screenshot_copy') }).click();
    await waitForCalls(page, 'finish_screenshot', 1);
    const [input] = await finishInputs(page);
    expect(input).toMatchObject({ action: 'copy', selection: { x: 200, y: 200, width: 400, height: 300 } });
    expect(input.fileName).toMatch(/^Quillow-screenshot-\d{8}-\d{6}\.png$/);
    expect(String(input.imageDataUrl).startsWith('data:image/png;base64,')).toBe(true);

    const png = await readPng(page, String(input.imageDataUrl), [
      [200, 100],
      [100, 150],
      [200, 150],
      [10, 10],
      [399, 299],
    ]);
    expect([png.width, png.height]).toEqual([400, 300]);
    const [top, left, inside, corner, far] = png.pixels;
    // The mark's stroke (width 4 × scale 2) in the default colour #4edfa6.
    expect(top).toEqual([0x4e, 0xdf, 0xa6, 255]);
    expect(left).toEqual([0x4e, 0xdf, 0xa6, 255]);
    // The capture itself, undimmed, elsewhere.
    for (const pixel of [inside, corner, far]) expect(pixel).toEqual([0, 0, 255, 255]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it('a mosaic turns the capture into cells of 12 image pixels', async () => {
    const { page } = await openEditor();
    // Selection (800, 200)-(1200, 600) image pixels, across the blue-red border at x = 996.
    await drag(page, [400, 100], [600, 300]);
    await page.getByRole('button', { name: catalogText('en', 'screenshot_tool_mosaic') }).click();
    // Mosaic (906, 300)-(1098, 396): 16 × 8 cells; the eighth column (990-1002) holds the border.
    await drag(page, [453, 150], [549, 198]);
    await page.getByRole('button', { name: catalogText('en', 'screenshot_save') }).click();
    await waitForCalls(page, 'finish_screenshot', 1);
    const [input] = await finishInputs(page);
    expect(input.action).toBe('save');
    // In export pixels (less the selection's corner): that cell spans x 190-202, y 100-112.
    const png = await readPng(page, String(input.imageDataUrl), [
      [191, 101],
      [201, 111],
      [50, 50],
      [350, 50],
    ]);
    const [cellLeft, cellRight, blue, red] = png.pixels;
    expect(cellLeft).toEqual(cellRight);
    expect([blue, red]).toEqual([
      [0, 0, 255, 255],
      [255, 0, 0, 255],
    ]);
    await page.context().close();
  });

  it('rests while idle and while the mouse only moves', async () => {
    const { page } = await openEditor();
    await drag(page, [100, 100], [300, 250]);
    await page.waitForTimeout(300);
    const before = await page.evaluate(() => [(window as unknown as { __frames: number }).__frames, (window as unknown as { __draws: number }).__draws]);
    for (let i = 0; i < 20; i += 1) await page.mouse.move(400 + i * 10, 400 + i * 5);
    await page.waitForTimeout(500);
    const after = await page.evaluate(() => [(window as unknown as { __frames: number }).__frames, (window as unknown as { __draws: number }).__draws]);
    expect(after).toEqual(before);
    await page.context().close();
  });

  it('a reloaded editor asks for the pending capture and signals ready again', async () => {
    const { page } = await openEditor();
    await page.reload();
    await waitForCalls(page, 'screenshot_ready', 1);
    const commands = (await bridgeCalls(page)).map((call) => call.command).filter((name) => !name.startsWith('plugin:'));
    expect(commands).toContain('get_screenshot_payload');
    await page.context().close();
  });

  it('works from the keyboard: Tab reaches the toolbar with a visible ring, Enter picks a tool, Esc cancels', async () => {
    const { page } = await openEditor();
    await drag(page, [100, 100], [300, 250]);
    await page.locator('.screenshot-toolbar').waitFor();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const element = document.activeElement as HTMLElement;
      const style = getComputedStyle(element);
      return { text: element.textContent, outline: style.outlineStyle, width: parseFloat(style.outlineWidth), color: style.outlineColor };
    });
    expect(focused).toEqual({ text: catalogText('en', 'screenshot_tool_oval'), outline: 'solid', width: 2, color: 'rgb(78, 223, 166)' });
    await page.keyboard.press('Enter');
    expect(await page.locator('[aria-pressed="true"]').textContent()).toBe(catalogText('en', 'screenshot_tool_oval'));
    await page.keyboard.press('Escape');
    await waitForCalls(page, 'finish_screenshot', 1);
    expect((await finishInputs(page))[0]).toMatchObject({ action: 'cancel' });
    expect((await finishInputs(page))[0].imageDataUrl).toBeUndefined();
    await page.context().close();
  });

  it('axe finds no serious or critical violation with the toolbar shown', async () => {
    const { page } = await openEditor();
    await drag(page, [100, 100], [300, 250]);
    await page.locator('.screenshot-toolbar').waitFor();
    await page.locator('.screenshot-button.active').hover();
    await page.addScriptTag({ path: axePath });
    const violations = await page.evaluate(async () => {
      const axe = (window as unknown as { axe: { run: (context: Document) => Promise<{ violations: { id: string; impact: string; nodes: { target: string[] }[] }[] }> } }).axe;
      const result = await axe.run(document);
      return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
    });
    expect(violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')).toEqual([]);
    await page.context().close();
  });

  it.each(['en', 'de', 'fr', 'es', 'pt', 'it', 'zh', 'ja', 'ko'])('the toolbar and hint texts fit in %s, and the toolbar stays in the window at the right edge', async (language) => {
    const { page } = await openEditor(language);
    await drag(page, [900, 300], [990, 500]);
    await page.locator('.screenshot-toolbar').waitFor();
    await page.evaluate(() => document.fonts.ready);
    const seen = await page.evaluate(() => {
      const toolbar = document.querySelector('.screenshot-toolbar') as HTMLElement;
      const box = toolbar.getBoundingClientRect();
      const clipped = [...toolbar.querySelectorAll('button, span')]
        .filter((element) => element.scrollWidth > element.clientWidth + 1)
        .map((element) => element.textContent);
      const hint = document.querySelector('.screenshot-hint') as HTMLElement;
      const labels = [...toolbar.querySelectorAll('button')].map((button) => button.textContent);
      return { left: box.left, right: box.right, width: box.width, bottom: box.bottom, labels, clipped, hintFits: hint.scrollWidth <= hint.clientWidth };
    });
    expect(seen.labels).toEqual(
      ['screenshot_tool_rect', 'screenshot_tool_oval', 'screenshot_tool_arrow', 'screenshot_tool_mosaic', 'screenshot_copy', 'screenshot_save', 'screenshot_pin', 'screenshot_close'].map((key) =>
        catalogText(language, key),
      ),
    );
    expect(seen.clipped).toEqual([]);
    expect(seen.hintFits).toBe(true);
    expect(seen.left).toBeGreaterThanOrEqual(12);
    expect(seen.right).toBeLessThanOrEqual(VIEWPORT.width);
    expect(seen.bottom).toBeLessThanOrEqual(VIEWPORT.height);
    await page.context().close();
  });
});
