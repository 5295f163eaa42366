import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PointerGestures, type PointerHost } from './pointerGestures';

type Step =
  | ['down', number, number, boolean?] // time, x (negative: right button), opaque
  | ['move', number, number] // time, x
  | ['up', number, number] // time, x
  | ['cancel', number]
  | ['lost', number]
  | ['hidden', number];

function run(steps: Step[], options: { asleep?: boolean; hideSeek?: boolean } = {}): string[] {
  const log: string[] = [];
  let asleep = options.asleep ?? false;
  const host: PointerHost = {
    now: () => Date.now(),
    hideSeekRunning: () => options.hideSeek ?? false,
    asleep: () => asleep,
    openMenu: () => log.push('menu'),
    noteInput: () => {},
    doubleClick: () => log.push('double'),
    scheduleClickLine: () => log.push('line-scheduled'),
    cancelClickLine: () => {},
    wake: () => {
      asleep = false;
      log.push('wake');
    },
    hideMenu: () => log.push('hide-menu'),
    companionPassthrough: () => {},
    capture: () => {},
    releaseCapture: () => {},
    dragStart: (at) => log.push(`drag-start ${at.x}`),
    dragMove: (to) => log.push(`drag-move ${to.x}`),
    dragEnd: (final) => log.push(`drag-end ${final ? final.x : '-'}`),
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  const gestures = new PointerGestures(host);
  const start = Date.now();
  for (const step of steps) {
    vi.advanceTimersByTime(step[1] - (Date.now() - start));
    const at = { x: step.length > 2 ? Number(step[2]) : 0, y: 0 };
    if (step[0] === 'down') gestures.press(step[2] < 0 ? 2 : 0, 1, { x: Math.abs(step[2]), y: 0 }, step[3] ?? true);
    else if (step[0] === 'move') gestures.move(1, at);
    else if (step[0] === 'up') gestures.release(1, at, 'up');
    else if (step[0] === 'cancel') gestures.release(1, at, 'cancel');
    else if (step[0] === 'lost') gestures.lostCapture(1);
    else gestures.forceEnd('document-hidden');
  }
  vi.advanceTimersByTime(1000);
  return log;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

// In "down" steps the x doubles as the button: a negative x is a right press at |x|.
describe('pointer gestures', () => {
  it.each<[string, Step[], string[], { asleep?: boolean; hideSeek?: boolean }?]>([
    ['a quick press and release is a click', [['down', 0, 10], ['up', 80, 10]], ['line-scheduled', 'hide-menu']],
    ['a press moved 3 px and released is still a click', [['down', 0, 10], ['move', 50, 13], ['up', 90, 13]], ['line-scheduled', 'hide-menu']],
    ['moving 4 px starts a drag at the press point', [['down', 0, 10], ['move', 50, 14], ['move', 60, 30], ['up', 90, 31]], ['line-scheduled', 'drag-start 10', 'drag-move 14', 'drag-move 30', 'drag-end 31']],
    ['holding 300 ms without moving starts a drag', [['down', 0, 10], ['up', 400, 10]], ['line-scheduled', 'drag-start 10', 'drag-end 10']],
    ['a release before 300 ms is no drag', [['down', 0, 10], ['up', 299, 10]], ['line-scheduled', 'hide-menu']],
    ['two presses 400 ms apart are a double click', [['down', 0, 10], ['up', 50, 10], ['down', 400, 10], ['up', 450, 10]], ['line-scheduled', 'hide-menu', 'double', 'hide-menu']],
    ['two presses 600 ms apart are two clicks', [['down', 0, 10], ['up', 50, 10], ['down', 600, 10], ['up', 650, 10]], ['line-scheduled', 'hide-menu', 'line-scheduled', 'hide-menu']],
    ['a right press opens the menu and nothing else', [['down', 0, -10], ['up', 50, 10]], ['menu']],
    ['a press on a transparent pixel does nothing', [['down', 0, 10, false], ['up', 50, 10]], []],
    ['hide-and-seek ignores presses', [['down', 0, 10], ['up', 50, 10]], [], { hideSeek: true }],
    ['a click wakes a sleeping pet without a line', [['down', 0, 10], ['up', 50, 10]], ['wake', 'hide-menu'], { asleep: true }],
    ['a press right after waking is no double click', [['down', 0, 10], ['up', 50, 10], ['down', 300, 10], ['up', 350, 10]], ['wake', 'hide-menu', 'line-scheduled', 'hide-menu'], { asleep: true }],
    ['a drag of a sleeping pet does not wake it', [['down', 0, 10], ['move', 50, 40], ['up', 90, 40]], ['drag-start 10', 'drag-move 40', 'drag-end 40'], { asleep: true }],
    ['a cancelled drag ends without a final move', [['down', 0, 10], ['move', 50, 40], ['cancel', 60]], ['line-scheduled', 'drag-start 10', 'drag-move 40', 'drag-end -']],
    ['a lost capture during a drag is taken back', [['down', 0, 10], ['move', 50, 40], ['lost', 60], ['up', 90, 50]], ['line-scheduled', 'drag-start 10', 'drag-move 40', 'drag-end 50']],
    ['a lost capture before a drag ends the gesture', [['down', 0, 10], ['lost', 60], ['move', 90, 50]], ['line-scheduled', 'hide-menu']],
    ['the page going hidden ends a drag', [['down', 0, 10], ['move', 50, 40], ['hidden', 60]], ['line-scheduled', 'drag-start 10', 'drag-move 40', 'drag-end -']],
  ])('%s', (_name, steps, expected, options) => {
    expect(run(steps, options)).toEqual(expected);
  });
});
