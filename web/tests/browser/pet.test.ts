import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { catalogText, launch, openPage, pageUrl } from './browser';
import { PET_ID, calls, fixtureClips, petBridge, serveFixtureClips, waitForCall } from './petBridge';

let browser: Browser;
let removeClips: () => void;
beforeAll(async () => {
  browser = await launch();
  removeClips = serveFixtureClips();
});
afterAll(async () => {
  await browser?.close();
  removeClips?.();
});

const selection = { petId: PET_ID, selectionRevision: 1 };

function petAnswers(clipKeys: string[]): string {
  return `
    refresh_current_pet: () => ({ petId: '${PET_ID}', selectionRevision: 1, package: ${JSON.stringify(selection)} }),
    read_pet_runtime_config: () => ({ petId: '${PET_ID}', name: 'Mochi', species: 'cat', sprite: { hitbox: { x: 0, y: 0, width: 128, height: 128 } } }),
    list_local_action_clips: () => ${JSON.stringify(fixtureClips(clipKeys))},
    plan_startup_entrance: () => ({ startX: -100, startY: 400, endX: 72, endY: 400, fromLeft: true }),
    reveal_pet_window: () => true,
  `;
}

/** The pixel of the canvas backing store under a page point. */
async function canvasPixel(page: Page, x: number, y: number): Promise<number[]> {
  return page.evaluate(
    ([px, py]) => {
      const canvas = document.querySelector('[data-testid="pet-canvas"]') as HTMLCanvasElement;
      const rect = canvas.getBoundingClientRect();
      const bx = Math.floor(((px - rect.left) * canvas.width) / rect.width);
      const by = Math.floor(((py - rect.top) * canvas.height) / rect.height);
      return Array.from(canvas.getContext('2d')!.getImageData(bx, by, 1, 1).data);
    },
    [x, y],
  );
}

