// The actions tab in a plain browser, over the stand-in page bridge: a pet with learned,
// learning and failed actions, in English and German, at the panel's fixed size.
import { createRequire } from 'node:module';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { catalogText, launch, openPage, pageUrl, standInBridge } from './browser';
import { ASSET_URL_REWRITE, PET_ID, fixtureClips, serveFixtureClips } from './petBridge';

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let browser: Browser;
let removeClips: () => void;
beforeAll(async () => {
  browser = await launch();
  removeClips = serveFixtureClips();
});
afterAll(async () => {
  removeClips?.();
  await browser?.close();
});

const ENTRY = {
  id: PET_ID,
  name: 'Mochi',
  species: 'cat',
  breed: null,
  sex: null,
  isPrivate: true,
  playable: true,
  avatarUrl: null,
  createdAtMs: 1,
  actions: [],
  actionIds: [],
  poses: [{ poseKey: 'sit_straight' }, { poseKey: 'sleep' }],
  source: 'private',
  publicPack: null,
};
const INSTALLED = { petId: PET_ID, name: 'Mochi', thumbnail: '', avatarUrl: null, createdAtMs: 1, assetsBaseUrl: null, species: 'cat' };
const CLIPS = fixtureClips(['sit_idle', 'lick_paw', 'typing', 'sleep_loop', 'hide_seek']);
const USER = { id: 'u1', name: 'Ada', email: 'ada@example.com', image: null, role: 'admin' };

function bridge(): string {
  return (
    ASSET_URL_REWRITE +
    standInBridge({
      setup: `snapshot.pets = [${JSON.stringify(ENTRY)}]; snapshot.sessionStatus = 'signedIn';`,
      answers: `
        get_preferences: () => ({ locale: '', activePetId: '${PET_ID}', petDisplayNames: {} }),
        patch_preferences: () => null,
        select_pet: () => null,
        get_account_state: () => ({ status: 'signedIn', user: ${JSON.stringify(USER)} }),
        get_account_credits: () => ({ uiVisible: true, balance: 5 }),
        list_installed_pets: () => [${JSON.stringify(INSTALLED)}],
        list_local_action_clips: () => ${JSON.stringify(CLIPS)},
        list_local_action_sources: () => [],
        pet_action_board: () => [],
        fetch_catalog_actions: () => ({ petId: '${PET_ID}', accountGeneration: 1, fetchedAtMs: 1, actions: [
          { key: 'wave_paw', credits: 12, labels: { en: 'Wave', zh: '挥手' }, generation: { mode: 'first_frame', firstFramePose: 'sit_straight', lastFramePose: 'sit_straight' } },
        ] }),
        get_teach_queue_snapshot: () => ({ generation: { active: [], waiting: [], concurrencyLimit: 8 }, processing: { active: [], waiting: [], concurrencyLimit: 1 }, pipelineWorkerBusy: false }),
        list_action_states: () => [
          { petId: '${PET_ID}', actionKey: 'scratch', phase: 'generating', percent: 0, phaseStartedAtMs: Date.now() - 200000, attemptId: 'a1', pipeline: [
            { id: 'playable', status: 'completed', detail: 'missing_playable' }, { id: 'video', status: 'running', detail: 'generating' },
            { id: 'download', status: 'pending' }, { id: 'process', status: 'pending' }, { id: 'install', status: 'pending' },
          ] },
          { petId: '${PET_ID}', actionKey: 'tease', phase: 'failed', error: 'The service could not make this clip from the poses it was given.', pipeline: [] },
          { petId: '${PET_ID}', actionKey: 'wave_paw', phase: 'idle', pipeline: [] },
        ],
      `,
    })
  );
}

async function openActions(locale: string, hash = '#/actions'): Promise<{ page: Page; errors: string[] }> {
  const opened = await openPage(browser, { locale, initScript: bridge() });
  await opened.page.goto(pageUrl(hash));
  await opened.page.locator('.actions-row').first().waitFor();
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}

/** Rows, their label and status, the heading and the preview header whose content is wider than their box (a cut-off text too). */
function overflowing(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('.actions-row, .actions-row__label, .actions-row__status, .actions-heading, .actions-heading__name, .actions-preview__title, .actions-preview__header, .actions-teach, .control-panel-tab-panel:not([hidden])')]
      .filter((element) => element.scrollWidth > element.clientWidth + 1)
      .map((element) => `${element.className}: ${element.scrollWidth} > ${element.clientWidth}`),
  );
}

const rowOf = (page: Page, key: string) => page.locator(`.actions-row[data-action-key="${key}"]`);

