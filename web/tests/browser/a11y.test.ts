// Accessibility of every route, checked with axe-core in the built page.
import { createRequire } from 'node:module';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPage, pageUrl } from './browser';
import { PET_ID, petBridge } from './petBridge';

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

interface Violation {
  id: string;
  nodes: string[];
}

// Rules about a document's outline (a heading, landmarks around all content).
const OUTLINE_RULES = ['page-has-heading-one', 'landmark-one-main', 'region'];

/**
 * axe-core's violations on the page as it is now: rule id and the elements it names.
 * `widget`: the window is one small widget over the desktop (pet, menu, scale panel,
 * bubble, pinned screenshot), not a document, so the outline rules do not apply. An
 * empty placeholder view (its subsystem's view has not landed) has no content to
 * outline either; the rules apply once it has.
 */
async function axeViolations(page: Page, widget = false, extraRules: string[] = []): Promise<Violation[]> {
  await page.addScriptTag({ path: axePath });
  return page.evaluate(async ({ widget, outline, extra }) => {
    const axe = (window as unknown as { axe: { run: (context: Document, options: object) => Promise<{ violations: { id: string; nodes: { target: string[] }[] }[] }> } }).axe;
    const placeholder = document.querySelector('.route-placeholder:empty') !== null;
    const rules: Record<string, { enabled: boolean }> = widget || placeholder ? Object.fromEntries(outline.map((id) => [id, { enabled: false }])) : {};
    for (const id of extra) rules[id] = { enabled: true };
    const result = await axe.run(document, { resultTypes: ['violations'], rules });
    return result.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  }, { widget, outline: OUTLINE_RULES, extra: extraRules });
}

