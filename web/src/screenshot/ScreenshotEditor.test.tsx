import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeIpc, type FakeIpc, type Handler } from '../testing/fakeIpc';
import { settle } from '../testing/settle';
import { ScreenshotEditor } from './ScreenshotEditor';

// The capture is 200 × 100 image pixels shown in a 100 × 50 CSS box: scale factor 2.
const CAPTURE = { imageDataUrl: 'data:image/png;base64,CAPTURE', scaleFactor: 2 };
const EXPORTED = 'data:image/png;base64,EXPORTED';
const FILE_NAME = /^Quillow-screenshot-\d{8}-\d{6}\.png$/;

/** Loads any data URL as a 200 × 100 image; one holding "BROKEN" fails. */
class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 200;
  naturalHeight = 100;
  private url = '';
  set src(value: string) {
    this.url = value;
    setTimeout(() => (value.includes('BROKEN') ? this.onerror?.() : this.onload?.()), 0);
  }
  get src() {
    return this.url;
  }
}

type Op = [string, ...unknown[]];
let ops: Op[];

beforeEach(() => {
  ops = [];
  vi.stubGlobal('Image', FakeImage);
  // jsdom has no 2D canvas: a context that records what is drawn, with the line width at each stroke.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    // The proxy's handlers have a `this` of their own.
    // eslint-disable-next-line @typescript-eslint/no-this-alias
    const canvas = this;
    const state: Record<string, unknown> = {};
    return new Proxy(state, {
      get(target, key: string) {
        if (key === 'canvas') return canvas;
        if (key in target) return target[key];
        return (...args: unknown[]) => {
          ops.push([key, ...args, { lineWidth: target.lineWidth, canvas: [canvas.width, canvas.height] }]);
        };
      },
      set(target, key: string, value) {
        target[key] = value;
        return true;
      },
    }) as unknown as CanvasRenderingContext2D;
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue(EXPORTED);
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({
    left: 0,
    top: 0,
    width: 100,
    height: 50,
    right: 100,
    bottom: 50,
    x: 0,
    y: 0,
    toJSON: () => ({}),
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function rig(handlers: Record<string, Handler> = {}, payload: unknown = CAPTURE): FakeIpc {
  return installFakeIpc(
    {
      get_screenshot_payload: () => payload,
      screenshot_ready: () => null,
      finish_screenshot: () => null,
      ...handlers,
    },
    'screenshot',
  );
}

async function shown(ipc: FakeIpc) {
  render(<ScreenshotEditor />);
  await waitFor(() => expect(ipc.commandsCalled()).toContain('screenshot_ready'));
}

const canvas = () => document.querySelector('canvas')!;
const hint = () => document.querySelector('.screenshot-hint')!.textContent;
const finishes = (ipc: FakeIpc) => ipc.calls.filter((call) => call.command === 'finish_screenshot').map((call) => call.args.input);

/** A drag in CSS pixels of the 100 × 50 box. */
function dragCss(from: [number, number], to: [number, number]) {
  fireEvent.pointerDown(canvas(), { clientX: from[0], clientY: from[1], button: 0, pointerId: 1 });
  fireEvent.pointerMove(canvas(), { clientX: to[0], clientY: to[1], pointerId: 1 });
  fireEvent.pointerUp(canvas(), { clientX: to[0], clientY: to[1], pointerId: 1 });
}

describe('screenshot editor: capture and readiness', () => {
  it('draws the pending capture at its own size and signals ready once', async () => {
    const ipc = rig();
    await shown(ipc);
    expect([canvas().width, canvas().height]).toEqual([200, 100]);
    expect(ops.some(([op, image, x, y, w, h]) => op === 'drawImage' && image instanceof FakeImage && x === 0 && y === 0 && w === 200 && h === 100)).toBe(true);
    await act(() => new Promise((resolve) => setTimeout(resolve, 150)));
    expect(ipc.commandsCalled().filter((name) => name === 'screenshot_ready')).toHaveLength(1);
    expect(hint()).toBe('Drag to select a region, Esc to cancel');
    expect(document.querySelector('.screenshot-toolbar')).toBeNull();
  });

  it('a reloaded page without a pending capture waits for the event; each capture is shown once', async () => {
    const ipc = rig({}, null);
    render(<ScreenshotEditor />);
    await settle();
    expect(ipc.commandsCalled()).toEqual(['get_screenshot_payload']);
    act(() => ipc.emit('screenshot-payload', CAPTURE));
    await waitFor(() => expect(ipc.commandsCalled()).toContain('screenshot_ready'));
    act(() => ipc.emit('screenshot-payload', { ...CAPTURE }));
    await waitFor(() => expect(ipc.commandsCalled().filter((name) => name === 'screenshot_ready')).toHaveLength(2));
  });

  it('a capture that cannot be read ends the session with a bare cancel', async () => {
    const ipc = rig({}, { imageDataUrl: 'data:image/png;base64,BROKEN', scaleFactor: 1 });
    render(<ScreenshotEditor />);
    await waitFor(() => expect(finishes(ipc)).toEqual([{ action: 'cancel' }]));
    expect(ipc.commandsCalled()).not.toContain('screenshot_ready');
  });

  it('a failed ready shows how to get out, and Esc still cancels', async () => {
    const ipc = rig({ screenshot_ready: () => Promise.reject('no focus') });
    await shown(ipc);
    await waitFor(() => expect(hint()).toBe('Could not show screenshot window — press Esc and try again'));
    fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(finishes(ipc)).toEqual([{ action: 'cancel', fileName: expect.stringMatching(FILE_NAME) }]);
  });

  it('a failing lookup at mount is ignored', async () => {
    const ipc = rig({ get_screenshot_payload: () => Promise.reject('boom') });
    render(<ScreenshotEditor />);
    await settle();
    expect(ipc.commandsCalled()).toEqual(['get_screenshot_payload']);
    expect(hint()).toBe('Drag to select a region, Esc to cancel');
  });
});

describe('screenshot editor: selection and finishing', () => {
  it.each(['copy', 'save', 'pin'])('%s sends the exported selection in image pixels', async (action) => {
    const ipc = rig();
    await shown(ipc);
    dragCss([10, 5], [60, 30]);
    expect(hint()).toBe('Selection ready: double-click to confirm and copy, or annotate, save, or pin');
    fireEvent.click(document.querySelector(`[data-action="${action}"]`)!);
    await settle();
    expect(finishes(ipc)).toEqual([
      { action, imageDataUrl: EXPORTED, selection: { x: 20, y: 10, width: 100, height: 50 }, fileName: expect.stringMatching(FILE_NAME) },
    ]);
  });

  it('close cancels without an image', async () => {
    const ipc = rig();
    await shown(ipc);
    dragCss([10, 5], [60, 30]);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await settle();
    expect(finishes(ipc)).toEqual([{ action: 'cancel', selection: { x: 20, y: 10, width: 100, height: 50 }, fileName: expect.stringMatching(FILE_NAME) }]);
  });

  it('exports the selection at image resolution with the marks moved to its origin', async () => {
    const ipc = rig();
    await shown(ipc);
    dragCss([10, 5], [60, 30]);
    fireEvent.click(screen.getByRole('button', { name: 'Oval' }));
    dragCss([20, 10], [40, 20]);
    ops = [];
    fireEvent.click(document.querySelector('[data-action="copy"]')!);
    await settle();
    const exportOps = ops.filter((op) => (op.at(-1) as { canvas: number[] }).canvas.join() === '100,50');
    expect(exportOps[0].slice(0, 10)).toEqual(['drawImage', expect.any(FakeImage), 20, 10, 100, 50, 0, 0, 100, 50]);
    // The oval from (40, 20) to (80, 40) in image pixels, less the selection's corner (20, 10).
    expect(exportOps.find(([op]) => op === 'ellipse')!.slice(1, 5)).toEqual([40, 20, 20, 10]);
  });

  it('a too small drag leaves no selection and no toolbar', async () => {
    const ipc = rig();
    await shown(ipc);
    dragCss([10, 5], [13, 30]);
    expect(hint()).toBe('Selection too small — drag again');
    expect(document.querySelector('.screenshot-toolbar')).toBeNull();
  });

  it('a mark is drawn with the stroke width times the scale factor; the border is max(2, scale)', async () => {
    const ipc = rig();
    await shown(ipc);
    dragCss([10, 5], [60, 30]);
    ops = [];
    dragCss([20, 10], [40, 20]);
    const stroke = ops.find(([op]) => op === 'stroke');
    expect((stroke!.at(-1) as { lineWidth: number }).lineWidth).toBe(8);
    const border = ops.find(([op]) => op === 'strokeRect');
    expect(border!.slice(1, 5)).toEqual([20, 10, 100, 50]);
    expect((border!.at(-1) as { lineWidth: number }).lineWidth).toBe(2);
  });

  it('a double click inside the selection copies; outside it does nothing', async () => {
    const ipc = rig();
    await shown(ipc);
    dragCss([10, 5], [60, 30]);
    fireEvent.doubleClick(canvas(), { clientX: 80, clientY: 40 });
    await settle();
    expect(finishes(ipc)).toEqual([]);
    fireEvent.doubleClick(canvas(), { clientX: 30, clientY: 20 });
    await settle();
    expect(finishes(ipc)).toEqual([expect.objectContaining({ action: 'copy', imageDataUrl: EXPORTED })]);
  });

  it('a failed finish shows the native text; buttons wait for it, Esc does not', async () => {
    const pending = deferred<unknown>();
    const ipc = rig({ finish_screenshot: () => pending.promise });
    await shown(ipc);
    dragCss([10, 5], [60, 30]);
    fireEvent.click(document.querySelector('[data-action="save"]')!);
    fireEvent.click(document.querySelector('[data-action="pin"]')!);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(finishes(ipc).map((input) => (input as { action: string }).action)).toEqual(['save', 'cancel']);
    await act(async () => pending.reject('Invalid screenshot data.'));
    await settle();
    expect(hint()).toBe('Invalid screenshot data.');
  });

  it('a capture that arrives while a save waits on its dialog is a session of its own', async () => {
    const saving = deferred<unknown>();
    const ipc = rig({ finish_screenshot: ({ input }) => ((input as { action: string }).action === 'save' ? saving.promise : null) });
    await shown(ipc);
    dragCss([10, 5], [60, 30]);
    fireEvent.click(document.querySelector('[data-action="save"]')!);
    act(() => ipc.emit('screenshot-payload', { ...CAPTURE }));
    await waitFor(() => expect(ipc.commandsCalled().filter((name) => name === 'screenshot_ready')).toHaveLength(2));
    dragCss([20, 10], [70, 40]);
    expect(hint()).toBe('Selection ready: double-click to confirm and copy, or annotate, save, or pin');
    fireEvent.click(document.querySelector('[data-action="copy"]')!);
    expect(finishes(ipc).map((input) => (input as { action: string }).action)).toEqual(['save', 'copy']);
    // The earlier save failing later says nothing in this session's editor.
    await act(async () => saving.reject('disk full'));
    await settle();
    expect(hint()).not.toBe('disk full');
  });

  it('a reset drops the capture and the selection', async () => {
    const ipc = rig();
    await shown(ipc);
    dragCss([10, 5], [60, 30]);
    expect(document.querySelector('.screenshot-toolbar')).not.toBeNull();
    act(() => ipc.emit('screenshot-reset', null));
    expect(document.querySelector('.screenshot-toolbar')).toBeNull();
    expect(hint()).toBe('Drag to select a region, Esc to cancel');
    // Without a capture a press selects nothing.
    dragCss([10, 5], [60, 30]);
    expect(document.querySelector('.screenshot-toolbar')).toBeNull();
  });

  it('the tool buttons say which one is chosen', async () => {
    const ipc = rig();
    await shown(ipc);
    dragCss([10, 5], [60, 30]);
    const pressed = () => screen.getAllByRole('button', { pressed: true }).map((button) => button.textContent);
    expect(pressed()).toEqual(['Rectangle']);
    fireEvent.click(screen.getByRole('button', { name: 'Mosaic' }));
    expect(pressed()).toEqual(['Mosaic']);
    expect(screen.getByRole('slider', { name: 'Stroke width' })).toBeTruthy();
    expect(screen.getByLabelText('Annotation color')).toBeTruthy();
  });
});
