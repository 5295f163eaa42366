import { describe, expect, it, vi } from 'vitest';
import { flushPromises } from '../../testing/fakeIpc';
import { advance, clip, rig, installPetTestClock } from './petRig';

installPetTestClock();

describe('pet cursor and pass-through', () => {
  it('pass-through follows the cursor the shell reports and each new frame under it; the page never asks for the cursor', async () => {
    const { ipc, controller } = rig([clip('sit_idle', 4), clip('lick_paw', 4)]);
    const canvas = [...document.querySelectorAll('canvas')].at(-1)!;
    vi.spyOn(canvas, 'getBoundingClientRect').mockReturnValue({ left: 20, top: 10, width: 100, height: 100, right: 120, bottom: 110, x: 20, y: 10, toJSON: () => ({}) });
    controller.start();
    await advance(1500);
    const sent = () => ipc.calls.filter((call) => call.command === 'set_cursor_passthrough').map((call) => call.args.enabled);
    const steps: [string, { x: number; y: number }, boolean][] = [
      ['over the drawn pet', { x: 70, y: 60 }, false],
      ['beside the canvas', { x: 5, y: 60 }, true],
      ['back over the pet', { x: 21, y: 11 }, false],
      ['far outside the window', { x: -400, y: -400 }, true],
    ];
    for (const [where, at, expected] of steps) {
      ipc.emit('pet-cursor', at);
      await flushPromises();
      expect(sent().at(-1), where).toBe(expected);
    }
    ipc.emit('pet-cursor', { x: 70, y: 60 });
    await flushPromises();
    const before = sent().length;
    // Frames drawn under a cursor at rest decide again, but send only a change.
    await advance(3000);
    expect(sent().slice(before)).toEqual([]);
    ipc.emit('pet-cursor', { x: 'left', y: 60 });
    await flushPromises();
    expect(sent().at(-1)).toBe(false);
    expect(ipc.commandsCalled()).not.toContain('get_mouse_position');
  });
});
