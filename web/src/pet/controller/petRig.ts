// The pet controller on a fake page bridge, fake timers and a canvas that draws nothing,
// for the tests of its parts.
import { afterEach, beforeEach, vi } from 'vitest';
import { defaultPreferences } from '../../defaults/preferences';
import { nativeClient } from '../../native/client';
import type { LocalActionClip, Preferences } from '../../native/types';
import { installFakeIpc, type FakeIpc } from '../../testing/fakeIpc';
import { seededRandom } from '../behaviour/autoPlay';
import { FrameCache } from '../clips/frameCache';
import { PetController } from '../petController';

export const PET = '11111111-2222-4333-8444-555555555555';
export const OTHER = '99999999-2222-4333-8444-555555555555';

export function clip(clipKey: string, frames: number, fps = 10): LocalActionClip {
  return { clipKey, fps, width: 64, height: 64, updatedAtMs: 1, frames: Array.from({ length: frames }, (_, i) => `/p/${clipKey}/${i}.webp`) };
}

/** 64 x 64, or 64 x 48 for a URL that says "short". */
function fakeImage(url: string): HTMLImageElement {
  return { src: url, naturalWidth: 64, naturalHeight: url.includes('short') ? 48 : 64 } as HTMLImageElement;
}

export interface Rig {
  ipc: FakeIpc;
  controller: PetController;
  prefs: Preferences;
  rafCalls: () => number;
  /** Decodes per frame URL. */
  decodes: Map<string, number>;
}

let rafCount = 0;

/** Fake timers and animation frames, and a 2D canvas that reads opaque pixels, around each test of the file. */
export function installPetTestClock(): void {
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
}

export function rig(clips: LocalActionClip[], prefsPatch: Partial<Preferences> = {}, handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}): Rig {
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

export async function advance(ms: number): Promise<void> {
  const step = 16;
  for (let t = 0; t < ms; t += step) {
    await vi.advanceTimersByTimeAsync(Math.min(step, ms - t));
  }
}
