import { describe, expect, it } from 'vitest';
import { __testing as pageFlags } from '../app/pageFlags';
import { REFRESH_STAMP_KEY, isDataRefreshDue, stampDataRefresh } from './refreshStamp';
import { failureText, serviceErrorText } from './serviceErrorText';

const HOUR = 3_600_000;

describe('data refresh stamp', () => {
  it.each([
    ['no stamp', null, true],
    ['23 hours ago', String(1_000_000_000 - 23 * HOUR), false],
    ['24 hours ago', String(1_000_000_000 - 24 * HOUR), true],
    ['leading digits only', `${1_000_000_000 - HOUR}ms`, false],
    ['no leading digits', 'yesterday', true],
  ])('%s: due %s', (_name, stored, due) => {
    if (stored !== null) window.localStorage.setItem(REFRESH_STAMP_KEY, stored);
    expect(isDataRefreshDue(1_000_000_000)).toBe(due);
  });

  it('writes the time as a decimal integer text', () => {
    stampDataRefresh(1234.9);
    expect(window.localStorage.getItem(REFRESH_STAMP_KEY)).toBe('1234');
  });
});

describe('serviceErrorText', () => {
  const fallback = 'Could not load extended actions from the server.';
  it.each([
    [{ kind: 'notSignedIn' }, 'Sign in to teach this action. If this is a catalog pet, sign in and use Refresh on Pets first so Teach can install from the catalog without cloud generation.'],
    [{ kind: 'accountChanged' }, 'Account changed. Refresh to load your pets.'],
    [{ kind: 'network' }, 'Network error. Check your connection and try again.'],
    [{ kind: 'invalidResponse', detail: 'Admin sign-in required.' }, 'Admin sign-in required.'],
    [{ kind: 'invalidResponse', detail: 'No original MP4 to key.' }, 'No original MP4 to key.'],
    [{ kind: 'invalidResponse', detail: 'other' }, `${fallback} (unexpected server response)`],
    [{ kind: 'adoptedCatalogPet' }, 'This adopted catalog pet uses saved MP4 URLs only. Refresh Pets while online, then try Teach again.'],
    [{ kind: 'blocked' }, 'Update the app to load extended actions from the server.'],
    [{ kind: 'paymentRequired' }, 'Complete payment on the web to generate actions.'],
    [{ kind: 'http', status: 402 }, 'Complete payment on the web to generate actions.'],
    [{ kind: 'http', status: 401 }, 'Your session expired. Sign in again, then retry Teach.'],
    [{ kind: 'http', status: 404 }, `${fallback} (HTTP 404)`],
    [{ kind: 'http', status: 503 }, `${fallback} (HTTP 503)`],
    [new Error('boom'), 'boom'],
    [new Error(''), fallback],
    ['plain text', 'plain text'],
    ['', fallback],
    [null, fallback],
    [42, fallback],
  ])('%j', (error, text) => {
    expect(serviceErrorText(error, fallback)).toBe(text);
  });

  it('names the development variable for a missing endpoint only in a developer build', () => {
    pageFlags.setDeveloperBuild(true);
    try {
      expect(serviceErrorText({ kind: 'http', status: 404 }, fallback)).toBe(
        `${fallback} (HTTP 404). Deploy the latest web worker or point debug builds at local web via QUILLOW_WEB_ORIGIN.`,
      );
    } finally {
      pageFlags.setDeveloperBuild(null);
    }
  });
});

describe('failureText', () => {
  it.each([
    ['text', 'text'],
    [new Error('boom'), 'Error: boom'],
    [{ kind: 'network' }, '{"kind":"network"}'],
    [7, '7'],
  ])('%j gives %j', (value, text) => {
    expect(failureText(value)).toBe(text);
  });
});
