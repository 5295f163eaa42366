import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeIpc } from '../testing/fakeIpc';
import { settle } from '../testing/settle';
import { PinnedScreenshotView } from './PinnedScreenshotView';

const A = 'data:image/png;base64,AAAA';
const B = 'data:image/png;base64,BBBB';

afterEach(() => cleanup());

describe('pinned screenshot view', () => {
  it('shows the pinned image on mount, replaces it on each pin, and closes through the native side', async () => {
    const ipc = installFakeIpc(
      { get_screenshot_payload: () => ({ imageDataUrl: A, scaleFactor: 1 }), close_pinned_screenshot: () => null },
      'screenshot-pin',
    );
    render(<PinnedScreenshotView />);
    await settle();
    expect(screen.getByAltText('Pinned screenshot').getAttribute('src')).toBe(A);
    expect(screen.getByRole('main').getAttribute('data-zonel-drag-region')).toBe('true');

    act(() => ipc.emit('screenshot-pin-payload', { imageDataUrl: B, scaleFactor: 2 }));
    expect(screen.getByAltText('Pinned screenshot').getAttribute('src')).toBe(B);

    fireEvent.click(screen.getByRole('button', { name: 'Close pinned screenshot' }));
    await settle();
    expect(ipc.commandsCalled()).toContain('close_pinned_screenshot');
    // The last image stays until the next pin replaces it.
    expect(screen.getByAltText('Pinned screenshot').getAttribute('src')).toBe(B);
  });

  it('shows no image while nothing is pinned and ignores a failing lookup', async () => {
    installFakeIpc({ get_screenshot_payload: () => Promise.reject('boom') }, 'screenshot-pin');
    render(<PinnedScreenshotView />);
    await settle();
    expect(screen.queryByAltText('Pinned screenshot')).toBeNull();
    expect(screen.getByText('Pinned')).toBeTruthy();
  });
});
