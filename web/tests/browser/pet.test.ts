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
    get_mouse_position: () => window.__mouse || { x: -500, y: -500 },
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

    // The last pass-through decision sent once the cursor rests at a point.
    const passthroughAt = async (x: number, y: number, expected: boolean) => {
      await page.evaluate(([mx, my]) => ((window as unknown as { __mouse: unknown }).__mouse = { x: mx, y: my }), [x, y]);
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