describe('actions tab', () => {
  it.each(['en', 'de', 'zh', 'ja', 'ko', 'es', 'pt', 'fr', 'it'])('in %s lists the groups with each row fitting its box at 996×728', async (language) => {
    const { page, errors } = await openActions(language);
    await page.waitForFunction(() => document.documentElement.lang !== '');
    expect((await page.evaluate(() => document.documentElement.lang)).slice(0, 2)).toBe(language);
    expect(await page.locator('#desktop-action-group-basic').textContent()).toBe(catalogText(language, 'settings_actions_category_basic'));
    expect(await page.locator('#desktop-action-group-extended').textContent()).toBe(catalogText(language, 'settings_actions_category_extended'));
    expect(await page.locator('.actions-row').count()).toBe(11);
    await expect.poll(() => rowOf(page, 'scratch').locator('.actions-row__status').textContent()).toMatch(/^.+ 5\d%$/);
    expect(await rowOf(page, 'tease').textContent()).toContain(catalogText(language, 'settings_actions_status_failed'));
    expect(await rowOf(page, 'sit_idle').getAttribute('class')).toContain('is-learned');
    expect(await overflowing(page)).toEqual([]);
    await page.screenshot({ path: `/tmp/quillow-actions-tab-${language}.png` });
    for (const key of ['scratch', 'tease', 'wave_paw', 'hide_seek', 'typing']) {
      await rowOf(page, key).click();
      expect(await overflowing(page)).toEqual([]);
      await page.screenshot({ path: `/tmp/quillow-actions-tab-${language}-${key}.png` });
    }
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it('a focus link selects its row once; another row chosen afterwards stays chosen', async () => {
    const { page } = await openActions('en-US', '#/actions?clip=wave_paw&t=7');
    await expect.poll(() => rowOf(page, 'wave_paw').getAttribute('aria-current')).toBe('true');
    await rowOf(page, 'lick_paw').click();
    await expect.poll(() => rowOf(page, 'lick_paw').getAttribute('aria-current')).toBe('true');
    expect(await rowOf(page, 'wave_paw').getAttribute('aria-current')).toBeNull();
    // The selection is remembered for the pet across a reload of the plain tab.
    await page.goto(pageUrl('#/actions'));
    await page.reload();
    await rowOf(page, 'lick_paw').waitFor();
    await expect.poll(() => rowOf(page, 'lick_paw').getAttribute('aria-current')).toBe('true');
    await page.context().close();
  });

  it('rows are reached and chosen from the keyboard, and a learned clip plays in the preview', async () => {
    const { page } = await openActions('en-US');
    await rowOf(page, 'sit_idle').focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.actions-row[aria-current="true"]').getAttribute('data-action-key')).toBe('sleep_loop');
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle);
    expect(ring).toBe('solid');
    await page.locator('.clip-preview__stage canvas').waitFor();
    await expect.poll(() => page.locator('.sleep-z').count()).toBe(3);
    await page.context().close();
  });

  it('the hide-and-seek preview peeks the pet in from an edge of its stage', async () => {
    const { page } = await openActions('en-US');
    await rowOf(page, 'hide_seek').click();
    await page.locator('.clip-preview__stage[data-player="hide-seek"] canvas').waitFor();
    const opaquePixels = () =>
      page.evaluate(() => {
        const canvas = document.querySelector<HTMLCanvasElement>('.clip-preview__stage canvas')!;
        const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
        let count = 0;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) count += 1;
        return count;
      });
    await expect.poll(opaquePixels, { timeout: 5000 }).toBeGreaterThan(100);
    await page.screenshot({ path: '/tmp/quillow-actions-tab-hide-seek-peek.png' });
    await page.context().close();
  });

  it('axe finds no serious or critical violation', async () => {
    const { page } = await openActions('en-US');
    await page.addScriptTag({ path: axePath });
    const violations = await page.evaluate(async () => {
      const axe = (window as unknown as { axe: { run: (context: Document, options: object) => Promise<{ violations: { id: string; impact: string; nodes: { target: string[] }[] }[] }> } }).axe;
      const result = await axe.run(document, { resultTypes: ['violations'] });
      return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }));
    });
    expect(violations).toEqual([]);
    await page.context().close();
  });
});

describe('teach pipeline view', () => {
  it('shows the attempt steps to an administrator; its lanes open and close from the keyboard and pass axe', async () => {
    const { page, errors } = await openActions('en-US');
    await rowOf(page, 'scratch').click();
    const footer = page.getByRole('region', { name: 'Action pipeline' });
    await footer.waitFor();
    const steps = footer.locator('.teach-pipeline__step');
    expect(await steps.evaluateAll((items) => items.map((li) => li.getAttribute('data-status')))).toEqual([
      'completed',
      'running',
      'pending',
      'pending',
      'pending',
    ]);
    expect(await steps.nth(1).getAttribute('aria-current')).toBe('step');
    expect(await steps.nth(1).textContent()).toContain('Generating raw');

    const lane = footer.getByRole('button', { name: 'Generation · 0 occupied / 8 max · 0 waiting' });
    await lane.focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    expect(await lane.evaluate((el) => el === document.activeElement && getComputedStyle(el).outlineStyle)).toBe('solid');
    await page.keyboard.press('Enter');
    await expect.poll(() => lane.getAttribute('aria-expanded')).toBe('true');
    expect(await footer.locator('[data-lane="generation"]').textContent()).toContain('No tasks.');
    await footer.getByRole('button', { name: /^Processing · 0 occupied \/ 1 max/ }).click();

    await footer.screenshot({ path: '/tmp/quillow-teach-pipeline.png' });
    await page.addScriptTag({ path: axePath });
    const violations = await page.evaluate(async () => {
      const axe = (window as unknown as { axe: { run: (context: Element, options: object) => Promise<{ violations: { id: string; impact: string; nodes: { target: string[] }[] }[] }> } }).axe;
      const result = await axe.run(document.querySelector('.teach-pipeline')!, { resultTypes: ['violations'] });
      return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }));
    });
    expect(violations).toEqual([]);

    await lane.focus();
    await page.keyboard.press('Space');
    await expect.poll(() => lane.getAttribute('aria-expanded')).toBe('false');
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
