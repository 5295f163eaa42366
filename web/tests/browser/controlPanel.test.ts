import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { catalogText, launch, openPage, pageUrl } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

// Notes whether the splash was ever in the document (the fallback start-up is quick).
const WATCH_SPLASH = `
  new MutationObserver(() => {
    if (document.querySelector('.boot-splash--panel')) sessionStorage.setItem('saw-splash', '1');
  }).observe(document, { childList: true, subtree: true });
`;

async function openPanel(hash = '#/pets'): Promise<{ page: Page; errors: string[] }> {
  const opened = await openPage(browser, { initScript: WATCH_SPLASH });
  await opened.page.goto(pageUrl(hash));
  await opened.page.locator('[data-testid="control-panel-frame"]').waitFor();
  return opened;
}

const selectedTab = (page: Page) => page.locator('.control-panel-tabs [role="tab"][aria-selected="true"]');

describe('control panel', () => {
  it('shows its splash first, then leaves it for the frame once start-up completes', async () => {
    const { page, errors } = await openPanel();
    expect(await page.evaluate(() => sessionStorage.getItem('saw-splash'))).toBe('1');
    expect(await page.locator('.boot-splash').count()).toBe(0);
    expect(await page.evaluate(() => document.body.getAttribute('data-route'))).toBe('control-panel');
    expect(await page.locator('.control-panel-shell').getAttribute('data-theme')).toBe('minimal');
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it('shows the five tabs in order with the pets tab selected', async () => {
    const { page } = await openPanel('');
    const labels = ['settings_tab_pets', 'settings_tab_actions', 'settings_tab_care', 'settings_tab_tasks', 'settings_tab_general'].map(
      (key) => catalogText('en', key),
    );
    expect(await page.locator('.control-panel-tabs [role="tab"]').allTextContents()).toEqual(labels);
    expect(await selectedTab(page).getAttribute('data-value')).toBe('pets');
    expect(await selectedTab(page).locator('svg').count()).toBe(1);
    expect(await selectedTab(page).getAttribute('title')).toBe(
      catalogText('en', 'settings_tab_switch').replace('{label}', labels[0]),
    );
    await page.locator('[data-testid="tab-pets"]').waitFor();
    await page.context().close();
  });

  it('switches tabs by hash, and a click on a tab sets its hash', async () => {
    const { page } = await openPanel();
    for (const [hash, tab] of [
      ['#/care', 'care'],
      ['#/tasks?x=1', 'tasks'],
      ['#/general', 'general'],
      ['#/actions?clip=wave&t=42', 'actions'],
      ['#', 'pets'],
    ]) {
      await page.evaluate((next) => {
        window.location.hash = next;
      }, hash);
      await page.locator(`[data-testid="control-panel-frame"][data-tab="${tab}"]`).waitFor();
      expect(await selectedTab(page).getAttribute('data-value')).toBe(tab);
    }
    await page.locator('.control-panel-tabs [data-value="care"]').click();
    await page.locator('[data-testid="tab-care"]').waitFor();
    expect(await page.evaluate(() => window.location.hash)).toBe('#/care');
    // The actions and pets tabs stay mounted, hidden, under the care tab.
    expect(await page.locator('.control-panel-tab-panel[hidden]').count()).toBe(2);
    await page.context().close();
  });

  it('loads the logo and the Nunito font', async () => {
    const { page } = await openPanel();
    const logo = page.locator('img.control-panel-brand-logo');
    await page.waitForFunction(() => {
      const img = document.querySelector<HTMLImageElement>('img.control-panel-brand-logo');
      return img !== null && img.complete && img.naturalWidth > 0;
    });
    expect(await logo.getAttribute('alt')).toBe(catalogText('en', 'control_panel_title'));
    expect(await page.locator('.control-panel-brand-fallback').count()).toBe(0);
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      const faces = [...document.fonts].filter((face) => face.family.replace(/['"]/g, '') === 'Nunito');
      return { declared: faces.length, loaded: faces.filter((face) => face.status === 'loaded').length };
    });
    expect(fonts.declared).toBe(30);
    expect(fonts.loaded).toBeGreaterThan(0);
    await page.context().close();
  });

  it('marks the header as a drag region, but not its actions area', async () => {
    const { page } = await openPanel();
    const regions = await page.evaluate(() =>
      [...document.querySelectorAll('[data-zonel-drag-region="true"]')].map((el) => el.className),
    );
    expect(regions).toEqual([
      'control-panel-header',
      'control-panel-header-brand',
      'control-panel-header-brand-copy',
      'control-panel-brand-powered-by',
      'control-panel-brand-heading',
      'control-panel-brand-logo',
    ]);
    expect(await page.locator('.control-panel-header-actions').getAttribute('data-zonel-drag-region')).toBeNull();
    await page.context().close();
  });
});