function contrast(a: number[], b: number[]): number {
  const luminance = (rgb: number[]) => {
    const [r, g, bl] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [dark, light] = [luminance(a), luminance(b)].sort((x, y) => x - y);
  return (light + 0.05) / (dark + 0.05);
}

const rgb = (css: string) => (css.match(/\d+(\.\d+)?/g) ?? []).slice(0, 3).map(Number);

async function openPanel(hash: string): Promise<Page> {
  const { page } = await openPage(browser);
  await page.goto(pageUrl(hash));
  await page.locator('[data-testid="control-panel-frame"]').waitFor();
  return page;
}

const PANEL = ['#/pets', '#/actions', '#/care', '#/tasks', '#/general'];
const WINDOWS: [string, string, boolean][] = [
  ['#/pet', 'pet', true],
  ['#/pet-menu', 'pet-menu', true],
  ['#/scale', 'scale', true],
  ['#/bubble', 'bubble', true],
  ['#/screenshot', 'screenshot', false],
  ['#/screenshot-pin', 'screenshot-pin', true],
  ['#/search', 'search', false],
  ['#/catalog', 'catalog', false],
];

describe('axe finds nothing', () => {
  it.each(PANEL)('on the control panel at %s', async (hash) => {
    const page = await openPanel(hash);
    await page.evaluate(() => document.fonts.ready);
    expect(await axeViolations(page)).toEqual([]);
    await page.context().close();
  });

  it.each(WINDOWS)('on %s', async (hash, route, widget) => {
    const { page } = await openPage(browser);
    await page.goto(pageUrl(hash));
    await page.locator(`[data-testid="route-${route}"]`).waitFor({ state: 'attached' });
    expect(await axeViolations(page, widget)).toEqual([]);
    await page.context().close();
  });
});

describe('companions with content', () => {
  it('a bubble with a line: its button reads at 4.5:1 and is named by what it shows', async () => {
    const answers = `get_pet_bubble_message: () => ({ id: 'click-1', text: 'Click received' }),`;
    const { page } = await openPage(browser, { viewport: { width: 300, height: 160 }, initScript: petBridge('pet-bubble', answers) });
    await page.goto(pageUrl('#/bubble'));
    await page.locator('.speech-dismiss').waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(300);  // past the pop-in's fade
    expect(await axeViolations(page, true, ['label-content-name-mismatch'])).toEqual([]);
    await page.context().close();
  });

  it('the highlighted menu item reads at 4.5:1', async () => {
    const answers = `load_default_package: () => ({ petId: '${PET_ID}', selectionRevision: 1 }),`;
    const { page } = await openPage(browser, { viewport: { width: 448, height: 294 }, initScript: petBridge('pet-menu', answers) });
    await page.goto(pageUrl('#/pet-menu'));
    await page.locator('.pet-menu-item').first().hover();
    await page.evaluate(() => document.fonts.ready);
    expect(await axeViolations(page, true)).toEqual([]);
    await page.context().close();
  });
});

describe('control panel structure', () => {
  it.each(PANEL)('%s has one h1, a banner, the tab list in a navigation landmark and its tab panel in main', async (hash) => {
    const page = await openPanel(hash);
    const seen = await page.evaluate(() => {
      const selected = document.querySelector('[role="tab"][aria-selected="true"]')!;
      const panel = document.getElementById(selected.getAttribute('aria-controls') ?? '');
      return {
        h1: document.querySelectorAll('h1').length,
        h1Name: document.querySelector('h1 img')?.getAttribute('alt'),
        banner: document.querySelectorAll('header.control-panel-header').length,
        tablistInNav: document.querySelector('[role="tablist"]')?.closest('nav') !== null,
        panelRole: panel?.getAttribute('role'),
        panelLabelledBy: panel?.getAttribute('aria-labelledby') === selected.id,
        panelInMain: panel?.closest('main') !== null,
        tabStops: [...document.querySelectorAll('[role="tab"]')].map((tab) => (tab as HTMLElement).tabIndex),
      };
    });
    expect(seen).toMatchObject({ h1: 1, banner: 1, tablistInNav: true, panelRole: 'tabpanel', panelLabelledBy: true, panelInMain: true });
    expect(seen.h1Name).toBeTruthy();
    expect(seen.tabStops.filter((stop) => stop === 0)).toHaveLength(1);
    await page.context().close();
  });

  it('arrow keys, Home and End move between the tabs, selecting and focusing them', async () => {
    const page = await openPanel('#/pets');
    await page.locator('[role="tab"][aria-selected="true"]').focus();
    for (const [key, tab] of [
      ['ArrowRight', 'actions'],
      ['ArrowRight', 'care'],
      ['ArrowLeft', 'actions'],
      ['End', 'general'],
      ['ArrowRight', 'pets'],
      ['End', 'general'],
      ['Home', 'pets'],
    ]) {
      await page.keyboard.press(key);
      await page.locator(`[data-testid="control-panel-frame"][data-tab="${tab}"]`).waitFor();
      expect(await page.evaluate(() => document.activeElement?.getAttribute('data-value')), key).toBe(tab);
      expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-selected'))).toBe('true');
    }
    await page.context().close();
  });

  it('selects and toggles show a focus ring of at least 3:1 against their background', async () => {
    const page = await openPanel('#/general');
    // A toggle as the kit renders it, in the account card, after a button to tab from.
    await page.evaluate(() => {
      const host = document.createElement('div');
      host.innerHTML =
        '<button type="button" id="before-toggle">x</button><button type="button" role="switch" aria-checked="false" aria-label="probe" class="control-panel-toggle"><span class="control-panel-toggle-knob"></span></button>';
      document.querySelector('.account-card')!.append(host);
    });
    await page.locator('#before-toggle').focus();
    await page.keyboard.press('Tab');
    const ring = (selector: string) =>
      page.evaluate((selector) => {
        const element = document.querySelector(selector)!;
        const style = getComputedStyle(element);
        let back: Element | null = element.parentElement;
        while (back && getComputedStyle(back).backgroundColor === 'rgba(0, 0, 0, 0)') back = back.parentElement;
        return {
          focused: document.activeElement === element,
          style: style.outlineStyle,
          width: parseFloat(style.outlineWidth),
          color: style.outlineColor,
          background: back ? getComputedStyle(back).backgroundColor : 'rgb(255, 255, 255)',
        };
      }, selector);
    const toggle = await ring('.control-panel-toggle');
    await page.locator('.control-panel-select select').first().focus();
    const select = await ring('.control-panel-select select');
    for (const [name, seen] of [['toggle', toggle], ['select', select]] as const) {
      expect(seen.focused, name).toBe(true);
      expect(seen.style, name).toBe('solid');
      expect(seen.width, name).toBeGreaterThanOrEqual(2);
      expect(contrast(rgb(seen.color), rgb(seen.background)), name).toBeGreaterThanOrEqual(3);
    }
    await page.context().close();
  });
});
