import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { __testing as pageFlags } from '../app/pageFlags';
import * as m from '../i18n/messages';
import { browserUpdateState } from '../native/fallback';
import type { AppUpdateState } from '../native/types';
import {
  checkUpdate,
  headerUpdateVisible,
  isRetry,
  runUpdate,
  setUpdateState,
  startUpdateStateListener,
  useUpdateState,
} from '../stores/updateState';
import { installFakeIpc } from '../testing/fakeIpc';
import { resetStores } from '../testing/resetStores';
import { settle } from '../testing/settle';
import {
  DEV_CONFIG_HINT,
  DEV_UNREACHABLE_HINT,
  SIMULATION_BANNER,
  SIMULATION_COMPLETE,
  devUnreachableHint,
  updateErrorText,
} from './devHints';
import { ForcedUpdateOverlay } from './ForcedUpdateOverlay';
import { HeaderUpdateButton } from './HeaderUpdateButton';
import { UpdatesSection } from './UpdatesSection';

beforeEach(() => resetStores());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function state(patch: Partial<AppUpdateState> = {}): AppUpdateState {
  return { ...browserUpdateState('idle'), currentVersion: '2.4.6', ...patch };
}

describe('update store', () => {
  it('shows the header button only when an update can be run', () => {
    const cases: [Partial<AppUpdateState>, boolean][] = [
      [{ status: 'available', version: '2.5.0' }, true],
      [{ status: 'available', version: '2.5.0', updateRequired: true }, false],
      [{ status: 'error', version: '2.5.0', error: 'x' }, true],
      [{ status: 'error', error: 'x' }, false],
      [{ status: 'downloading', version: '2.5.0' }, true],
      [{ status: 'downloading', version: '  ' }, false],
      [{ status: 'upToDate' }, false],
      [{ status: 'idle' }, false],
    ];
    for (const [patch, visible] of cases) expect(headerUpdateVisible(state(patch)), JSON.stringify(patch)).toBe(visible);
    expect(headerUpdateVisible(null)).toBe(false);
    expect(isRetry(state({ status: 'error', version: '2.5.0' }))).toBe(true);
  });

  it('keeps a newer event over a late answer, and falls back to the current state on failure', async () => {
    let answer!: (s: AppUpdateState) => void;
    installFakeIpc({
      check_app_update: () => new Promise<AppUpdateState>((resolve) => (answer = resolve)),
      run_app_update: () => {
        throw 'An update operation is already in progress.';
      },
      get_app_update_state: () => state({ status: 'downloading', version: '2.5.0' }),
    });
    const pending = checkUpdate();
    setUpdateState(state({ status: 'available', version: '2.5.0' }));
    answer(state({ status: 'checking' }));
    await pending;
    expect(useUpdateState.getState().state?.status).toBe('available');

    const ran = await runUpdate();
    expect(ran?.status).toBe('downloading');
    expect(useUpdateState.getState().state?.status).toBe('downloading');
  });

  it('stores the initial read only when no event came first', async () => {
    let answer!: (s: AppUpdateState) => void;
    const ipc = installFakeIpc({ get_app_update_state: () => new Promise((resolve) => (answer = resolve)) });
    const stop = startUpdateStateListener({ initialLoad: true });
    await settle();
    ipc.emit('app-update-state', state({ status: 'available', version: '2.5.0' }));
    answer(state({ status: 'idle' }));
    await settle();
    expect(useUpdateState.getState().state?.status).toBe('available');
    stop();
  });

  it('maps failures to the person’s text', () => {
    pageFlags.setDeveloperBuild(true);
    expect(updateErrorText('  ')).toBe(m.updates_check_failed_generic());
    expect(updateErrorText('DEV_UPDATE_WEB_UNREACHABLE')).toBe(DEV_UNREACHABLE_HINT);
    expect(updateErrorText('Check updates request failed (HTTP 502 Bad Gateway).')).toBe(DEV_UNREACHABLE_HINT);
    expect(updateErrorText('DEV_UPDATE_CONFIG_INVALID: no version')).toBe(`${DEV_CONFIG_HINT} no version`);
    // The server is named where the check looked for it.
    const elsewhere = updateErrorText('DEV_UPDATE_WEB_UNREACHABLE: http://127.0.0.1:41234');
    expect(elsewhere).toBe(devUnreachableHint('http://127.0.0.1:41234'));
    expect(elsewhere).toContain('Start it on http://127.0.0.1:41234,');
    expect(elsewhere).not.toContain('3003');
    expect(updateErrorText('DEV_UPDATE_WEB_UNREACHABLE: ')).toBe(DEV_UNREACHABLE_HINT);
    expect(updateErrorText('Could not fetch the update manifest: HTTP 404 Not Found')).toBe(
      'Could not fetch the update manifest: HTTP 404 Not Found',
    );
  });

  it('a release build shows no development hint', () => {
    pageFlags.setDeveloperBuild(false);
    expect(updateErrorText('DEV_UPDATE_WEB_UNREACHABLE')).toBe(m.updates_check_failed_generic());
    expect(updateErrorText('DEV_UPDATE_WEB_UNREACHABLE: http://127.0.0.1:41234')).toBe(m.updates_check_failed_generic());
    expect(updateErrorText('DEV_UPDATE_CONFIG_INVALID: no version')).toBe(m.updates_check_failed_generic());
    expect(updateErrorText('Check updates request failed (HTTP 502 Bad Gateway).')).toBe(
      'Check updates request failed (HTTP 502 Bad Gateway).',
    );
  });
});

