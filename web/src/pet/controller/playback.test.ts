import { describe, expect, it, vi } from 'vitest';
import { flushPromises } from '../../testing/fakeIpc';
import { PET, advance, clip, rig, installPetTestClock } from './petRig';

installPetTestClock();

describe('pet playback and sleep', () => {
  it('idle clips that take turns are decoded once each, not again on every turn', async () => {
    const { controller, decodes } = rig([clip('sit_idle', 4), clip('lick_paw', 4), clip('scratch', 4)]);
    controller.start();
    await advance(20_000);
    // Each of the twelve frames once.
    expect(decodes.size).toBe(12);
    expect([...decodes.values()].filter((count) => count !== 1)).toEqual([]);
    expect(controller.debugState().framesCached).toBe(12);
  });

  it('asleep, the Z letters follow the top of each frame without a render of the view', async () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 24, top: 16, width: 100, height: 100 } as DOMRect);
    const sleep = { ...clip('sleep_loop', 0, 4), frames: ['/p/sleep_loop/0.webp', '/p/sleep_loop/1-short.webp'] };
    const { ipc, controller } = rig([clip('sit_idle', 4), sleep]);
    const origins = new Set<string>();
    controller.registerSleepStep((origin) => {
      if (origin) origins.add(`${origin.x},${origin.y}`);
    });
    controller.start();
    await advance(1500);
    ipc.emit('pet-action-play', { clipKey: 'sleep_loop', petId: PET, selectionRevision: 1 });
    await advance(600);
    expect(controller.debugState()).toMatchObject({ asleep: true, currentKey: 'sleep_loop' });
    let renders = 0;
    const unsubscribe = controller.view.subscribe(() => {
      renders += 1;
    });
    await advance(3000);
    unsubscribe();
    expect(origins.size).toBe(2);
    expect(renders).toBe(0);
  });

  it('falls asleep when the idle clip playing at the sleep time ends, and costs no frames while frozen on a typing frame', async () => {
    const { controller, rafCalls } = rig([clip('sit_idle', 4, 10), clip('sleep_loop', 2, 4), clip('typing', 3)], { sleepAfterSeconds: 60 });
    controller.start();
    await advance(2000);
    await advance(57_500);
    expect(controller.debugState().asleep).toBe(false);
    await advance(1000);
    expect(controller.debugState()).toMatchObject({ asleep: true, currentKey: 'sleep_loop' });
    // Typing does nothing to a sleeping pet.
    controller.typing.pulse();
    expect(controller.debugState().currentKey).toBe('sleep_loop');
    // Wake it with a click, then type: one frame per key, and no animation frames while nothing changes.
    controller.gestures.press(0, 1, { x: 10, y: 10 }, true);
    controller.gestures.release(1, { x: 10, y: 10 }, 'up');
    await advance(50);
    controller.typing.pulse();
    await flushPromises(20);
    expect(controller.debugState().currentKey).toBe('typing');
    const before = rafCalls();
    await advance(1000);
    expect(rafCalls() - before).toBe(0);
    await advance(1000);
    expect(controller.debugState().currentKey).not.toBe('typing');
  });

  it('a past-revision action request is ignored; a current one plays', async () => {
    const { ipc, controller } = rig([clip('sit_idle', 4), clip('wave', 3)]);
    controller.start();
    await advance(1500);
    ipc.emit('pet-action-play', { clipKey: 'wave', petId: PET, selectionRevision: 0 });
    await flushPromises(10);
    expect(controller.debugState().currentKey).not.toBe('wave');
    ipc.emit('pet-action-play', { clip_key: ' wave ', pet_id: PET, selection_revision: 1 });
    await flushPromises(10);
    expect(controller.debugState().currentKey).toBe('wave');
  });
});
