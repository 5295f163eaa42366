import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPage, pageUrl } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

// Records, after the page's own listener on the document, whether the menu was cancelled.
const RECORD = `
  window.__menus = [];
  window.addEventListener('contextmenu', (event) => {
    window.__menus.push({ target: event.target.tagName || event.target.nodeName, prevented: event.defaultPrevented });
  });
`;

async function rightClick(page: Page, selector: string, position?: { x: number; y: number }) {
  await page.locator(selector).first().click({ button: 'right', position });
}

describe('context menu', () => {
  it('a right click outside text fields opens no context menu; inside one it does', async () => {
    const { page } = await openPage(browser, { initScript: RECORD });
    await page.goto(pageUrl('#/pets'));
    await page.locator('[data-testid="control-panel-frame"]').waitFor();
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'field';
      const area = document.createElement('textarea');
      area.id = 'area';
      const editable = document.createElement('div');
      editable.id = 'editable';
      editable.setAttribute('contenteditable', 'true');
      editable.innerHTML = '<span id="inside">text</span>';
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;left:10px;bottom:10px;z-index:99;background:#fff';
      box.append(input, area, editable);
      document.body.append(box);
    });
    await rightClick(page, '.control-panel-tabs [role="tab"]');
    await rightClick(page, '.control-panel-header', { x: 10, y: 10 });
    await rightClick(page, '#field');
    await rightClick(page, '#area');
    await rightClick(page, '#inside');
    const menus = await page.evaluate(() => (window as unknown as { __menus: unknown[] }).__menus);
    expect(menus).toEqual([
      { target: 'BUTTON', prevented: true },
      { target: 'HEADER', prevented: true },
      { target: 'INPUT', prevented: false },
      { target: 'TEXTAREA', prevented: false },
      { target: 'SPAN', prevented: false },
    ]);
    await page.context().close();
  });

  it('the pet window cancels the menu too', async () => {
    const { page } = await openPage(browser, { initScript: RECORD });
    await page.goto(pageUrl('#/pet'));
    await page.locator('[data-testid="route-pet"]').waitFor({ state: 'attached' });
    await page.mouse.click(200, 200, { button: 'right' });
    const menus = await page.evaluate(() => (window as unknown as { __menus: { prevented: boolean }[] }).__menus);
    expect(menus.map((menu) => menu.prevented)).toEqual([true]);
    await page.context().close();
  });
});
