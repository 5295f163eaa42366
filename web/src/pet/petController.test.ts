import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flushPromises } from '../testing/fakeIpc';
import { OTHER, PET, advance, clip, rig, installPetTestClock } from './controller/petRig';

installPetTestClock();

describe('pet controller', () => {
  it('enters, greets and then plays idle clips on their own clock', async () => {
    const { ipc, controller } = rig([clip('sit_idle', 4), clip('lick_paw', 4)]);
    controller.start();
    await advance(1500);
    const commands = ipc.commandsCalled();
    expect(commands).toEqual(expect.arrayContaining(['set_pet_window_size', 'plan_startup_entrance', 'reveal_pet_window', 'save_pet_position', 'show_pet_bubble']));
    expect(ipc.calls.find((call) => call.command === 'set_pet_window_size')!.args).toEqual({ width: 148, height: 116 });
    expect(controller.debugState()).toMatchObject({ revealed: true, phase: 'visible' });
    expect(controller.debugState().currentKey).not.toBeNull();
  });

  it('a selection that moves on during the entrance never touches the window for the old pet', async () => {
    const plan = deferred<unknown>();
    const { ipc, controller } = rig([clip('sit_idle', 4)], {}, {
      plan_startup_entrance: () => plan.promise,
      list_local_action_clips: (args) => (args.petId === PET ? [clip('sit_idle', 4)] : []),
    });
    controller.start();
    await advance(200);
    expect(ipc.commandsCalled()).toContain('plan_startup_entrance');
    await controller.applyPackage({ petId: OTHER, selectionRevision: 2 }, 2, OTHER);
    plan.resolve({ startX: -50, startY: 300, endX: 72, endY: 300, fromLeft: true });
    await advance(200);
    const touches = ipc.calls.filter((call) => ['reveal_pet_window', 'move_pet_window_origin', 'save_pet_position'].includes(call.command));
    expect(touches).toEqual([]);
    // A package with an older revision is ignored.
    await controller.applyPackage({ petId: PET, selectionRevision: 1 }, 1, PET);
    expect(ipc.calls.filter((call) => call.command === 'read_pet_runtime_config').map((call) => call.args.petId)).toEqual([PET, OTHER]);
  });

  describe('in a window that gets no animation frames (hidden, or mapped again later)', () => {
    beforeEach(() => {
      vi.mocked(window.requestAnimationFrame).mockImplementation(() => 0);
    });

    it('the entrance slide still ends on its deadline at the end point and saves it', async () => {
      const { ipc, controller } = rig([clip('sit_idle', 4)]);
      controller.start();
      await advance(1500);
      const moves = ipc.calls.filter((call) => call.command === 'move_pet_window_origin').map((call) => call.args);
      expect(moves.at(-1)).toEqual({ x: 72, y: 300 });
      expect(ipc.commandsCalled()).toContain('save_pet_position');
      expect(controller.debugState()).toMatchObject({ revealed: true, phase: 'visible' });
    });

    it('a shown page draws each frame of its clips on time; a hidden one leaves them to the next animation frame', async () => {
      const { controller } = rig([clip('sit_idle', 4), clip('lick_paw', 4)]);
      const draw = vi.spyOn(controller.canvas, 'draw');
      controller.start();
      await advance(1500);
      const keys = new Set<string | null>();
      draw.mockClear();
      for (let t = 0; t < 2000; t += 100) {
        await advance(100);
        keys.add(controller.debugState().currentKey);
      }
      // 10 frames a second, each clip after the other.
      expect(draw.mock.calls.length).toBeGreaterThanOrEqual(18);
      expect(draw.mock.calls.length).toBeLessThanOrEqual(21);
      expect(keys.size).toBe(2);
      const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
      await advance(200);
      draw.mockClear();
      await advance(2000);
      expect(draw).not.toHaveBeenCalled();
      visibility.mockRestore();
    });

    it('a pet chosen during the slide of another comes in', async () => {
      const { ipc, controller, prefs } = rig([clip('sit_idle', 4)], {}, {
        read_pet_runtime_config: (args) => ({ petId: args.petId, sprite: { hitbox: { x: 0, y: 0, width: 100, height: 100 } } }),
      });
      controller.start();
      await advance(300);
      expect(ipc.calls.filter((call) => call.command === 'reveal_pet_window').map((call) => call.args.petId)).toEqual([PET]);
      prefs.activePetId = OTHER;
      await controller.applyPackage({ petId: OTHER, selectionRevision: 2 }, 2, OTHER);
      await advance(2000);
      expect(ipc.calls.filter((call) => call.command === 'reveal_pet_window').map((call) => call.args.petId)).toEqual([PET, OTHER]);
      expect(controller.debugState()).toMatchObject({ revealed: true, phase: 'visible' });
    });
  });
});

