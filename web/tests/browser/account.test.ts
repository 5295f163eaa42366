// The account card in the general tab, inside a stand-in for the shell's page bridge.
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

// Signed in with a balance; signing out broadcasts signedOut as the native side does.
const SIGNED_IN = standInBridge({
  setup: `
    let account = { status: 'signedIn', user: { id: 'u1', name: 'ada Lovelace', email: 'ada@mail.test', image: null, role: 'admin' } };
  `,
  answers: `
    get_account_state: () => account,
    get_account_credits: () => ({ uiVisible: true, balance: 1250 }),
    sign_out_account: () => {
      account = { status: 'signedOut' };
      window.__emit('account-state-changed', account);
      return null;
    },
  `,
});

const en = (key: string) => catalogText('en', key);

describe('account card', () => {
  it('shows the signed-in user and the balance in the general tab; sign-out returns to the signed-out card', async () => {
    const { page } = await openPage(browser, { initScript: SIGNED_IN });
    await page.goto(pageUrl('#/general'));
    const card = page.locator('[data-testid="account-card"]');
    await card.locator('.account-card-row-signed-in').waitFor();

    expect(await page.locator('[data-testid="tab-general"] .control-panel-section-title').allTextContents()).toEqual([
      en('settings_section_account'),
      en('settings_section_preferences'),
      en('settings_section_search'),
      en('settings_section_shortcuts'),
      en('updates_title'),
      en('settings_contact_title'),
    ]);
    expect(await card.locator('.account-card-name').textContent()).toBe('ada Lovelace (Admin)');
    expect(await card.locator('.account-card-email').textContent()).toBe('ada@mail.test');
    expect(await card.locator('.account-card-avatar-fallback').textContent()).toBe('A');
    const treats = card.locator('.account-treats-field');
    expect(await treats.locator('.control-panel-label').textContent()).toBe(en('account_treats_label'));
    expect(await treats.locator('.account-treats-value').textContent()).toBe('1250');
    expect(await page.getByLabel(en('app_language')).inputValue()).toBe('en');

    await card.getByRole('button', { name: en('account_sign_out') }).click();
    await card.getByRole('button', { name: en('account_sign_in') }).waitFor();
    expect(await card.locator('.account-card-copy').textContent()).toBe(en('account_signed_out_hint'));
    expect(await card.locator('.account-treats-field, .account-card-split').count()).toBe(0);
    const commands = (await bridgeCalls(page)).map((call) => call.command);
    expect(commands.filter((command) => command === 'sign_out_account')).toHaveLength(1);
    await page.context().close();
  });
});
