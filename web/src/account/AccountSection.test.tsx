import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { creditsQueryKey, getQueryClient } from '../app/queryClient';
import { GeneralTab } from '../controlPanel/slots';
import * as m from '../i18n/messages';
import { setLocale } from '../i18n/runtime';
import type { AccountCredits, AccountState, SessionUser } from '../native/types';
import { replaceAccountState, useAccountStore, type AccountBusy } from '../stores/account';
import { installFakeIpc, type FakeIpc } from '../testing/fakeIpc';
import { preferences } from '../testing/fixtures';
import { resetStores } from '../testing/resetStores';
import { settle } from '../testing/settle';
import { AccountSection, avatarInitial } from './AccountSection';
import { AccountCreditsProvider } from './credits';

beforeEach(() => resetStores());
afterEach(() => cleanup());

const ada: SessionUser = { id: 'u1', name: 'Ada', email: 'ada@mail.test', image: null };

function nativeSide(credits: AccountCredits | (() => Promise<AccountCredits>) = { uiVisible: false }): FakeIpc {
  return installFakeIpc({
    get_account_state: () => useAccountStore.getState().state,
    start_account_login: () => null,
    cancel_account_login: () => null,
    sign_out_account: () => null,
    get_account_credits: typeof credits === 'function' ? credits : () => credits,
  });
}

