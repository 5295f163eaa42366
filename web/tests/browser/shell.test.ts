// The built page with a recording stand-in for the shell's page bridge, injected before
// any page script the way the shell does: the parts that only run inside the shell.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bridgeCalls, catalogText, launch, openPage, pageUrl, standInBridge } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const BRIDGE = standInBridge();

async function openShellPanel(hash: string, userAgent?: string): Promise<Page> {
  const { page } = await openPage(browser, { initScript: BRIDGE, userAgent });
  await page.goto(pageUrl(hash));
  await page.locator('[data-testid="control-panel-frame"]').waitFor();
  return page;
}

const traces = (page: Page) => page.evaluate(() => (window as unknown as { __traces: string[] }).__traces);

describe('inside the shell', () => {
  it('reaches interface-startup-complete, degraded while later subsystems are missing', async () => {
    const page = await openShellPanel('#/pets');
    await page.waitForFunction(() =>
      (window as unknown as { __traces: string[] }).__traces.some((line) => line.includes('interface-startup-complete')),
    );
    const lines = await traces(page);
    expect(lines.some((line) => line.startsWith('[quillow] frontend-ready {"hash":"#/pets"'))).toBe(true);
    expect(lines.some((line) => line.startsWith('[quillow] debug-hint {"console":"localStorage quillow-debug=1"'))).toBe(true);
    const complete = lines.find((line) => line.includes('interface-startup-complete'))!;
    expect(complete).toMatch(/^\[quillow\] boot \{"event":"interface-startup-complete","degraded":true,/);
    // get_preferences is not built yet: the preferences task failed with the router's text.
    const record = JSON.parse(complete.slice('[quillow] boot '.length));
    expect(record.tasks.preferences).toMatchObject({ status: 'failed', error: 'Command get_preferences not found' });
    expect(record.tasks.native).toMatchObject({ status: 'ready' });
    await page.context().close();
  });

  it('applies a pending navigation request, then follows events, acknowledging each once', async () => {
    const { page } = await openPage(browser, { initScript: BRIDGE });
    await page.goto(pageUrl('#/pets'));
    await page.evaluate(() =>
      sessionStorage.setItem('pending-navigation', JSON.stringify({ sequence: 3, tab: 'care', clipKey: null, videoUrl: null, clipNonce: null })),
    );
    await page.reload();
    await page.locator('[data-testid="control-panel-frame"][data-tab="care"]').waitFor();
    await page.evaluate(() => {
      const emit = (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit;
      emit('control-panel-navigation', { sequence: 3, tab: 'care' });
      emit('control-panel-navigation', { sequence: 4, tab: 'developer' });
      emit('control-panel-navigation', { sequence: 5, tab: 'actions', clipKey: 'wave paw', clipNonce: 9 });
    });
    await page.locator('[data-testid="control-panel-frame"][data-tab="actions"]').waitFor();
    expect(await page.evaluate(() => window.location.hash)).toBe('#/actions?clip=wave%20paw&t=9');
    const acks = (await bridgeCalls(page)).filter((c) => c.command === 'acknowledge_control_panel_navigation').map((c) => c.args);
    expect(acks).toEqual([{ sequence: 3 }, { sequence: 5 }]);
    await page.context().close();
  });

  it('sets the window titles through the shell, empty for the control panel on Windows', async () => {
    const page = await openShellPanel('#/pets');
    const titles = (await bridgeCalls(page)).filter((c) => c.command === 'plugin:window|set_title').map((c) => c.args);
    expect(titles[0]).toEqual({ value: catalogText('en', 'window_title_control_panel') });
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-platform'))).toBeNull();
    await page.context().close();

    const windows = await openShellPanel('#/pets', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) QtWebEngine/6.4.2 Chrome/102.0.5005.177');
    expect(await windows.evaluate(() => document.documentElement.getAttribute('data-platform'))).toBe('windows');
    const windowsTitles = (await bridgeCalls(windows)).filter((c) => c.command === 'plugin:window|set_title').map((c) => c.args);
    expect(windowsTitles.every((args) => (args as { value: string }).value === '')).toBe(true);
    await windows.context().close();
  });

  it('sends one command per press on a drag region: start_dragging, and toggle_maximize on a double click', async () => {
    const page = await openShellPanel('#/pets');
    const windowCalls = async () => {
      const calls = (await bridgeCalls(page)).map((c) => c.command);
      return {
        drag: calls.filter((c) => c === 'plugin:window|start_dragging').length,
        maximize: calls.filter((c) => c === 'plugin:window|internal_toggle_maximize').length,
      };
    };
    const header = page.locator('.control-panel-header');
    const steps: [string, () => Promise<void>, { drag: number; maximize: number }][] = [
      ['left press on the header', () => header.click({ position: { x: 10, y: 10 } }), { drag: 1, maximize: 0 }],
      ['press on a tab', () => page.locator('.control-panel-tabs [data-value="tasks"]').click(), { drag: 1, maximize: 0 }],
      ['right press on the header', () => header.click({ position: { x: 10, y: 10 }, button: 'right' }), { drag: 1, maximize: 0 }],
      ['press on "Powered by"', () => page.locator('.control-panel-brand-powered-by').click(), { drag: 2, maximize: 0 }],
      ['double click on the header', () => header.dblclick({ position: { x: 10, y: 10 } }), { drag: 3, maximize: 1 }],
    ];
    for (const [step, act, expected] of steps) {
      await act();
      // A frame for the replies; a second command would have been sent with the first.
      await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
      expect(await windowCalls(), step).toEqual(expected);
    }
    await page.context().close();
  });
});
