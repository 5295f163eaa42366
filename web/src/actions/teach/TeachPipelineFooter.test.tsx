import axe from 'axe-core';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ActionState, PipelineStep, TeachQueueSnapshot } from '../../native/types';
import { useAccountStore } from '../../stores/account';
import { upsertActionState } from '../../stores/actionStates';
import { deferred, installFakeIpc, type Handler } from '../../testing/fakeIpc';
import { resetStores } from '../../testing/resetStores';
import { settle } from '../../testing/settle';
import { TeachPipelineFooter, type TeachPipelineFooterProps } from './TeachPipelineFooter';

const P = '0b7f4a52-8f0e-4c1e-9d7a-3c2b1a0f9e8d';
const OTHER = '5d0c9b3e-1a2f-4e6d-8c7b-9a0f1e2d3c4b';
const names: Record<string, string> = { [P]: 'Mochi', [OTHER]: 'Biscuit' };

const admin = { status: 'signedIn' as const, user: { id: 'u1', role: 'admin' } };

function steps(...list: [string, string, string?][]): PipelineStep[] {
  return list.map(([id, status, detail]) => ({ id, status, detail: detail ?? null }));
}

function state(phase: string, pipeline: PipelineStep[], extra: Partial<ActionState> = {}): ActionState {
  return { petId: P, actionKey: 'tease', phase, pipeline, ...extra };
}

function snapshot(): TeachQueueSnapshot {
  const item = (petId: string, actionKey: string, phase: string, attemptId: string) => ({ petId, actionKey, phase, attemptId });
  return {
    generation: {
      active: [item(OTHER, 'wave_paw', 'generating', 'a1')],
      waiting: [item(P, 'tease', 'user_queued', 'a2'), item(OTHER, 'scratch', 'user_queued', 'a3'), item(P, 'sit_idle', '', 'a4')],
      concurrencyLimit: 8,
    },
    processing: { active: [], waiting: [], concurrencyLimit: 1 },
    pipelineWorkerBusy: true,
  };
}

function show(props: Partial<TeachPipelineFooterProps>, handlers: Record<string, Handler> = {}) {
  const fake = installFakeIpc({ get_teach_queue_snapshot: () => snapshot(), ...handlers });
  const all: TeachPipelineFooterProps = {
    isAdmin: true,
    state: null,
    pending: false,
    petId: P,
    actionKey: 'tease',
    petName: (id) => names[id] ?? id,
    ...props,
  };
  const view = render(<TeachPipelineFooter {...all} />);
  return { fake, view, rerender: (more: Partial<TeachPipelineFooterProps>) => view.rerender(<TeachPipelineFooter {...all} {...more} />) };
}

function items() {
  return within(screen.getByRole('region', { name: 'Action pipeline' })).getAllByRole('listitem');
}

afterEach(() => cleanup());
beforeEach(() => {
  resetStores();
  useAccountStore.setState({ state: admin });
});

