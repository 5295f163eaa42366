// The general, care and tasks tabs in a plain browser, over the stand-in page bridge.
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
const BRIDGE = standInBridge({
  answers: `
    patch_preferences: () => null,
    replace_tasks: () => null,
    replace_reminder_rules: () => null,
  `,
});

describe('settings tabs', () => {
  it('the care tab stores the shown defaults on a first change', async () => {
    const { page, errors } = await openPage(browser, { initScript: BRIDGE });
    await page.goto(pageUrl('#/care'));
    const rows = page.locator('.care-reminder-row');
    await rows.first().waitFor();
    expect(await rows.count()).toBe(3);
    await rows.nth(1).getByRole('checkbox').click();
    await expect
      .poll(async () => (await bridgeCalls(page)).find((c) => c.command === 'replace_reminder_rules')?.args)
      .toMatchObject({ rules: [{ id: 'move' }, { id: 'water', enabled: true }, { id: 'eyes' }] });
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it('a task is added from the keyboard and listed with its count', async () => {
    const { page } = await openPage(browser, { initScript: BRIDGE });
    await page.goto(pageUrl('#/tasks'));
    const title = page.getByRole('textbox', { name: en('tasks_title_aria') });
    await title.fill('Buy cat food');
    await title.press('Enter');
    await page.locator('.tasks-row', { hasText: 'Buy cat food' }).waitFor();
    expect(await page.locator('.tasks-count').textContent()).toBe(en('tasks_count_footer').replace('{count}', '1'));
    const calls = await bridgeCalls(page);
    expect(calls.find((c) => c.command === 'replace_tasks')?.args).toMatchObject({ tasks: [{ title: 'Buy cat food', done: false }] });
    await page.screenshot({ path: '/tmp/quillow-tasks-tab.png' });
    await page.context().close();
  });
});
