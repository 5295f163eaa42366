// The update views of the control panel, inside a stand-in for the shell's page bridge.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bridgeCalls, catalogText, launch, openPage, pageUrl, standInBridge } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const en = (key: string) => catalogText('en', key);
const base = `{ status: 'idle', currentVersion: '2.4.6', version: null, releaseNotes: null, publishedAt: null,
  downloadedBytes: 0, totalBytes: null, error: null, updateRequired: false, minimumSupportedVersion: null,
  devSimulation: false, devSimulationComplete: false }`;

describe('update views', () => {
  it('a found update shows in the header and in the updates section; the header button runs it', async () => {
    const bridge = standInBridge({
      setup: `let update = Object.assign(${base}, { status: 'available', version: '2.5.0' });`,
      answers: `
        get_app_update_state: () => update,
        check_app_update_background: () => { window.__emit('app-update-state', update); return update; },
        check_app_update: () => update,
        run_app_update: () => {
          update = Object.assign({}, update, { status: 'downloading', downloadedBytes: 10, totalBytes: 100 });
          window.__emit('app-update-state', update);
          return update;
        },
      `,
    });
    const { page, errors } = await openPage(browser, { initScript: bridge });
    await page.goto(pageUrl('#/general'));
    const header = page.locator('.control-panel-header-update-btn');
    await header.waitFor();
    expect(await header.textContent()).toBe(en('updates_upgrade'));
    expect(await header.getAttribute('title')).toBe(en('updates_upgrade_tooltip').replace('{version}', '2.5.0'));
    const section = page.locator('.control-panel-section', { hasText: en('updates_title') });
    await section.getByText(`2.4.6 (${en('updates_available').replace('{version}', '2.5.0')})`).waitFor();
    // The header button keeps the kit's filled look.
    const style = await header.evaluate((el) => {
      const s = getComputedStyle(el);
      return { height: s.height, fontWeight: s.fontWeight, fontSize: s.fontSize };
    });
    expect(style).toEqual({ height: '32px', fontWeight: '700', fontSize: '12px' });

    await header.click();
    await page.locator('.control-panel-header-update-btn[aria-busy="true"]').waitFor();
    expect(await page.locator('.control-panel-header-update-btn').textContent()).toBe(en('updates_upgrading'));
    expect((await bridgeCalls(page)).map((c) => c.command)).toContain('run_app_update');
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it('an unsupported version puts the forced-update overlay over the whole panel', async () => {
    const bridge = standInBridge({
      setup: `const update = Object.assign(${base}, { status: 'error', updateRequired: true, version: '2.5.0',
        minimumSupportedVersion: '2.5.0', error: 'This Quillow version is no longer supported. Install the latest release.' });`,
      answers: `
        get_app_update_state: () => update,
        check_app_update_background: () => { window.__emit('app-update-state', update); return update; },
        exit_app_for_update: () => null,
      `,
    });
    const { page } = await openPage(browser, { initScript: bridge });
    await page.goto(pageUrl('#/general'));
    const overlay = page.getByRole('dialog', { name: en('forced_update_title') });
    await overlay.waitFor();
    const box = await overlay.boundingBox();
    const viewport = page.viewportSize();
    expect(box).toEqual({ x: 0, y: 0, width: viewport!.width, height: viewport!.height });
    expect(await overlay.evaluate((el) => getComputedStyle(el).zIndex)).toBe('300');
    expect(await overlay.locator('.forced-update-page__meta dd').allTextContents()).toEqual(['2.4.6', '2.5.0']);
    // The panel behind cannot be reached with the pointer.
    const hit = await page.evaluate(() => document.elementFromPoint(10, 10)?.closest('.control-panel-forced-update-overlay') !== null);
    expect(hit).toBe(true);
    await overlay.getByRole('button', { name: en('forced_update_exit_app') }).click();
    await expect.poll(async () => (await bridgeCalls(page)).map((c) => c.command)).toContain('exit_app_for_update');
    await page.context().close();
  });
});