function showCard(state: AccountState, busy: AccountBusy = null) {
  replaceAccountState(state);
  useAccountStore.setState({ busy });
  render(
    <AccountCreditsProvider>
      <AccountSection />
    </AccountCreditsProvider>,
  );
  return screen.getByTestId('account-card');
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const classesOf = (element: Element) => element.getAttribute('class');

/** The button's classes and whether it is disabled. */
const buttonState = (name: string) => ({ classes: classesOf(button(name)), disabled: button(name).disabled });

describe('account card', () => {
  it('sits in the "Account" section, inside a card of class account-card', () => {
    nativeSide();
    const card = showCard({ status: 'signedOut' });
    expect(screen.getByRole('heading').textContent).toBe(m.settings_section_account());
    expect(card.closest('.account-card')).not.toBeNull();
  });

  it.each<[AccountBusy, boolean]>([
    [null, false],
    ['login', true],
    ['logout', false],
  ])('signed out (busy %s): the hint and the sign-in button, disabled %s', (busy, disabled) => {
    nativeSide();
    const card = showCard({ status: 'signedOut' }, busy);
    const row = card.querySelector('.account-card-row')!;
    expect(within(row as HTMLElement).getByText(m.account_signed_out_hint()).className).toBe('account-card-copy');
    expect(buttonState(m.account_sign_in())).toEqual({ classes: 'control-panel-soft-btn is-accent', disabled: disabled });
  });

  it.each<[AccountBusy, boolean]>([
    [null, false],
    ['login', true],
  ])('signing in (busy %s): the flow block without the native message; try again disabled %s', (busy, disabled) => {
    nativeSide();
    const card = showCard({ status: 'signingIn', message: 'Waiting for your browser to finish sign-in…' }, busy);
    const flow = card.querySelector('.control-panel-sign-in-flow')!;
    expect(flow.querySelector('.control-panel-sign-in-flow__copy')?.textContent).toBe(m.account_signing_in());
    expect(buttonState(m.account_try_again())).toEqual({ classes: 'control-panel-adopt__button control-panel-sign-in-flow__primary', disabled: disabled });
    expect(buttonState(m.account_cancel_sign_in())).toEqual({ classes: 'control-panel-soft-btn control-panel-sign-in-flow__cancel', disabled: false });
    expect(card.textContent).not.toContain('Waiting for your browser');
  });

  it.each<[AccountBusy, boolean]>([
    [null, false],
    ['logout', true],
    ['login', false],
  ])('signed in (busy %s): avatar, name, e-mail and sign-out, disabled %s', (busy, disabled) => {
    nativeSide();
    const card = showCard({ status: 'signedIn', user: ada }, busy);
    const row = card.querySelector('.account-card-row')!;
    expect(classesOf(row)).toBe('account-card-row account-card-row-signed-in');
    expect(row.querySelector('.account-card-avatar-fallback')?.textContent).toBe('A');
    expect(row.querySelector('strong')?.textContent).toBe('Ada');
    expect(row.textContent).toContain('ada@mail.test');
    expect(buttonState(m.account_sign_out())).toEqual({ classes: 'control-panel-soft-btn account-card-sign-out', disabled: disabled });
  });

  it.each([
    ['admin', 'Ada (Admin)'],
    ['member', 'Ada'],
    [null, 'Ada'],
  ])('the name line with the role %s reads "%s"', (role, line) => {
    nativeSide();
    const card = showCard({ status: 'signedIn', user: { ...ada, role } });
    expect(card.querySelector('.account-card-name')?.textContent).toBe(line);
    expect(card.querySelector('.account-card-name strong')?.textContent).toBe('Ada');
  });

  it.each([
    ['while the keyring saves it', 'saving', m.account_keyring_saving()],
    ['when the keyring could not keep it', 'notSaved', m.account_keyring_not_saved()],
    ['once it is in the keyring', undefined, null],
    ['with a keyring state it does not know', 'later', null],
  ] as const)('signed in %s', (_name, keyring, shown) => {
    nativeSide();
    // The native English text is not what the card shows: the page's own translation is.
    const card = showCard({ status: 'signedIn', user: ada, keyring, message: 'native text' } as AccountState);
    expect(card.querySelector('.account-card-notice')?.textContent ?? null).toBe(shown);
    expect(card.querySelector('.account-card-row-signed-in')).not.toBeNull();
  });

  it('a user with a picture gets it without a referrer and with an empty alternative text', () => {
    nativeSide();
    const card = showCard({ status: 'signedIn', user: { ...ada, image: 'https://img.test/ada.png' } });
    const img = card.querySelector('img')!;
    expect(classesOf(img)).toBe('account-card-avatar');
    expect(img.getAttribute('src')).toBe('https://img.test/ada.png');
    expect(img.getAttribute('alt')).toBe('');
    expect(img.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(card.querySelector('.account-card-avatar-fallback')).toBeNull();
  });

  it.each([
    ['  élodie', 'É'],
    ['e\u0301mile', 'É'],
    ['bob', 'B'],
    ['😀 smile', '😀'],
    ['   ', '?'],
    ['', '?'],
    [null, '?'],
  ])('the fallback avatar of %j shows %s', (name, initial) => {
    expect(avatarInitial(name)).toBe(initial);
  });

  it.each([
    ['with a user', { ...ada }, true],
    ['without a user', null, false],
  ])('offline pending verification %s', (_name, user, showsUser) => {
    nativeSide();
    const card = showCard({ status: 'offlinePendingVerification', user }, 'logout');
    const row = card.querySelector('.account-card-row')!;
    expect(classesOf(row)).toBe('account-card-row account-card-row-signed-in');
    const offline = row.querySelector('.account-card-offline')!;
    expect(offline.textContent).toContain(m.account_offline_pending());
    expect(offline.textContent?.includes('ada@mail.test')).toBe(showsUser);
    expect(offline.textContent?.includes('Ada')).toBe(showsUser);
    expect(buttonState(m.account_sign_out())).toEqual({ classes: 'control-panel-soft-btn', disabled: true });
    expect(card.querySelector('.account-card-split')).toBeNull();
  });

  it.each<[boolean, AccountBusy, boolean | null]>([
    [true, null, false],
    [true, 'login', true],
    [false, null, null],
  ])('error (recoverable %s, busy %s): the message as an alert; try again disabled %s', (recoverable, busy, disabled) => {
    nativeSide();
    const card = showCard({ status: 'error', message: 'Could not start sign-in.', recoverable }, busy);
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('Could not start sign-in.');
    expect(classesOf(alert)).toBe('account-card-copy account-card-error');
    const retry = within(card).queryByRole('button', { name: m.account_try_again() }) as HTMLButtonElement | null;
    if (disabled === null) {
      expect(retry).toBeNull();
    } else {
      expect(classesOf(retry!)).toBe('control-panel-soft-btn is-accent');
      expect(retry!.disabled).toBe(disabled);
    }
  });
});

describe('account card failure texts', () => {
  afterEach(() => setLocale('en'));

  it.each<[string, AccountState, () => string]>([
    ['network', { status: 'error', message: 'Sign-in failed: network error', recoverable: true, cause: { kind: 'network' } }, () => m.account_sign_in_failed_network()],
    ['http', { status: 'error', message: 'Sign-in failed: HTTP 500', recoverable: true, cause: { kind: 'http', status: 500 } }, () => m.account_sign_in_failed_http({ status: '500' })],
    ['invalidResponse', { status: 'error', message: 'Sign-in failed: invalid response', recoverable: true, cause: { kind: 'invalidResponse' } }, () => m.account_sign_in_failed_response()],
  ])('a %s failure reads as its translated line in every language', (_kind, state, line) => {
    nativeSide();
    for (const locale of ['en', 'de'] as const) {
      setLocale(locale);
      cleanup();
      showCard(state);
      expect(screen.getByRole('alert').textContent).toBe(line());
    }
    setLocale('de');
    expect(line()).not.toBe((state as { message: string }).message);
  });
});

describe('account card buttons', () => {
  it.each<[string, string, AccountState, string]>([
    ['sign in', 'start_account_login', { status: 'signedOut' }, m.account_sign_in()],
    ['try again while signing in', 'start_account_login', { status: 'signingIn', message: '' }, m.account_try_again()],
    ['cancel', 'cancel_account_login', { status: 'signingIn', message: '' }, m.account_cancel_sign_in()],
    ['try again after an error', 'start_account_login', { status: 'error', message: 'x', recoverable: true }, m.account_try_again()],
    ['sign out', 'sign_out_account', { status: 'signedIn', user: ada }, m.account_sign_out()],
    ['sign out offline', 'sign_out_account', { status: 'offlinePendingVerification', user: null }, m.account_sign_out()],
  ])('%s calls %s', async (_name, command, state, label) => {
    const ipc = nativeSide();
    showCard(state);
    fireEvent.click(button(label));
    await settle();
    expect(ipc.commandsCalled().filter((c) => c !== 'get_account_credits')[0]).toBe(command);
  });

  it('a sign-in that cannot start shows the error with try again', async () => {
    const ipc = nativeSide();
    ipc.handlers.start_account_login = () => Promise.reject('Could not start local sign-in listener on 127.0.0.1: busy');
    showCard({ status: 'signedOut' });
    fireEvent.click(button(m.account_sign_in()));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Could not start sign-in.');
    expect(button(m.account_try_again()).disabled).toBe(false);
  });
});

describe('account card: Treats', () => {
  const treats = () => document.querySelector('.account-treats-field');

  it('loading shows a muted ellipsis under the Treats label', async () => {
    nativeSide(() => new Promise(() => {}));
    showCard({ status: 'signedIn', user: ada });
    await settle();
    expect(document.querySelector('.account-card-split')).not.toBeNull();
    expect(treats()?.querySelector('.control-panel-label')?.textContent).toBe(m.account_treats_label());
    expect(treats()?.querySelector('.is-muted')?.textContent).toBe(m.account_treats_loading());
  });

  it('ready shows the balance in decimal', async () => {
    nativeSide({ uiVisible: true, balance: 1250 });
    showCard({ status: 'signedIn', user: ada });
    await settle();
    expect(treats()?.querySelector('.account-treats-value')?.textContent).toBe('1250');
  });

  it('hidden by the service: no divider and no field', async () => {
    nativeSide({ uiVisible: false });
    showCard({ status: 'signedIn', user: ada });
    await settle();
    expect(document.querySelector('.account-card-split')).toBeNull();
    expect(treats()).toBeNull();
  });

  it('an error shows the unavailable text, never the native one; Retry forces a fresh load', async () => {
    const ipc = nativeSide({ uiVisible: true, error: 'Could not load credits (HTTP 500).' });
    showCard({ status: 'signedIn', user: ada });
    await settle();
    const value = () => treats()?.querySelector('.account-treats-value, .account-treats-error')?.textContent;
    expect(value()).toBe(`${m.account_credits_unavailable()} ${m.account_credits_retry()}`);
    // It reads as an error, not as a balance.
    expect(classesOf(treats()!.querySelector('.account-treats-error')!)).toContain('control-panel-section-action-feedback--error');
    expect(treats()!.querySelector('.account-treats-value')).toBeNull();
    const retry = button(m.account_credits_retry());
    expect(classesOf(retry)).toBe('account-treats-retry');
    ipc.handlers.get_account_credits = () => ({ uiVisible: true, balance: 4 });
    fireEvent.click(retry);
    await settle();
    expect(ipc.calls.filter((c) => c.command === 'get_account_credits').map((c) => c.args.forceRefresh)).toEqual([false, true]);
    expect(value()).toBe('4');
  });

  it('signing out removes the Treats row with the signed-in card', async () => {
    nativeSide({ uiVisible: true, balance: 3 });
    showCard({ status: 'signedIn', user: ada });
    await settle();
    expect(treats()).not.toBeNull();
    act(() => replaceAccountState({ status: 'signedOut' }));
    expect(treats()).toBeNull();
    expect(document.querySelector('.account-card-split')).toBeNull();
    expect(getQueryClient().getQueryData(creditsQueryKey('u1'))).toEqual({ uiVisible: true, balance: 3 });
  });
});

describe('general tab', () => {
  it('shows its sections in order, the account first', () => {
    nativeSide();
    render(
      <AccountCreditsProvider>
        <GeneralTab prefs={preferences()} update={() => {}} />
      </AccountCreditsProvider>,
    );
    expect(screen.getAllByRole('heading').map((h) => h.textContent)).toEqual([
      m.settings_section_account(),
      m.settings_section_preferences(),
      m.settings_section_search(),
      m.settings_section_shortcuts(),
      m.updates_title(),
      m.settings_contact_title(),
    ]);
    expect(screen.getByLabelText(m.app_language())).toBeTruthy();
  });
});
