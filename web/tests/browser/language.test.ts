import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { catalogText, launch, openPage, pageUrl, standInBridge } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

// Counts the loads of the tab, and lets a test choose the browser's preferred languages
// (kept in a cookie, so every window of the context sees the same choice).
const COUNT_LOADS = `
  if (location.protocol === 'http:') sessionStorage.setItem('loads', String(Number(sessionStorage.getItem('loads') || 0) + 1));
  const chosenCookie = document.cookie.split('; ').find((c) => c.startsWith('languages='));
  const chosen = chosenCookie ? decodeURIComponent(chosenCookie.slice('languages='.length)) : null;
  if (chosen) Object.defineProperty(Navigator.prototype, 'languages', { get: () => JSON.parse(chosen), configurable: true });
`;

// Local storage refuses every write (session storage still works for the counter).
const READ_ONLY_STORAGE = `
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    if (this === window.localStorage) throw new DOMException('denied', 'QuotaExceededError');
    return setItem.call(this, key, value);
  };
`;

// The shell's bridge with preferences that survive a reload (kept in session storage).
const STORED_PREFERENCES = standInBridge({
  answers: `
    get_preferences: () => ({ locale: '', scale: 0.8, sleepAfterSeconds: 300, ...JSON.parse(sessionStorage.getItem('prefs') || '{}') }),
    patch_preferences: (args) => {
      sessionStorage.setItem('prefs', JSON.stringify({ ...JSON.parse(sessionStorage.getItem('prefs') || '{}'), ...args.patch }));
      sessionStorage.setItem('patches', JSON.stringify([...JSON.parse(sessionStorage.getItem('patches') || '[]'), args.patch]));
      return null;
    },
  `,
});

const loads = (page: Page) => page.evaluate(() => Number(sessionStorage.getItem('loads')));

async function tabLabels(page: Page): Promise<string[]> {
  await page.locator('[data-testid="control-panel-frame"]').waitFor();
  return page.locator('.control-panel-tabs [role="tab"]').allTextContents();
}

function labelsIn(language: string): string[] {
  return ['settings_tab_pets', 'settings_tab_actions', 'settings_tab_care', 'settings_tab_tasks', 'settings_tab_general'].map(
    (key) => catalogText(language, key),
  );
}

describe('page language', () => {
  it('follows the browser language when the preference is empty, reloading once', async () => {
    const { page, errors } = await openPage(browser, { locale: 'de-DE', initScript: COUNT_LOADS });
    await page.goto(pageUrl('#/pets'));
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    expect(await tabLabels(page)).toEqual(labelsIn('de'));
    expect(await page.locator('img.control-panel-brand-logo').getAttribute('alt')).toBe(catalogText('de', 'control_panel_title'));
    await page.waitForTimeout(500);
    expect(await loads(page)).toBe(2);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it('re-renders in a newly chosen language, and other windows follow without reloading', async () => {
    const { page } = await openPage(browser, { locale: 'en-US', initScript: COUNT_LOADS });
    await page.goto(pageUrl('#/pets'));
    expect(await tabLabels(page)).toEqual(labelsIn('en'));
    expect(await loads(page)).toBe(1);

    await page.evaluate(() => {
      document.cookie = `languages=${encodeURIComponent(JSON.stringify(['fr-FR', 'en-US']))}; path=/`;
    });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'fr');
    expect(await tabLabels(page)).toEqual(labelsIn('fr'));
    await page.waitForTimeout(500);
    // the reload asked for, then one more to render in the new language
    expect(await loads(page)).toBe(3);

    // A second window (same origin, same storage) finds the language already stored.
    const other = await page.context().newPage();
    await other.goto(pageUrl('#/catalog'));
    await other.waitForFunction(() => document.documentElement.lang === 'fr');
    expect(await other.locator('[data-testid="route-catalog"] h1').textContent()).toBe(catalogText('fr', 'catalog_title'));
    await other.waitForTimeout(500);
    expect(await loads(other)).toBe(1);
    await page.context().close();
  });

  it('does not reload when local storage cannot be written, and still shows the language', async () => {
    const { page } = await openPage(browser, { locale: 'ja-JP', initScript: READ_ONLY_STORAGE + COUNT_LOADS });
    await page.goto(pageUrl('#/pets'));
    await page.waitForFunction(() => document.documentElement.lang === 'ja-JP');
    await page.waitForFunction(
      (expected) => document.querySelector('.control-panel-tabs [role="tab"]')?.textContent === expected,
      catalogText('ja', 'settings_tab_pets'),
    );
    await page.waitForTimeout(1_500);
    expect(await loads(page)).toBe(1);
    expect(await tabLabels(page)).toEqual(labelsIn('ja'));
    await page.context().close();
  });

  it('the language picker saves on Enter or on leaving it, not on each arrow key', async () => {
    const { page } = await openPage(browser, { locale: 'en-US', initScript: COUNT_LOADS + STORED_PREFERENCES });
    await page.goto(pageUrl('#/general'));
    const picker = page.getByLabel(catalogText('en', 'app_language'));
    await picker.focus();
    for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowDown');
    expect(await picker.inputValue()).toBe('ko');
    await page.waitForTimeout(500);
    expect(await loads(page)).toBe(1);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');

    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.documentElement.lang === 'ko-KR');
    expect(await tabLabels(page)).toEqual(labelsIn('ko'));
    expect(await loads(page)).toBe(2);

    // Browsing back to German, then leaving the control with Tab.
    const again = page.getByLabel(catalogText('ko', 'app_language'));
    await again.focus();
    for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowDown');
    expect(await again.inputValue()).toBe('de');
    expect(await loads(page)).toBe(2);
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    expect(await loads(page)).toBe(3);
    // One save per choice, none for the options passed on the way.
    expect(await page.evaluate(() => JSON.parse(sessionStorage.getItem('patches') || '[]'))).toEqual([{ locale: 'ko' }, { locale: 'de' }]);
    await page.context().close();
  });
});
