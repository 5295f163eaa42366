import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialStartupState, useStartupState } from '../stores/startupState';
import { DEADLINE_ERROR, STARTUP_DEADLINE_MS, createRunner } from './runner';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  useStartupState.setState(initialStartupState(), true);
});
afterEach(() => {
  vi.useRealTimers();
});

const task = (id: string) => useStartupState.getState().tasks[id as 'native'];

describe('run', () => {
  it.each([
    ['a result', () => Promise.resolve(42), { status: 'ready', durationMs: 0 }, ['ready', 42]],
    ['a rejected text', () => Promise.reject('database is closed'), { status: 'failed', error: 'database is closed', durationMs: 0 }, ['fail', 'database is closed']],
    ['an error object', () => Promise.reject(new Error('boom')), { status: 'failed', error: 'Error: boom', durationMs: 0 }, ['fail', 'Error: boom']],
    ['a synchronous throw', () => { throw new Error('sync'); }, { status: 'failed', error: 'Error: sync', durationMs: 0 }, ['fail', 'Error: sync']],
  ] as const)('settles %s', async (_name, work, expected, callback) => {
    const seen: unknown[] = [];
    const runner = createRunner(() => true);
    const done = runner.run('preferences', work as () => Promise<unknown>, (v) => seen.push('ready', v), (e) => seen.push('fail', e));
    expect(task('preferences')).toEqual({ status: 'running' });
    await vi.runAllTimersAsync();
    await done;
    expect(task('preferences')).toEqual(expected);
    expect(seen).toEqual(callback);
  });

  it('starts the work on the next turn of the event loop', async () => {
    const work = vi.fn(() => Promise.resolve(1));
    const runner = createRunner(() => true);
    const done = runner.run('account', work);
    expect(work).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    expect(work).toHaveBeenCalledTimes(1);
    await done;
  });

  it('times out work that runs past the deadline and drops its late result', async () => {
    let resolveWork!: (value: number) => void;
    const onReady = vi.fn();
    const onFail = vi.fn();
    const runner = createRunner(() => true);
    await vi.advanceTimersByTimeAsync(4_000);
    const done = runner.run('update', () => new Promise<number>((resolve) => (resolveWork = resolve)), onReady, onFail);
    await vi.advanceTimersByTimeAsync(6_000);
    await done;
    expect(task('update')).toEqual({ status: 'timedOut', error: DEADLINE_ERROR, durationMs: 6_000 });
    expect(onFail).toHaveBeenCalledWith(DEADLINE_ERROR);
    resolveWork(1);
    await vi.runAllTimersAsync();
    expect(onReady).not.toHaveBeenCalled();
    expect(task('update')?.status).toBe('timedOut');
  });

  it('a task that starts 10,001 ms after the runner was created is timed out at once with duration 0', async () => {
    const runner = createRunner(() => true);
    await vi.advanceTimersByTimeAsync(STARTUP_DEADLINE_MS + 1);
    const work = vi.fn(() => Promise.resolve(1));
    const onFail = vi.fn();
    await runner.run('package', work, undefined, onFail);
    expect(task('package')).toEqual({ status: 'timedOut', durationMs: 0, error: DEADLINE_ERROR });
    expect(onFail).toHaveBeenCalledWith(DEADLINE_ERROR);
    expect(work).not.toHaveBeenCalled();
  });

  it('a throwing onReady makes the task failed with the thrown value', async () => {
    const runner = createRunner(() => true);
    const done = runner.run('selection', () => Promise.resolve(1), () => {
      throw 'no pet';
    });
    await vi.runAllTimersAsync();
    await done;
    expect(task('selection')).toEqual({ status: 'failed', error: 'no pet', durationMs: 0 });
  });

  it('records nothing once the owner stopped', async () => {
    let running = true;
    const onReady = vi.fn();
    const runner = createRunner(() => running);
    const done = runner.run('credits', () => Promise.resolve(1), onReady);
    running = false;
    await vi.runAllTimersAsync();
    await done;
    expect(task('credits')).toEqual({ status: 'running' });
    expect(onReady).not.toHaveBeenCalled();
    await runner.run('sources', () => Promise.resolve(1));
    expect(task('sources')).toBeUndefined();
  });

  it('dispose ends every pending wait at once without recording anything', async () => {
    const runner = createRunner(() => true);
    const done = runner.run('inventory', () => new Promise(() => {}));
    runner.dispose();
    await done;
    await vi.runAllTimersAsync();
    expect(task('inventory')).toEqual({ status: 'running' });
  });
});

describe('complete', () => {
  it.each([
    [{ native: 'ready', preferences: 'ready', selection: 'skipped' }, 'ready'],
    [{ native: 'failed', preferences: 'ready' }, 'degraded'],
    [{ native: 'ready', update: 'timedOut' }, 'degraded'],
    [{ native: 'ready', package: 'running', catalog: 'pending' }, 'ready'],
  ] as const)('%j ends %s', (statuses, expected) => {
    const tasks = Object.fromEntries(Object.entries(statuses).map(([id, status]) => [id, { status }]));
    useStartupState.setState({ tasks });
    createRunner(() => true).complete();
    expect(useStartupState.getState().status).toBe(expected);
  });
});
