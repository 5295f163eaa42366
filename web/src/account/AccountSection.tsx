// The account card of the general tab: sign in and out, who is signed in, the Treats balance.
import * as m from '../i18n/messages';
import { Card, Field, Section } from '../kit';
import type { AccountState, SessionUser } from '../native/types';
import { useAccountStore } from '../stores/account';
import './account.css';
import { useAccountCreditsContext } from './credits';

/** The line of a failed state: the translated kind of a refused sign-in, else the state's own text. */
export function accountErrorText(state: Extract<AccountState, { status: 'error' }>): string {
  switch (state.cause?.kind) {
    case 'network':
      return m.account_sign_in_failed_network();
    case 'http':
      return m.account_sign_in_failed_http({ status: String(state.cause.status ?? '') });
    case 'invalidResponse':
      return m.account_sign_in_failed_response();
    default:
      return state.message ?? '';
  }
}

/** The first character of the trimmed name in upper case, "?" for a blank name. */
export function avatarInitial(name: string | null | undefined): string {
  const first = Array.from((name ?? '').trim().normalize('NFC'))[0];
  return first ? first.toUpperCase() : '?';
}

function Avatar({ user }: { user: SessionUser }) {
  if (user.image) {
    return <img className="account-card-avatar" src={user.image} alt="" referrerPolicy="no-referrer" draggable={false} />;
  }
  return (
    <div className="account-card-avatar account-card-avatar-fallback" aria-hidden="true">
      {avatarInitial(user.name)}
    </div>
  );
}

function Identity({ user }: { user: SessionUser }) {
  return (
    <div className="account-card-identity">
      <div className="account-card-name">
        <strong>{user.name ?? ''}</strong>
        {user.role === 'admin' ? ' (Admin)' : null}
      </div>
      <div className="account-card-email">{user.email ?? ''}</div>
    </div>
  );
}

/** What the card says while the sign-in is not in the keyring; null once it is. */
function keyringNotice(keyring: 'saving' | 'notSaved' | null | undefined): string | null {
  if (keyring === 'saving') return m.account_keyring_saving();
  if (keyring === 'notSaved') return m.account_keyring_not_saved();
  return null;
}

/** A button that runs an account action; a failure is written to the console. */
function ActionButton({
  className,
  disabled = false,
  action,
  label,
}: {
  className: string;
  disabled?: boolean;
  action: () => Promise<void>;
  label: string;
}) {
  const onClick = () => {
    action().catch((error) => console.error('Account action failed', error));
  };
  return (
    <button type="button" className={className} disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );
}

function TreatsField() {
  const { view, retry } = useAccountCreditsContext();
  if (view.kind === 'hidden') return null;
  return (
    <>
      <div className="account-card-split" />
      <Field label={m.account_treats_label()} className="account-treats-field">
        {view.kind === 'loading' ? <span className="account-treats-value is-muted">{m.account_treats_loading()}</span> : null}
        {view.kind === 'error' ? (
          <span className="account-treats-error control-panel-section-action-feedback control-panel-section-action-feedback--error">
            {m.account_credits_unavailable()}{' '}
            <button type="button" className="account-treats-retry" onClick={retry}>
              {m.account_credits_retry()}
            </button>
          </span>
        ) : null}
        {view.kind === 'ready' ? (
          <span className="account-treats-value">{m.account_treats_balance({ count: String(view.balance) })}</span>
        ) : null}
      </Field>
    </>
  );
}

export function AccountCard() {
  const state = useAccountStore((store) => store.state);
  const busy = useAccountStore((store) => store.busy);
  const { startLogin, cancelLogin, signOut } = useAccountStore.getState();
  const loginButton = (className: string, label: string) => (
    <ActionButton className={className} disabled={busy === 'login'} action={startLogin} label={label} />
  );
  const signOutButton = (className: string) => (
    <ActionButton className={className} disabled={busy === 'logout'} action={signOut} label={m.account_sign_out()} />
  );

  let body;
  switch (state.status) {
    case 'signingIn':
      body = (
        <div className="control-panel-sign-in-flow">
          <p className="control-panel-sign-in-flow__copy">{m.account_signing_in()}</p>
          <div className="control-panel-sign-in-flow__actions">
            {loginButton('control-panel-adopt__button control-panel-sign-in-flow__primary', m.account_try_again())}
            <ActionButton
              className="control-panel-soft-btn control-panel-sign-in-flow__cancel"
              action={cancelLogin}
              label={m.account_cancel_sign_in()}
            />
          </div>
        </div>
      );
      break;
    case 'signedIn':
      body = (
        <>
          <div className="account-card-row account-card-row-signed-in">
            <Avatar user={state.user} />
            <Identity user={state.user} />
            {signOutButton('control-panel-soft-btn account-card-sign-out')}
          </div>
          {keyringNotice(state.keyring) ? (
            <p className="account-card-copy account-card-notice" role="status">
              {keyringNotice(state.keyring)}
            </p>
          ) : null}
          <TreatsField />
        </>
      );
      break;
    case 'offlinePendingVerification':
      body = (
        <div className="account-card-row account-card-row-signed-in">
          <div className="account-card-offline">
            <p className="account-card-copy">{m.account_offline_pending()}</p>
            {state.user ? <Identity user={state.user} /> : null}
          </div>
          {signOutButton('control-panel-soft-btn')}
        </div>
      );
      break;
    case 'error':
      body = (
        <div className="account-card-row">
          <p className="account-card-copy account-card-error" role="alert">
            {accountErrorText(state)}
          </p>
          {state.recoverable === true ? loginButton('control-panel-soft-btn is-accent', m.account_try_again()) : null}
        </div>
      );
      break;
    default:
      body = (
        <div className="account-card-row">
          <p className="account-card-copy">{m.account_signed_out_hint()}</p>
          {loginButton('control-panel-soft-btn is-accent', m.account_sign_in())}
        </div>
      );
  }

  return (
    <Card className="account-card">
      <div className="account-card-body" data-testid="account-card" data-status={state.status}>
        {body}
      </div>
    </Card>
  );
}

/** The "Account" section of the general tab. */
export function AccountSection() {
  return (
    <Section title={m.settings_section_account()}>
      <AccountCard />
    </Section>
  );
}