describe('teach pipeline footer', () => {
  it('shows the five placeholder steps while a teach awaits its first state', async () => {
    show({ pending: true, state: { petId: P, actionKey: 'tease', phase: 'idle', pipeline: [] } });
    await settle();
    const list = items().filter((li) => li.classList.contains('teach-pipeline__step'));
    expect(list.map((li) => li.dataset.status)).toEqual(['running', 'pending', 'pending', 'pending', 'pending']);
    expect(list[0].getAttribute('aria-current')).toBe('step');
    expect(list[0].textContent).toBe('Check playable clipChecking existing actionIn progress');
    expect(list[4].textContent).toBe('Install playable clipPending');
  });

  it.each<[string, [string, string, string?], string, boolean]>([
    ['pending and waiting for a slot', ['video', 'pending', 'generation_queued'], 'Queued', true],
    ['running in the queue', ['video', 'running', 'queued'], 'Queued', true],
    ['generating', ['video', 'running', 'generating'], 'In progress', false],
    ['a detail without a label', ['video', 'completed', 'mystery'], 'Completed', false],
  ])('a video step %s', async (_name, step, status, waiting) => {
    show({ state: state('user_queued', steps(['playable', 'completed', 'missing_playable'], step)) });
    await settle();
    const video = items().find((li) => li.textContent?.startsWith('Prepare raw'))!;
    expect(within(video).getByText(status).classList.contains('teach-pipeline__status')).toBe(true);
    expect(video.hasAttribute('data-waiting')).toBe(waiting);
    expect(video.textContent).not.toContain('mystery');
  });

  it('shows the attempt error after the steps, but not while checking', async () => {
    const failed = state('failed', steps(['playable', 'completed'], ['video', 'failed', 'generating']), { error: 'Service said no.' });
    const { rerender } = show({ state: failed });
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Service said no.');
    rerender({ state: { ...failed, phase: 'failed' }, pending: true });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each<[string, Partial<TeachPipelineFooterProps>]>([
    ['a user who is no administrator', { isAdmin: false, state: state('failed', steps(['playable', 'failed']), { error: 'x' }) }],
    ['a state without steps', { state: state('idle', []) }],
    ['a pending teach of a busy action', { pending: true, state: state('queued', []) }],
  ])('shows nothing for %s', async (_name, props) => {
    const { view } = show(props);
    await settle();
    expect(view.container.innerHTML).toBe('');
  });

  it('summarises each lane and lists its items when opened', async () => {
    show({ state: state('user_queued', steps(['playable', 'completed'], ['video', 'pending', 'generation_queued'], ['download', 'pending'], ['process', 'pending'])) });
    await settle();
    const generation = screen.getByRole('button', { name: 'Generation · 1 occupied / 8 max · 3 waiting' });
    expect(generation.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(generation);
    expect(generation.getAttribute('aria-expanded')).toBe('true');
    const rows = within(generation.closest('.teach-queue-lane') as HTMLElement).getAllByRole('listitem');
    expect(rows.map((li) => li.textContent)).toEqual([
      'Biscuitwave pawIn progress',
      'MochiteaseWaiting for generation',
      'BiscuitscratchWaiting for generation',
      'Mochisit idle',
    ]);
    expect(rows.map((li) => li.hasAttribute('data-active'))).toEqual([true, false, false, false]);
    expect(rows[1].getAttribute('aria-current')).toBe('true');
    expect(rows.filter((li) => li.hasAttribute('aria-current'))).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: 'Processing · 0 occupied / 1 max · 0 waiting' }));
    screen.getByText('Local processing worker is running.');
    screen.getByText('No tasks.');
  });

  it('has no serious or critical axe violation with both lanes open and an error', async () => {
    const { view } = show({
      state: state(
        'failed',
        steps(['playable', 'completed'], ['video', 'completed'], ['download', 'completed'], ['process', 'failed', 'encoding'], ['install', 'skipped']),
        { error: 'No frames.' },
      ),
    });
    await settle();
    for (const button of screen.getAllByRole('button')) fireEvent.click(button);
    const result = await axe.run(view.container, { rules: { 'color-contrast': { enabled: false } } });
    const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    expect(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)).toEqual([]);
  });

  it('closes the lanes when another action is selected', async () => {
    const pipeline = steps(['playable', 'completed'], ['video', 'running', 'queued']);
    const { rerender } = show({ state: state('queued', pipeline) });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /^Generation/ }));
    rerender({ actionKey: 'scratch', state: { ...state('queued', pipeline), actionKey: 'scratch' } });
    expect(screen.getByRole('button', { name: /^Generation/ }).getAttribute('aria-expanded')).toBe('false');
  });
});

describe('teach queue snapshot', () => {
  const pipeline = steps(['playable', 'completed'], ['video', 'running', 'queued']);

  it('a failed load keeps the last snapshot and offers a retry', async () => {
    const { fake } = show({ state: state('queued', pipeline) });
    await settle();
    fake.handlers.get_teach_queue_snapshot = () => Promise.reject('busy');
    act(() => upsertActionState({ petId: OTHER, actionKey: 'scratch', phase: 'generating' }));
    await settle();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('Could not refresh the task queue. Please try again.');
    screen.getByRole('button', { name: /^Generation · 1 occupied/ });
    fake.handlers.get_teach_queue_snapshot = () => snapshot();
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(fake.commandsCalled().filter((c) => c === 'get_teach_queue_snapshot')).toHaveLength(3);
  });

  it('drops an answer that arrives after the user signed out', async () => {
    const answer = deferred<TeachQueueSnapshot>();
    show({ state: state('queued', pipeline) }, { get_teach_queue_snapshot: () => answer.promise });
    await settle();
    act(() => useAccountStore.setState({ state: { status: 'signedOut' } }));
    await act(async () => {
      answer.resolve(snapshot());
    });
    await settle();
    expect(screen.queryByRole('button', { name: /^Generation/ })).toBeNull();
  });

  it('loads only for an administrator', async () => {
    useAccountStore.setState({ state: { status: 'signedIn', user: { id: 'u1', role: 'member' } } });
    const { fake } = show({ state: state('queued', pipeline) });
    await settle();
    act(() => upsertActionState({ petId: P, actionKey: 'tease', phase: 'generating', pipeline }));
    await settle();
    expect(fake.commandsCalled()).not.toContain('get_teach_queue_snapshot');
  });
});
