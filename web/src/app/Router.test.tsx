import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { queuedHookUpdates } from '../testing/queuedUpdates';
import { Router } from './Router';

vi.mock('../controlPanel/ControlPanelGate', () => ({ ControlPanelGate: () => <p>control panel</p> }));
vi.mock('../views/RoutePlaceholder', () => ({ RoutePlaceholder: ({ route }: { route: string }) => <p>{route}</p> }));

function goTo(hash: string) {
  act(() => {
    window.location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
}

describe('Router', () => {
  afterEach(cleanup);

  it('follows the hash to another view', () => {
    window.location.hash = '#/pets';
    render(<Router />);
    expect(screen.getByText('control panel')).toBeTruthy();
    goTo('#/search');
    expect(screen.getByText('search')).toBeTruthy();
    goTo('#/care');
    expect(screen.getByText('control panel')).toBeTruthy();
  });

  it('keeps nothing for hash changes that stay on its view', () => {
    window.location.hash = '#/pets';
    const { container } = render(<Router />);
    const tabs = ['#/actions', '#/care', '#/tasks', '#/general', '#/pets'];
    for (let visit = 0; visit < 50; visit += 1) goTo(tabs[visit % tabs.length]);
    expect(screen.getByText('control panel')).toBeTruthy();
    expect(queuedHookUpdates(container)).toBe(0);
  });
});
