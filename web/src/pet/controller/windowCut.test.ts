import { describe, expect, it, vi } from 'vitest';
import { advance, clip, rig, installPetTestClock } from './petRig';

installPetTestClock();

describe('pet window cut', () => {
  it('sends the cut of its changing frames only while the shell uses it', async () => {
    // Two frames of different outlines, so that every frame changes the cut.
    const twoShapes = { ...clip('sit_idle', 0), frames: ['/p/sit_idle/0.webp', '/p/sit_idle/1-short.webp'] };
    let answer = 'frames';
    const { ipc, controller } = rig([twoShapes], {}, { 'plugin:window|set_shape': () => answer });
    const canvas = [...document.querySelectorAll('canvas')].at(-1)!;
    vi.spyOn(canvas, 'getBoundingClientRect').mockReturnValue({ left: 24, top: 16, width: 100, height: 100, right: 124, bottom: 116, x: 24, y: 16, toJSON: () => ({}) });
    // The page lays out at the window size it asked for (148 x 116).
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(148);
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(116);
    const cuts = () => ipc.shellCalls.filter((call) => call.command === 'plugin:window|set_shape').length;
    const cutsDuring = async (ms: number) => {
      const before = cuts();
      await advance(ms);
      return cuts() - before;
    };
    controller.start();
    await advance(1500);
    // The first cut hears that the shell cuts the window to its frames: none follows.
    expect(cuts()).toBe(1);
    expect(await cutsDuring(4000)).toBe(0);
    // The shell uses the page's cut (no compositor, GPU drawing): each changed frame's cut goes.
    answer = 'page';
    ipc.emit('window-cut', 'page');
    expect(await cutsDuring(2000)).toBeGreaterThanOrEqual(15);
    // A compositor draws the window whole: the cut is only offered again every two seconds.
    answer = 'kept';
    ipc.emit('window-cut', 'kept');
    expect(await cutsDuring(4100)).toBeLessThanOrEqual(2);
    ipc.emit('window-cut', 'frames');
    await advance(100);
    expect(await cutsDuring(4000)).toBe(0);
    controller.stop();
    expect(ipc.listenerCount('window-cut')).toBe(0);
  });
});