describe('pet view', () => {
  it('enters, draws the fixture clip and passes the cursor through only off the pet', async () => {
    const { page, errors } = await openPage(browser, { viewport: { width: 176, height: 144 }, initScript: petBridge('pet', petAnswers(['sit_idle'])) });
    await page.goto(pageUrl('#/pet'));
    expect(await waitForCall(page, 'set_pet_window_size')).toEqual({ width: 176, height: 144 });
    await waitForCall(page, 'save_pet_position');
    const seen = await calls(page);
    const order = seen.map((call) => call.command).filter((c) => ['set_pet_window_size', 'plan_startup_entrance', 'reveal_pet_window', 'save_pet_position'].includes(c));
    expect(order.slice(0, 4)).toEqual(['set_pet_window_size', 'plan_startup_entrance', 'reveal_pet_window', 'save_pet_position']);
    const moves = seen.filter((call) => call.command === 'move_pet_window_origin');
    expect(moves[0].args).toEqual({ x: -100, y: 400 });
    expect(moves.at(-1)!.args).toEqual({ x: 72, y: 400 });
    expect(seen.find((call) => call.command === 'reveal_pet_window')!.args).toEqual(selection);
    // The greeting follows the entrance.
    expect((await waitForCall(page, 'show_pet_bubble')).message).toMatchObject({ id: expect.stringMatching(/^hello-/) });

    // Sprite box 128 x 128 centred at the bottom of the 176 x 144 page: body centre near (88, 100).
    const body = await canvasPixel(page, 88, 112);
    expect(body.slice(0, 3)).toEqual([244, 162, 89]);
    expect(body[3]).toBe(255);
    expect((await canvasPixel(page, 30, 30))[3]).toBe(0);
    const size = await page.evaluate(() => {
      const canvas = document.querySelector('[data-testid="pet-canvas"]') as HTMLCanvasElement;
      return [canvas.width, canvas.height];
    });
    expect(size).toEqual([128, 128]);

    // The last pass-through decision sent once the shell reports the cursor at a point.
    const passthroughAt = async (x: number, y: number, expected: boolean) => {
      await page.evaluate(([mx, my]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit('pet-cursor', { x: mx, y: my }), [x, y]);
      await page.waitForFunction(
        (want) => {
          const sent = (window as unknown as { __calls: { command: string; args: { enabled?: boolean } }[] }).__calls.filter(
            (call) => call.command === 'set_cursor_passthrough',
          );
          return sent.length > 0 && sent[sent.length - 1].args.enabled === want;
        },
        expected,
        { timeout: 5000 },
      );
    };
    await passthroughAt(88, 112, false);
    await passthroughAt(30, 30, true);
    await passthroughAt(88, 112, false);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it('a right press on the pet opens the menu; a press on a transparent pixel does nothing', async () => {
    const { page } = await openPage(browser, { viewport: { width: 176, height: 144 }, initScript: petBridge('pet', petAnswers(['sit_idle'])) });
    await page.goto(pageUrl('#/pet'));
    await waitForCall(page, 'save_pet_position');
    await page.mouse.click(30, 40, { button: 'right' });
    await page.mouse.click(88, 112, { button: 'right' });
    const menus = (await calls(page)).filter((call) => call.command === 'show_pet_menu');
    expect(menus).toHaveLength(1);
    expect(menus[0].args.actionCount).toBe(1);
    const anchor = menus[0].args.anchor as { left: number; top: number; width: number; height: number };
    // The opaque bounds of the drawing, not the whole sprite box.
    expect(anchor.width).toBeLessThan(128);
    expect(anchor.left).toBeGreaterThan(24);
    await page.context().close();
  });

  it('moves over the pet read no pixels and no layout; a resize moves the hit area with the canvas', async () => {
    // Counts the page's pixel reads and layout reads from the start.
    const counters = `
      window.__reads = { pixels: 0, layout: 0 };
      const getImageData = CanvasRenderingContext2D.prototype.getImageData;
      CanvasRenderingContext2D.prototype.getImageData = function (...a) { window.__reads.pixels += 1; return getImageData.apply(this, a); };
      const rect = Element.prototype.getBoundingClientRect;
      Element.prototype.getBoundingClientRect = function () { window.__reads.layout += 1; return rect.call(this); };
    `;
    const { page, errors } = await openPage(browser, {
      viewport: { width: 176, height: 144 },
      initScript: counters + petBridge('pet', petAnswers(['sit_idle'])),
    });
    await page.goto(pageUrl('#/pet'));
    await waitForCall(page, 'save_pet_position');
    const reads = () => page.evaluate(() => ({ ...(window as unknown as { __reads: { pixels: number; layout: number } }).__reads }));
    // Every frame of the clip was read once as it was decoded.
    expect((await reads()).pixels).toBe(4);
    await page.mouse.move(88, 112);
    await page.waitForTimeout(100);
    const before = await reads();
    for (let i = 0; i < 40; i += 1) {
      await page.mouse.move(70 + (i % 10) * 4, 100 + (i % 7) * 3);
      await page.waitForTimeout(10);
    }
    const after = await reads();
    expect(after).toEqual(before);

    // Wider by 224 px: the canvas moves 112 px right, and the body's new middle lies
    // beyond the canvas's old place. The press comes at once, before the page's resize event.
    await page.setViewportSize({ width: 400, height: 144 });
    await page.mouse.click(200, 112, { button: 'right' });
    const anchor = (await waitForCall(page, 'show_pet_menu')).anchor as { left: number; width: number };
    expect(anchor.left).toBeGreaterThan(136);
    expect(anchor.left + anchor.width).toBeLessThan(264);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe('companion views', () => {
  const menuAnswers = `
    load_default_package: () => (${JSON.stringify(selection)}),
    list_local_action_clips: () => ${JSON.stringify(fixtureClips(['sit_idle', 'hide_seek']))},
  `;

  it('the menu lists its entries in German and sizes itself for them', async () => {
    const { page, errors } = await openPage(browser, { viewport: { width: 448, height: 300 }, initScript: petBridge('pet-menu', menuAnswers, { locale: 'de' }) });
    await page.goto(pageUrl('#/pet-menu'));
    await page.locator('.pet-menu').waitFor();
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    await page.evaluate(() => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit('pet-menu-open', { submenuOnLeft: false }));
    expect(await waitForCall(page, 'reveal_pet_menu')).toEqual({});
    const resize = (await calls(page)).filter((call) => call.command === 'resize_pet_menu').at(-1)!;
    expect(resize.args).toEqual({ actionCount: 8, hideSeekVisible: true });
    const items = await page.locator('.pet-menu-items > .pet-menu-item, .pet-menu-sub > .pet-menu-item').allTextContents();
    const de = (key: string) => catalogText('de', key);
    expect(items.map((text) => text.replace('›', '').trim())).toEqual([
      de('menu_control_panel'),
      de('menu_actions'),
      de('menu_hide_seek_game'),
      de('menu_customize'),
      de('menu_scale_label'),
      de('menu_hide_pet'),
      de('menu_screenshot'),
      de('menu_exit'),
    ]);
    await page.locator('.pet-menu-item--submenu').hover();
    await page.locator('[data-clip-key="lick_paw"]').click();
    expect(await waitForCall(page, 'open_control_panel_window')).toEqual({ tab: 'actions', clipKey: 'lick_paw' });
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it('the scale slider saves the values it moves to', async () => {
    const { page } = await openPage(browser, { viewport: { width: 260, height: 44 }, initScript: petBridge('pet-scale', '') });
    await page.goto(pageUrl('#/scale'));
    const slider = page.locator('.pet-scale-slider');
    await slider.waitFor();
    await page.waitForFunction(() => (document.querySelector('.scale-value')?.textContent ?? '') === '100%');
    await slider.focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => (document.querySelector('.scale-value')?.textContent ?? '') === '104%');
    const patches = (await calls(page)).filter((call) => call.command === 'patch_preferences').map((call) => call.args.patch);
    expect(patches).toEqual([{ scale: 1.02 }, { scale: 1.04 }]);
    await page.keyboard.press('Escape');
    expect(await waitForCall(page, 'hide_scale_panel')).toEqual({});
    await page.context().close();
  });

  /** Shows a line and answers the fit as the native side does: the window takes that size. */
  async function showLine(page: Page, id: string, text: string): Promise<{ width: number; height: number }> {
    const before = (await calls(page)).filter((call) => call.command === 'fit_pet_bubble').length;
    await page.evaluate(([i, t]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit('pet-bubble-message', { id: i, text: t }), [id, text]);
    await page.waitForFunction((n) => (window as unknown as { __calls: { command: string }[] }).__calls.filter((call) => call.command === 'fit_pet_bubble').length > n, before);
    await page.waitForTimeout(150);
    const fit = (await calls(page)).filter((call) => call.command === 'fit_pet_bubble').at(-1)!.args as { width: number; height: number };
    await page.setViewportSize(fit);
    await page.waitForTimeout(100);
    return fit;
  }

  const LONG = 'A much longer line than the box can hold on one row or two: it keeps going, word after word, '.repeat(3);
  it.each([
    ['a short line, then the default stretch reminder', 'Hi', catalogText('en', 'dialogue_warm_move')],
    ['a short line, then the start-up greeting', 'Hi', catalogText('en', 'pet_startup_greeting')],
    ['the greeting, then a short line', catalogText('en', 'pet_startup_greeting'), 'Hi'],
    ['a short line, then one longer than the box', 'Hi', LONG],
  ])('the bubble lays out %s at its natural width, its button inside', async (_name, previous, next) => {
    const { page } = await openPage(browser, { viewport: { width: 300, height: 160 }, initScript: petBridge('pet-bubble', '') });
    await page.goto(pageUrl('#/bubble'));
    await page.locator('[data-testid="route-bubble"]').waitFor({ state: 'attached' });
    await page.evaluate(() => document.fonts.ready);
    const natural = await showLine(page, 'first', next);
    await showLine(page, 'previous', previous);
    const after = await showLine(page, 'again', next);
    expect(after).toEqual(natural);
    expect(after.width).toBeLessThanOrEqual(268 + 32);
    const box = (await page.locator('.speech').boundingBox())!;
    const button = (await page.locator('.speech-dismiss').boundingBox())!;
    for (const [inner, outer] of [
      [button, box],
      [box, { x: 0, y: 0, width: after.width, height: after.height }],
    ]) {
      expect(inner.x).toBeGreaterThanOrEqual(outer.x - 0.5);
      expect(inner.y).toBeGreaterThanOrEqual(outer.y - 6);  // the box floats up by 5 px
      expect(inner.x + inner.width).toBeLessThanOrEqual(outer.x + outer.width + 0.5);
      expect(inner.y + inner.height).toBeLessThanOrEqual(outer.y + outer.height + 6);
    }
    await page.context().close();
  });

  it('the bubble draws the emoji of its lines in colour, not as empty boxes', async () => {
    const { page } = await openPage(browser, { viewport: { width: 300, height: 160 }, initScript: petBridge('pet-bubble', '') });
    await page.goto(pageUrl('#/bubble'));
    await page.locator('[data-testid="route-bubble"]').waitFor({ state: 'attached' });
    await page.evaluate(() => document.fonts.ready);
    await showLine(page, 'move', catalogText('en', 'dialogue_warm_move'));
    // The text is grey on white: any strongly coloured pixel is the emoji's.
    const shot = await page.locator('.speech-text').screenshot({ animations: 'disabled' });
    const coloured = await page.evaluate(async (png) => {
      const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${png}`)).blob());
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext('2d')!;
      context.drawImage(image, 0, 0);
      const data = context.getImageData(0, 0, image.width, image.height).data;
      let count = 0;
      for (let i = 0; i < data.length; i += 4) if (Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]) > 80) count += 1;
      return count;
    }, shot.toString('base64'));
    expect(coloured).toBeGreaterThan(20);
    await page.context().close();
  });

  // The window height the native side gives the menu for its item count.
  const menuHeight = (count: number, hideSeek: boolean) => Math.ceil(Math.max(hideSeek ? 291 : 261, 30 * Math.min(count, 20) + 46) + 8);
  const customClips = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ clipKey: `trick_${String(i).padStart(2, '0')}`, fps: 8, width: 64, height: 64, frames: ['0.webp'], updatedAtMs: 1 }));

  it.each([
    ['only the basic actions', 0],
    ['eleven of its own', 11],
    ['more than the window can hold', 30],
  ])('the actions submenu keeps every item within reach with %s', async (_name, custom) => {
    const clips = [...fixtureClips(['sit_idle']), ...customClips(custom)];
    const answers = `
      load_default_package: () => (${JSON.stringify(selection)}),
      list_local_action_clips: () => ${JSON.stringify(clips)},
    `;
    const count = Math.min(20, 8 + custom + (custom > 0 ? 1 : 0));
    const height = menuHeight(count, false);
    const { page } = await openPage(browser, { viewport: { width: 448, height }, initScript: petBridge('pet-menu', answers) });
    await page.goto(pageUrl('#/pet-menu'));
    await page.locator('.pet-menu').waitFor();
    await page.evaluate(() => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit('pet-menu-open', { submenuOnLeft: false }));
    await waitForCall(page, 'reveal_pet_menu');
    await page.locator('.pet-menu-item--submenu:not([disabled])').waitFor();
    await page.locator('.pet-menu-item--submenu').hover();
    const submenu = page.locator('[data-testid="pet-menu-actions"]');
    await submenu.waitFor();
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="pet-menu-actions"] [role="menuitem"]').length === n, 8 + custom);
    const sub = (await submenu.boundingBox())!;
    expect(sub.y).toBeGreaterThanOrEqual(16);
    expect(sub.y + sub.height).toBeLessThanOrEqual(height - 16 + 0.5);
    const last = page.locator('[data-testid="pet-menu-actions"] [role="menuitem"]').last();
    await last.scrollIntoViewIfNeeded();
    const item = (await last.boundingBox())!;
    expect(item.y).toBeGreaterThanOrEqual(sub.y - 0.5);
    expect(item.y + item.height).toBeLessThanOrEqual(sub.y + sub.height + 0.5);
    await last.click();
    const played = custom > 0 ? `trick_${String(custom - 1).padStart(2, '0')}` : 'tease';
    const command = custom > 0 ? 'play_pet_action' : 'open_control_panel_window';
    expect((await waitForCall(page, command)).clipKey).toBe(played);
    await page.context().close();
  });

  it('Escape closes the menu while the focus is still on the document', async () => {
    const { page } = await openPage(browser, { viewport: { width: 448, height: 294 }, initScript: petBridge('pet-menu', menuAnswers) });
    await page.goto(pageUrl('#/pet-menu'));
    await page.locator('.pet-menu').waitFor();
    await page.evaluate(() => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit('pet-menu-open', { submenuOnLeft: false }));
    await waitForCall(page, 'reveal_pet_menu');
    await page.waitForTimeout(400);  // past the grace after opening
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
    await page.keyboard.press('Escape');
    expect(await waitForCall(page, 'hide_pet_menu')).toEqual({});
    await page.context().close();
  });

  it('the bubble shows the held line with its dismiss label and asks to fit it', async () => {
    const answers = `get_pet_bubble_message: () => ({ id: 'click-1', text: 'Click received—I’m here.' }),`;
    const { page } = await openPage(browser, { viewport: { width: 300, height: 160 }, initScript: petBridge('pet-bubble', answers) });
    await page.goto(pageUrl('#/bubble'));
    await page.locator('.speech').waitFor();
    await waitForCall(page, 'fit_pet_bubble');
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(300);
    const fit = (await calls(page)).filter((call) => call.command === 'fit_pet_bubble').at(-1)!.args;
    const frame = (await page.locator('.speech-frame').boundingBox())!;
    const box = (await page.locator('.speech').boundingBox())!;
    expect(fit).toEqual({ width: Math.ceil(frame.width) + 32, height: Math.ceil(frame.height) + 32 });
    // The window holds the box itself, not a transformed stage of its pop-in.
    expect(Math.abs(box.width - frame.width)).toBeLessThan(1);
    expect(Math.abs(box.height - frame.height)).toBeLessThan(1);
    const label = await page.locator('.speech-dismiss').textContent();
    expect(['OK', '👌 OK', 'Got it']).toContain(label);
    // The box floats without end: no waiting for it to hold still.
    await page.locator('.speech-dismiss').click({ force: true });
    await waitForCall(page, 'hide_pet_bubble');
    await page.context().close();
  });
});
