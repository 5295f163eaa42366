// Computed styles of the kit's controls inside the control panel frame: the frame's
// defaults for buttons, inputs and selects must not override the kit's own rules.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { catalogText, launch, openPage, pageUrl } from './browser';

let browser: Browser;
let page: Page;
beforeAll(async () => {
  browser = await launch();
  page = (await openPage(browser)).page;
  await page.goto(pageUrl('#/general'));
  await page.locator('[data-testid="account-card"]').waitFor();
  // The markup the kit's components render, placed in the frame's scroll area.
  await page.evaluate(() => {
    const host = document.createElement('div');
    host.id = 'kit-probe';
    host.innerHTML = `
      <span class="control-panel-info"><button type="button" class="control-panel-info-btn">i</button></span>
      <button type="button" class="control-panel-soft-btn">soft</button>
      <button type="button" class="control-panel-soft-btn is-accent">accent</button>
      <button type="button" class="control-panel-soft-btn is-filled">filled</button>
      <button type="button" class="control-panel-soft-btn" disabled>soft off</button>
      <button type="button" class="control-panel-icon-btn">×</button>
      <button type="button" class="control-panel-section-action">action</button>
      <button type="button" class="control-panel-section-action" disabled>action off</button>
      <button type="button" role="switch" aria-checked="false" class="control-panel-toggle"><span class="control-panel-toggle-knob"></span></button>
      <button type="button" role="switch" aria-checked="true" class="control-panel-toggle"><span class="control-panel-toggle-knob"></span></button>
      <div class="control-panel-segmented" role="tablist">
        <button type="button" role="tab" aria-selected="true" class="is-active">one</button>
        <button type="button" role="tab" aria-selected="false">two</button>
      </div>
      <span class="control-panel-select"><select aria-label="pick"><option>a</option></select></span>
      <input class="control-panel-input" aria-label="type" />
    `;
    document.querySelector('.control-panel-scroll')!.prepend(host);
  });
});
afterAll(async () => {
  await page?.context().close();
  await browser?.close();
});

const MUTED = 'rgb(95, 102, 114)';
const TEXT = 'rgb(31, 35, 40)';

type Expected = Partial<Record<'color' | 'backgroundColor' | 'fontSize' | 'fontWeight' | 'fontStyle' | 'fontFamily' | 'lineHeight' | 'opacity' | 'width' | 'height', string>>;

async function computed(selector: string, keys: (keyof Expected)[]): Promise<Expected> {
  return page.evaluate(
    ({ selector, keys }) => {
      const element = document.querySelector(selector);
      if (!element) throw new Error(`no element ${selector}`);
      const style = getComputedStyle(element) as unknown as Record<string, string>;
      return Object.fromEntries(keys.map((key) => [key, style[key]]));
    },
    { selector, keys },
  );
}

describe('kit styles inside the frame', () => {
  it.each<[string, string, Expected]>([
    ['help button', '#kit-probe .control-panel-info-btn', { fontStyle: 'italic', fontWeight: '700', fontSize: '9px', fontFamily: 'Georgia, serif', color: MUTED }],
    ['soft button', '#kit-probe .control-panel-soft-btn:not(.is-accent):not(.is-filled):not(:disabled)', { fontSize: '12px', fontWeight: '600', color: TEXT, backgroundColor: 'rgb(243, 244, 246)', opacity: '1' }],
    ['accent soft button', '#kit-probe .control-panel-soft-btn.is-accent', { fontSize: '12px', fontWeight: '600', color: 'rgb(21, 122, 85)' }],
    ['filled soft button', '#kit-probe .control-panel-soft-btn.is-filled', { color: 'rgb(19, 62, 49)', backgroundColor: 'rgb(78, 223, 166)' }],
    ['disabled soft button', '#kit-probe .control-panel-soft-btn:disabled', { opacity: '0.55' }],
    ['icon button', '#kit-probe .control-panel-icon-btn', { fontSize: '16px', lineHeight: '16px', color: MUTED, width: '22px', height: '22px' }],
    ['section action', '#kit-probe .control-panel-section-action:not(:disabled)', { fontSize: '12px', fontWeight: '600', color: TEXT, backgroundColor: 'rgb(255, 255, 255)' }],
    ['disabled section action', '#kit-probe .control-panel-section-action:disabled', { opacity: '0.6' }],
    ['toggle off', '#kit-probe .control-panel-toggle[aria-checked="false"]', { width: '50px', height: '30px', backgroundColor: 'rgb(229, 231, 235)' }],
    ['toggle on', '#kit-probe .control-panel-toggle[aria-checked="true"]', { backgroundColor: 'rgb(78, 223, 166)' }],
    ['segmented option', '#kit-probe .control-panel-segmented > button[aria-selected="false"]', { color: MUTED, fontWeight: '600', fontSize: '13px' }],
    ['select', '#kit-probe .control-panel-select select', { fontSize: '13px', color: TEXT, height: '28px', backgroundColor: 'rgb(243, 244, 246)' }],
    ['text input', '#kit-probe .control-panel-input', { fontSize: '13px', color: TEXT, height: '30px', backgroundColor: 'rgb(255, 255, 255)' }],
    ['unselected tab', '.control-panel-tabs > button[aria-selected="false"]', { color: MUTED, fontSize: '14px', fontWeight: '800' }],
    ['selected tab', '.control-panel-tabs > button[aria-selected="true"]', { color: TEXT, fontSize: '14px', fontWeight: '800', backgroundColor: 'rgb(255, 255, 255)' }],
  ])('%s', async (_name, selector, expected) => {
    expect(await computed(selector, Object.keys(expected) as (keyof Expected)[])).toEqual(expected);
  });

  it('the account card\'s "Sign in" is an accent soft button', async () => {
    const signIn = page.getByRole('button', { name: catalogText('en', 'account_sign_in') });
    const style = await signIn.evaluate((element) => {
      const s = getComputedStyle(element);
      return { color: s.color, fontSize: s.fontSize, fontWeight: s.fontWeight };
    });
    expect(style).toEqual({ color: 'rgb(21, 122, 85)', fontSize: '12px', fontWeight: '600' });
  });
});
