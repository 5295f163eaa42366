import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultPreferences } from '../defaults/preferences';
import { nativeClient } from '../native/client';
import type { LocalActionClip, Preferences } from '../native/types';
import { deferred, flushPromises, installFakeIpc, type FakeIpc } from '../testing/fakeIpc';
import { seededRandom } from './behaviour/autoPlay';
import { FrameCache } from './clips/frameCache';
import { PetController } from './petController';

const PET = '11111111-2222-4333-8444-555555555555';
const OTHER = '99999999-2222-4333-8444-555555555555';

function clip(clipKey: string, frames: number, fps = 10): LocalActionClip {
  return { clipKey, fps, width: 64, height: 64, updatedAtMs: 1, frames: Array.from({ length: frames }, (_, i) => `/p/${clipKey}/${i}.webp`) };
}

/** 64 x 64, or 64 x 48 for a URL that says "short". */
function fakeImage(url: string): HTMLImageElement {
  return { src: url, naturalWidth: 64, naturalHeight: url.includes('short') ? 48 : 64 } as HTMLImageElement;
}

interface Rig {
  ipc: FakeIpc;
  controller: PetController;
  prefs: Preferences;
  rafCalls: () => number;
  /** Decodes per frame URL. */
  decodes: Map<string, number>;
}

let rafCount = 0;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  vi.setSystemTime(1_700_000_000_000);
  rafCount = 0;
  const original = window.requestAnimationFrame;
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
    rafCount += 1;
    return original(cb);
  });
  // jsdom has no 2D canvas: a context that draws nothing and reads transparent pixels.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    return {
      canvas: this,
      clearRect() {},
      drawImage() {},
      getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4).fill(255) }),
    } as unknown as CanvasRenderingContext2D;
  });
});
afterEach(() => vi.useRealTimers());

function rig(clips: LocalActionClip[], prefsPatch: Partial<Preferences> = {}, handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}): Rig {
  const prefs = { ...defaultPreferences(), activePetId: PET, scale: 1, ...prefsPatch };
  const decodes = new Map<string, number>();
  const ipc = installFakeIpc(
    {
      refresh_current_pet: () => ({ petId: PET, selectionRevision: 1, package: { petId: PET, selectionRevision: 1 } }),
      read_pet_runtime_config: () => ({ petId: PET, sprite: { hitbox: { x: 0, y: 0, width: 100, height: 100 } } }),
      list_local_action_clips: () => clips,
      read_catalog_actions_cache: () => null,
      get_pet_library_snapshot: () => ({ ready: true }),
      plan_startup_entrance: () => ({ startX: -50, startY: 300, endX: 72, endY: 300, fromLeft: true }),
      reveal_pet_window: () => true,
      // Hide-and-seek asks where the cursor is on the game's own clock.
      get_mouse_position: () => ({ x: -400, y: -400 }),
      ...handlers,
    },
    'pet',
  );
  for (const name of ['runtime_ready', 'hide_pet_bubble', 'hide_pet_window', 'set_pet_window_size', 'move_pet_window_origin', 'save_pet_position', 'show_pet_bubble', 'set_cursor_passthrough', 'client_pet_trace_log', 'enter_hide_seek', 'exit_hide_seek']) {
    if (!ipc.handlers[name]) ipc.handlers[name] = () => null;
  }
  const controller = new PetController({
    client: nativeClient(),
    inShell: true,
    prefs: () => prefs,
    savePrefs: async (next) => {
      Object.assign(prefs, next);
    },
    random: seededRandom(5),
    frames: new FrameCache(async (url) => {
      decodes.set(url, (decodes.get(url) ?? 0) + 1);
      return fakeImage(url);
    }),
  });
  const canvas = document.createElement('canvas');
  document.body.appendChild(canvas);
  controller.canvas.attach(canvas);
  controller.canvas.setBox({ width: 100, height: 100 });
  return { ipc, controller, prefs, rafCalls: () => rafCount, decodes };
}

async function advance(ms: number): Promise<void> {
  const step = 16;
  for (let t = 0; t < ms; t += step) {
    await vi.advanceTimersByTimeAsync(Math.min(step, ms - t));
  }
}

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
