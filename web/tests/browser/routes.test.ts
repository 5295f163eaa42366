import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPage, pageUrl } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const TRANSPARENT = 'rgba(0, 0, 0, 0)';

describe('every route renders its view', () => {
  it.each([
    ['#/pet', 'pet', true],
    ['#/pet-menu', 'pet-menu', true],
    ['#/scale', 'scale', true],
    ['#/bubble', 'bubble', true],
    ['#/screenshot-pin', 'screenshot-pin', true],
    ['#/screenshot', 'screenshot', false],
    ['#/search', 'search', false],
    ['#/catalog', 'catalog', false],
    ['#/developer', 'pet', true],
    ['#/pets/extra', 'pet', true],
  ])('%s shows the %s view', async (hash, route, transparent) => {
    const { page, errors } = await openPage(browser);
    await page.goto(pageUrl(hash));
    await page.locator(`[data-testid="route-${route}"]`).waitFor({ state: 'attached' });
    const seen = await page.evaluate(() => ({
      route: document.body.getAttribute('data-route'),
      body: getComputedStyle(document.body).backgroundColor,
      html: getComputedStyle(document.documentElement).backgroundColor,
      lang: document.documentElement.getAttribute('lang'),
      platform: document.documentElement.getAttribute('data-platform'),
    }));
    expect(seen.route).toBe(route);
    if (transparent) expect([seen.body, seen.html]).toEqual([TRANSPARENT, TRANSPARENT]);
    expect(seen.platform).toBeNull();
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it.each([[''], ['#'], ['#/pets?anything'], ['#/general']])('%j shows the control panel', async (hash) => {
    const { page, errors } = await openPage(browser);
    await page.goto(pageUrl(hash));
    await page.locator('[data-testid="control-panel-frame"]').waitFor();
    expect(await page.evaluate(() => document.body.getAttribute('data-route'))).toBe('control-panel');
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it('a hash change replaces the view without a reload', async () => {
    const { page } = await openPage(browser, {
      initScript: "sessionStorage.setItem('loads', String(Number(sessionStorage.getItem('loads') || 0) + 1));",
    });
    await page.goto(pageUrl('#/pet'));
    await page.locator('[data-testid="route-pet"]').waitFor({ state: 'attached' });
    await page.evaluate(() => {
      window.location.hash = '#/scale';
    });
    await page.locator('[data-testid="route-scale"]').waitFor({ state: 'attached' });
    expect(await page.locator('[data-testid="route-pet"]').count()).toBe(0);
    expect(await page.evaluate(() => [document.body.getAttribute('data-route'), sessionStorage.getItem('loads')])).toEqual([
      'scale',
      '1',
    ]);
    await page.context().close();
  });

  it('the catalog route lists the installed pets under its heading, with a link back to the pet', async () => {
    const { page } = await openPage(browser);
    await page.goto(pageUrl('#/catalog'));
    const view = page.locator('[data-testid="route-catalog"]');
    await view.waitFor();
    expect(await view.locator('h1').count()).toBe(1);
    expect(await view.locator('a').getAttribute('href')).toBe('#/pet');
    expect(await view.locator('li').count()).toBe(0);
    await page.context().close();
  });
});