describe('the pet menu from the pet window', () => {
  it('Escape right after the right click hides the menu only once its show was answered', async () => {
    const shown = deferred<null>();
    const { ipc, controller } = rig([clip('sit_idle', 4)], {}, { show_pet_menu: () => shown.promise, hide_pet_menu: () => null });
    controller.start();
    await advance(1500);
    controller.gestures.press(2, 1, { x: 0, y: 0 }, true);
    controller.hideMenu();
    await flushPromises(10);
    expect(ipc.commandsCalled()).toContain('show_pet_menu');
    expect(ipc.commandsCalled()).not.toContain('hide_pet_menu');
    shown.resolve(null);
    await flushPromises(10);
    const order = ipc.commandsCalled().filter((name) => name.endsWith('_pet_menu'));
    expect(order).toEqual(['show_pet_menu', 'hide_pet_menu']);
    // A refused show holds no later hide back.
    ipc.handlers.show_pet_menu = () => Promise.reject('pet-menu window missing');
    controller.gestures.press(2, 1, { x: 0, y: 0 }, true);
    controller.hideMenu();
    await flushPromises(10);
    expect(ipc.commandsCalled().filter((name) => name === 'hide_pet_menu')).toHaveLength(2);
  });
});

const nineFrames = [clip('sit_idle', 4), clip('hide_seek', 9)];
const claimed = { viewport: { x: 0, y: 0, width: 1024, height: 768 }, original: { x: 100, y: 500, width: 148, height: 116 } };

describe('hide-and-seek session', () => {
  it.each([
    ['a restore refused once is retried and the window comes back', 1, true],
    ['a restore refused twice keeps the session for the next try', 2, false],
  ])('%s', async (_name, failures, restored) => {
    let refusals = failures;
    const { ipc, controller } = rig(nineFrames, {}, {
      enter_hide_seek: () => claimed,
      exit_hide_seek: () => {
        if (refusals > 0) {
          refusals -= 1;
          throw 'window busy';
        }
        return null;
      },
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    controller.start();
    await advance(1500);
    ipc.emit('hide-seek-begin', null);
    await advance(100);
    expect(controller.hideSeek.state).toBe('running');
    ipc.emit('hide-seek-cancel', null);
    await advance(600);
    expect(controller.hideSeek.state).toBe(restored ? 'idle' : 'finishing');
    if (!restored) {
      // The next begin retries the ending instead of starting a game.
      ipc.emit('hide-seek-begin', null);
      await advance(600);
      expect(controller.hideSeek.state).toBe('idle');
      expect(ipc.calls.filter((call) => call.command === 'enter_hide_seek')).toHaveLength(1);
    }
    const exits = ipc.calls.filter((call) => call.command === 'exit_hide_seek');
    expect(exits.length).toBe(failures + 1);
  });

  it('a refused claim ends the start and still gives the window back; an 8-frame clip never claims it', async () => {
    const { ipc, controller } = rig(nineFrames, {}, {
      enter_hide_seek: () => {
        throw 'stale hide-seek pet selection';
      },
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    controller.start();
    await advance(1500);
    ipc.emit('hide-seek-begin', null);
    await advance(100);
    expect(controller.hideSeek.state).toBe('idle');
    expect(ipc.commandsCalled()).toContain('exit_hide_seek');

    const eight = rig([clip('sit_idle', 4), clip('hide_seek', 8)]);
    eight.controller.start();
    await advance(1500);
    eight.ipc.emit('hide-seek-begin', null);
    await advance(100);
    expect(eight.ipc.commandsCalled()).not.toContain('enter_hide_seek');
  });
});
