import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, installFakeIpc, type FakeIpc } from '../testing/fakeIpc';
import { resetStores } from '../testing/resetStores';
import { handleNavigationRequest, hashForNavigationRequest, startControlPanelNavigation } from './navigation';

beforeEach(() => {
  resetStores();
});

describe('hashForNavigationRequest', () => {
  it.each([
    [{ sequence: 1 }, undefined],
    [{ sequence: 1, tab: 'care' }, '#/care'],
    [{ sequence: 1, tab: 'pets' }, '#/pets'],
    [{ sequence: 1, tab: 'general' }, '#/general'],
    [{ sequence: 1, tab: 'actions', clipKey: 'two words', clipNonce: 7 }, '#/actions?clip=two%20words&t=7'],
    [{ sequence: 1, tab: 'actions', clipKey: 'wave' }, '#/actions'],
    [{ sequence: 1, tab: 'actions', clipKey: '', clipNonce: 3 }, '#/actions'],
    [{ sequence: 1, tab: 'care', clipKey: 'wave', clipNonce: 3 }, '#/care'],
    // The developer tab is not a panel tab: its request is dropped instead of showing the pet view.
    [{ sequence: 1, tab: 'developer' }, undefined],
    [{ sequence: 1, tab: 'settings' }, undefined],
  ])('%j gives %j', (request, hash) => {
    expect(hashForNavigationRequest(request)).toBe(hash);
  });
});

function acknowledged(ipc: FakeIpc): unknown[] {
  return ipc.calls.filter((c) => c.command === 'acknowledge_control_panel_navigation').map((c) => c.args.sequence);
}

describe('handleNavigationRequest', () => {
  it('applies and acknowledges a request once; the same request again is dropped', async () => {
    const ipc = installFakeIpc({ acknowledge_control_panel_navigation: () => null });
    await handleNavigationRequest({ sequence: 2, tab: 'care' });
    expect(window.location.hash).toBe('#/care');
    await handleNavigationRequest({ sequence: 2, tab: 'care' });
    expect(acknowledged(ipc)).toEqual([2]);
  });

  it('moves between tabs in place: no history entry per request, a hashchange for each', async () => {
    installFakeIpc({ acknowledge_control_panel_navigation: () => null });
    window.location.hash = '#/pets';
    await new Promise((resolve) => setTimeout(resolve, 0));
    const entries = window.history.length;
    let changes = 0;
    const onChange = () => changes++;
    window.addEventListener('hashchange', onChange);
    const tabs = ['care', 'tasks', 'general', 'actions', 'pets'];
    for (let i = 0; i < 20; i++) await handleNavigationRequest({ sequence: i + 1, tab: tabs[i % tabs.length] });
    await new Promise((resolve) => setTimeout(resolve, 0));
    window.removeEventListener('hashchange', onChange);
    expect(window.location.hash).toBe('#/pets');
    expect(window.history.length).toBe(entries);
    expect(changes).toBe(20);
  });

  it('drops an older request that arrives after a newer one was acknowledged', async () => {
    const ipc = installFakeIpc({ acknowledge_control_panel_navigation: () => null });
    await handleNavigationRequest({ sequence: 5, tab: 'tasks' });
    await handleNavigationRequest({ sequence: 3, tab: 'care' });
    expect(window.location.hash).toBe('#/tasks');
    expect(acknowledged(ipc)).toEqual([5]);
  });

  it('acknowledges a request whose hash is already the current one', async () => {
    window.location.hash = '#/general';
    const ipc = installFakeIpc({ acknowledge_control_panel_navigation: () => null });
    await handleNavigationRequest({ sequence: 1, tab: 'general' });
    expect(acknowledged(ipc)).toEqual([1]);
    expect(window.location.hash).toBe('#/general');
  });

  it('drops a developer-tab request without acknowledging it and keeps the control panel', async () => {
    window.location.hash = '#/pets';
    const ipc = installFakeIpc({ acknowledge_control_panel_navigation: () => null });
    await handleNavigationRequest({ sequence: 1, tab: 'developer' });
    expect(window.location.hash).toBe('#/pets');
    expect(acknowledged(ipc)).toEqual([]);
  });

  it('applies a request that arrives both as an event and as the pending one once', async () => {
    const ipc = installFakeIpc({ acknowledge_control_panel_navigation: () => null });
    await Promise.all([
      handleNavigationRequest({ sequence: 4, tab: 'actions', clipKey: 'wave', clipNonce: 1 }),
      handleNavigationRequest({ sequence: 4, tab: 'actions', clipKey: 'wave', clipNonce: 1 }),
    ]);
    expect(acknowledged(ipc)).toEqual([4]);
    expect(window.location.hash).toBe('#/actions?clip=wave&t=1');
  });

  // The panel's page lives as long as the program: a request handled must leave nothing behind.
  it('keeps no request once handled: none goes into a set or a map', async () => {
    const ipc = installFakeIpc({ acknowledge_control_panel_navigation: () => null });
    const sequences = Array.from({ length: 40 }, (_, i) => 1_000_001 + i);
    const added = vi.spyOn(Set.prototype, 'add');
    const set = vi.spyOn(Map.prototype, 'set');
    try {
      const tabs = ['care', 'tasks', 'general', 'actions', 'pets'];
      for (const [i, sequence] of sequences.entries()) await handleNavigationRequest({ sequence, tab: tabs[i % tabs.length] });
      const kept = [...added.mock.calls, ...set.mock.calls].map(([value]) => value).filter((v) => sequences.includes(v as number));
      expect(kept).toEqual([]);
    } finally {
      added.mockRestore();
      set.mockRestore();
    }
    expect(acknowledged(ipc)).toEqual(sequences);
  });
});

describe('startControlPanelNavigation', () => {
  it('does nothing outside the shell', async () => {
    const stop = await startControlPanelNavigation();
    expect(typeof stop).toBe('function');
  });

  it('listens first, then applies the pending request, once per window', async () => {
    const order: string[] = [];
    const ipc: FakeIpc = installFakeIpc({
      get_pending_control_panel_navigation: () => {
        order.push(`pending read with ${ipc.listenerCount('control-panel-navigation')} listener`);
        return { sequence: 1, tab: 'tasks' };
      },
      acknowledge_control_panel_navigation: () => null,
    });
    const stop = await startControlPanelNavigation();
    expect(order).toEqual(['pending read with 1 listener']);
    expect(window.location.hash).toBe('#/tasks');
    const again = await startControlPanelNavigation();
    again();
    expect(ipc.listenerCount('control-panel-navigation')).toBe(1);
    ipc.emit('control-panel-navigation', { sequence: 2, tab: 'care' });
    await flushPromises();
    expect(window.location.hash).toBe('#/care');
    expect(acknowledged(ipc)).toEqual([1, 2]);
    stop();
    expect(ipc.listenerCount('control-panel-navigation')).toBe(0);
  });
});
