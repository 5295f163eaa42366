// The pets tab at the control panel's fixed size: the details card of the chosen pet
// can be read to its end in every language.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPage, pageUrl, standInBridge } from './browser';
import { PET_ID } from './petBridge';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const ENTRY = { id: PET_ID, name: 'Mochi', species: 'cat', isPrivate: true, playable: true, avatarUrl: null, createdAtMs: 1, actions: [], actionIds: [], poses: [], source: 'private', publicPack: null };
const INSTALLED = { petId: PET_ID, name: 'Mochi', thumbnail: '', avatarUrl: null, createdAtMs: 1, assetsBaseUrl: null, species: 'cat', breed: 'tabby', sex: 'female' };

const bridge = standInBridge({
  setup: `snapshot.pets = [${JSON.stringify(ENTRY)}]; snapshot.sessionStatus = 'signedIn';`,
  answers: `
    get_preferences: () => ({ locale: '', activePetId: '${PET_ID}', petDisplayNames: {}, scale: 1 }),
    patch_preferences: () => null,
    list_installed_pets: () => [${JSON.stringify(INSTALLED)}],
    list_local_action_clips: () => [],
  `,
});

describe('pets tab', () => {
  it.each(['en', 'de', 'zh', 'ja', 'ko', 'es', 'pt', 'fr', 'it'])('in %s shows the whole details card at 996×728', async (language) => {
    const { page } = await openPage(browser, { locale: language, initScript: bridge });
    await page.goto(pageUrl('#/pets'));
    await page.locator('[data-testid="pet-details"]').waitFor();
    await page.evaluate(() => document.fonts.ready);
    const panel = (await page.locator('.control-panel-tab-panel:not([hidden])').boundingBox())!;
    // Every part of the details, scrolled to if need be, comes fully into the panel.
    const parts = page.locator('[data-testid="pet-details"] > *');
    const count = await parts.count();
    expect(count).toBeGreaterThan(0);
    for (let i = 0; i < count; i += 1) {
      const part = parts.nth(i);
      await part.scrollIntoViewIfNeeded();
      const box = (await part.boundingBox())!;
      expect(box.y, `part ${i}`).toBeGreaterThanOrEqual(panel.y - 0.5);
      expect(box.y + Math.min(box.height, panel.height), `part ${i}`).toBeLessThanOrEqual(panel.y + panel.height + 0.5);
    }
    await page.context().close();
  });
});
