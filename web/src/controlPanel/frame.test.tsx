import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { usePreferencesStore } from '../stores/preferences';
import { useStartupSnapshot } from '../stores/startupSnapshot';
import { useStartupState } from '../stores/startupState';
import { flushPromises, installFakeIpc } from '../testing/fakeIpc';
import { preferences } from '../testing/fixtures';
import { resetStores } from '../testing/resetStores';
import { ControlPanelFrame } from './ControlPanelFrame';
import { ControlPanelGate, isPanelOpen } from './ControlPanelGate';
import type { TabProps } from './tabProps';

// A general tab that makes two updates in one event handler.
vi.mock('./slots', async (importOriginal) => {
  const original = await importOriginal<typeof import('./slots')>();
  return {
    ...original,
    // The pets and actions tabs read the pets model, which the open panel provides.
    PetsTab: () => <div data-testid="tab-pets" />,
    ActionsTab: () => <div data-testid="tab-actions" />,
    GeneralTab: ({ update }: TabProps) => (
      <button
        type="button"
        data-testid="two-updates"
        onClick={() => {
          update({ scale: 1.2 });
          update({ petVisible: false });
        }}
      />
    ),
  };
});

beforeEach(() => {
  resetStores();
  window.location.hash = '#/pets';
});
afterEach(() => cleanup());

function shell() {
  return installFakeIpc({
    load_default_package: () => ({ petId: 'p1', selectionRevision: 1 }),
    read_pet_runtime_config: () => ({ petId: 'p1' }),
    patch_preferences: () => null,
    get_preferences: () => preferences(),
    client_pet_trace_log: () => null,
  });
}

async function setHash(hash: string) {
  await act(async () => {
    window.location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
}

describe('ControlPanelFrame', () => {
  it('unmanaged, it checks the package exactly once when mounted', async () => {
    const ipc = shell();
    render(<ControlPanelFrame />);
    await act(flushPromises);
    expect(ipc.commandsCalled().filter((c) => c === 'load_default_package')).toHaveLength(1);
    expect(ipc.commandsCalled()).toContain('read_pet_runtime_config');
  });

  it('managed by start-up, it makes no package call of its own', async () => {
    const ipc = shell();
    useStartupState.setState({ managed: true });
    render(<ControlPanelFrame />);
    await act(flushPromises);
    expect(ipc.commandsCalled()).not.toContain('load_default_package');
  });

  it('two updates in one handler save a value that holds both changes', async () => {
    const ipc = shell();
    useStartupState.setState({ managed: true });
    render(<ControlPanelFrame />);
    await setHash('#/general');
    fireEvent.click(screen.getByTestId('two-updates'));
    await act(flushPromises);
    const patches = ipc.calls.filter((c) => c.command === 'patch_preferences').map((c) => c.args.patch);
    expect(patches[patches.length - 1]).toEqual({ petVisible: false });
    expect(usePreferencesStore.getState().prefs).toMatchObject({ scale: 1.2, petVisible: false });
  });

  it('selects the tab of the hash and mounts the actions and pets tabs hidden under every tab', async () => {
    render(<ControlPanelFrame />);
    await setHash('#/care?x=1');
    const frame = screen.getByTestId('control-panel-frame');
    expect(frame.getAttribute('data-tab')).toBe('care');
    expect(screen.getByTestId('tab-care')).toBeTruthy();
    const panels = [...frame.querySelectorAll('.control-panel-tab-panel')] as HTMLElement[];
    expect(panels.map((panel) => panel.hidden)).toEqual([true, true]);
    expect(screen.getByRole('tab', { selected: true }).getAttribute('data-value')).toBe('care');
    await setHash('#');
    expect(frame.getAttribute('data-tab')).toBe('pets');
    expect(frame.querySelector('main')?.className).toBe('control-panel-scroll control-panel-scroll--pets');
  });

  it('a click on actions under a clip hash sets "#/actions"; a click on the current tab changes nothing', async () => {
    render(<ControlPanelFrame />);
    await setHash('#/actions?clip=wave&t=1');
    fireEvent.click(screen.getByRole('tab', { selected: true }));
    expect(window.location.hash).toBe('#/actions');
    await setHash('#/tasks');
    const before = window.location.hash;
    fireEvent.click(screen.getByRole('tab', { selected: true }));
    expect(window.location.hash).toBe(before);
  });

  it('tab clicks switch in place: the history gains no entry however often the tab changes', async () => {
    render(<ControlPanelFrame />);
    await setHash('#/pets');
    const entries = window.history.length;
    for (let i = 0; i < 12; i++) {
      fireEvent.click(screen.getAllByRole('tab')[i % 5]);
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    }
    expect(screen.getByRole('tab', { selected: true })).toBe(screen.getAllByRole('tab')[11 % 5]);
    expect(window.history.length).toBe(entries);
  });

  it('shows the text heading for the rest of its life when the logo fails to load', async () => {
    render(<ControlPanelFrame />);
    const logo = document.querySelector('.control-panel-brand-logo')!;
    fireEvent.error(logo);
    expect(document.querySelector('h1.control-panel-brand-fallback')?.getAttribute('data-zonel-drag-region')).toBe('true');
    expect(document.querySelector('.control-panel-brand-logo')).toBeNull();
  });
});

describe('ControlPanelGate', () => {
  it.each([
    [{ bootReady: false, prefsLoading: false, managed: false, status: 'loading' }, false],
    [{ bootReady: true, prefsLoading: true, managed: false, status: 'loading' }, false],
    [{ bootReady: true, prefsLoading: false, managed: false, status: 'loading' }, true],
    [{ bootReady: true, prefsLoading: false, managed: true, status: 'loading' }, false],
    [{ bootReady: true, prefsLoading: false, managed: true, status: 'ready' }, true],
    [{ bootReady: true, prefsLoading: false, managed: true, status: 'degraded' }, true],
  ] as const)('%j is open: %s', (input, open) => {
    expect(isPanelOpen(input)).toBe(open);
  });

  it('shows the splash, then the frame, and marks the body', async () => {
    render(<ControlPanelGate />);
    expect(screen.getByTestId('control-panel-splash').getAttribute('aria-busy')).toBe('true');
    expect(document.body.getAttribute('data-route')).toBe('splash');
    await act(async () => {
      useStartupSnapshot.setState({ bootReady: true });
      usePreferencesStore.setState({ loading: false });
    });
    expect(screen.getByTestId('control-panel-frame')).toBeTruthy();
    expect(document.body.getAttribute('data-route')).toBe('control-panel');
    cleanup();
    expect(document.body.hasAttribute('data-route')).toBe(false);
  });
});