describe('update views', () => {
  it('header button runs the update and shows progress and retry', async () => {
    const ipc = installFakeIpc({ run_app_update: () => state({ status: 'downloading', version: '2.5.0' }) });
    setUpdateState(state({ status: 'available', version: '2.5.0' }));
    render(<HeaderUpdateButton />);
    const button = screen.getByRole('button', { name: m.updates_upgrade() });
    expect(button.getAttribute('title')).toBe(m.updates_upgrade_tooltip({ version: '2.5.0' }));
    fireEvent.click(button);
    await settle();
    expect(ipc.commandsCalled()).toContain('run_app_update');
    expect(screen.getByRole('button', { name: m.updates_upgrading() }).hasAttribute('disabled')).toBe(true);

    act(() => setUpdateState(state({ status: 'error', version: '2.5.0', error: 'Download request failed with status: 404 Not Found' })));
    expect(screen.getByRole('button', { name: m.updates_retry_upgrade() })).toBeTruthy();
    expect(screen.getByText('Download request failed with status: 404 Not Found')).toBeTruthy();
  });

  it('the header says what a finished rehearsal would have done, and only then', () => {
    const done = { status: 'upToDate', devSimulation: true, devSimulationComplete: true, releaseNotes: SIMULATION_COMPLETE } as const;
    const cases: [Partial<AppUpdateState>, string | null][] = [
      [done, SIMULATION_COMPLETE],
      [{ ...done, devSimulationComplete: false }, null],
      [{ ...done, releaseNotes: '  ' }, null],
      // The forced view shows its own completion note.
      [{ ...done, updateRequired: true }, null],
    ];
    for (const [patch, text] of cases) {
      setUpdateState(state(patch));
      const { container, unmount } = render(<HeaderUpdateButton />);
      const note = container.querySelector('.control-panel-header-updates output');
      expect(note?.textContent ?? null, JSON.stringify(patch)).toBe(text);
      expect(container.querySelector('.control-panel-header-update-btn'), JSON.stringify(patch)).toBeNull();
      unmount();
    }
  });

  it('updates section checks and shows the up-to-date note for three seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    installFakeIpc({ check_app_update: () => state({ status: 'upToDate' }) });
    setUpdateState(state());
    render(<UpdatesSection />);
    expect(screen.getByText('2.4.6')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: m.updates_check() }));
    await settle();
    expect(screen.getByText(`2.4.6 (${m.settings_pets_refresh_up_to_date()})`)).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(3100);
    });
    expect(screen.getByText('2.4.6')).toBeTruthy();

    pageFlags.setDeveloperBuild(true);
    act(() => setUpdateState(state({ status: 'error', error: 'DEV_UPDATE_WEB_UNREACHABLE' })));
    expect(screen.getByText(DEV_UNREACHABLE_HINT)).toBeTruthy();
    act(() => setUpdateState(state({ status: 'available', version: '2.5.0' })));
    expect(screen.getByText(`2.4.6 (${m.updates_available({ version: '2.5.0' })})`)).toBeTruthy();
  });

  it('forced-update overlay covers the panel, swallows Escape and quits', () => {
    const ipc = installFakeIpc({ exit_app_for_update: () => null, run_app_update: () => state() });
    setUpdateState(state({ status: 'error', updateRequired: true, version: '2.5.0', error: 'No network.' }));
    render(<ForcedUpdateOverlay />);
    const dialog = screen.getByRole('dialog', { name: m.forced_update_title() });
    expect(dialog.className).toContain('control-panel-forced-update-overlay');
    expect(screen.getByText('No network.')).toBeTruthy();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    window.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: m.updates_retry_upgrade() }));
    fireEvent.click(screen.getByRole('button', { name: m.forced_update_exit_app() }));
    expect(ipc.commandsCalled()).toEqual(['run_app_update', 'exit_app_for_update']);
  });

  it('a simulated forced update shows its banner and can be closed', () => {
    const ipc = installFakeIpc({ dismiss_dev_update_simulation: () => state() });
    setUpdateState(state({ status: 'available', updateRequired: true, version: '2.5.0', devSimulation: true }));
    render(<ForcedUpdateOverlay />);
    expect(screen.getByText(SIMULATION_BANNER)).toBeTruthy();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    window.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Close simulation' }));
    expect(ipc.commandsCalled()).toEqual(['dismiss_dev_update_simulation']);
  });

  it.each([
    ['the offered release', { version: '2.5.1', minimumSupportedVersion: '2.5.0' }, '2.5.1'],
    ['the minimum when no release is offered', { version: null, minimumSupportedVersion: '2.5.0' }, '2.5.0'],
  ])('forced-update overlay names %s as the required version', (_name, fields, shown) => {
    setUpdateState(state({ status: 'error', updateRequired: true, error: 'Too old.', ...fields }));
    render(<ForcedUpdateOverlay />);
    const label = screen.getByText(m.forced_update_target_version());
    expect(label.nextElementSibling?.textContent).toBe(shown);
  });

  it('shows nothing while the running version is supported', () => {
    setUpdateState(state({ status: 'available', version: '2.5.0' }));
    const { container } = render(<ForcedUpdateOverlay />);
    expect(container.innerHTML).toBe('');
  });
});
