import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useControlPanelSession } from '../stores/controlPanelSession';
import { resetStores } from '../testing/resetStores';
import { CommittedInput } from './CommittedInput';
import { HelpPopover } from './HelpPopover';
import { attachScrollMemory } from './scrollMemory';
import { Section } from './Section';
import { Segmented } from './Segmented';
import { Toggle } from './Toggle';

beforeEach(() => resetStores());
afterEach(() => cleanup());

describe('CommittedInput', () => {
  it('commits once on leaving the field, and not at all when the text went back', () => {
    const onCommit = vi.fn();
    render(<CommittedInput value="Tom" onCommit={onCommit} aria-label="name" />);
    const input = screen.getByLabelText('name') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'Tim' } });
    fireEvent.blur(input);
    expect(onCommit).toHaveBeenCalledTimes(1);
    expect(onCommit).toHaveBeenCalledWith('Tim');
    fireEvent.change(input, { target: { value: 'Tam' } });
    fireEvent.change(input, { target: { value: 'Tom' } });
    fireEvent.blur(input);
    expect(onCommit).toHaveBeenCalledTimes(1);
  });

  it('Escape restores the value and a later blur commits nothing', () => {
    const onCommit = vi.fn();
    render(<CommittedInput value="Tom" onCommit={onCommit} aria-label="name" />);
    const input = screen.getByLabelText('name') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'Tim' } });
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(input.value).toBe('Tom');
    fireEvent.blur(input);
    expect(onCommit).not.toHaveBeenCalled();
  });

  it('with a draft key, shows an existing draft instead of the value and commits it on leaving', () => {
    useControlPanelSession.setState({ textDrafts: { 'adopt-name:p1': 'Zure' } });
    const onCommit = vi.fn();
    render(<CommittedInput value="Pet" onCommit={onCommit} draftKey="adopt-name:p1" aria-label="name" />);
    const input = screen.getByLabelText('name') as HTMLInputElement;
    expect(input.value).toBe('Zure');
    fireEvent.change(input, { target: { value: 'Zure2' } });
    expect(useControlPanelSession.getState().textDrafts['adopt-name:p1']).toBe('Zure2');
    fireEvent.blur(input);
    expect(onCommit).toHaveBeenCalledWith('Zure2');
    expect(useControlPanelSession.getState().textDrafts).toEqual({});
  });
});

describe('Toggle', () => {
  it('calls on-change with the opposite and keeps the focus', () => {
    const onChange = vi.fn();
    render(<Toggle checked={false} onChange={onChange} label="sound" />);
    const button = screen.getByRole('switch', { name: 'sound' });
    button.focus();
    fireEvent.click(button);
    expect(onChange).toHaveBeenCalledWith(true);
    expect(document.activeElement).toBe(button);
    expect(button.getAttribute('aria-checked')).toBe('false');
  });
});

describe('HelpPopover', () => {
  it('opens on a click, closes on a second click and on a press outside', () => {
    render(
      <div>
        <span data-testid="outside">x</span>
        <HelpPopover text="Details" />
      </div>,
    );
    const button = screen.getByRole('button');
    fireEvent.click(button);
    const tip = screen.getByRole('tooltip');
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(button.getAttribute('aria-describedby')).toBe(tip.id);
    fireEvent.click(button);
    expect(screen.queryByRole('tooltip')).toBeNull();
    fireEvent.click(button);
    fireEvent.pointerDown(screen.getByTestId('outside'));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });
});

describe('Segmented', () => {
  it('renders tabs in order with the selected one marked', () => {
    const onChange = vi.fn();
    render(
      <Segmented
        value="b"
        options={[{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }]}
        onChange={onChange}
        className="extra"
        titleFor={(label) => `Go ${label}`}
      />,
    );
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((tab) => [tab.textContent, tab.getAttribute('aria-selected'), tab.className, tab.title])).toEqual([
      ['A', 'false', '', 'Go A'],
      ['B', 'true', 'is-active', 'Go B'],
    ]);
    expect(screen.getByRole('tablist').className).toBe('control-panel-segmented extra');
    fireEvent.click(tabs[0]);
    expect(onChange).toHaveBeenCalledWith('a');
  });

  it('follows the tab pattern: one tab stop, ids, and the selected tab controls its panel', () => {
    render(<Segmented value="b" options={[{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }]} onChange={() => {}} idPrefix="p" />);
    expect(screen.getAllByRole('tab').map((tab) => [tab.id, tab.tabIndex, tab.getAttribute('aria-controls')])).toEqual([
      ['p-tab-a', -1, null],
      ['p-tab-b', 0, 'p-panel-b'],
    ]);
  });

  it.each<[string, string, string | null]>([
    ['ArrowRight', 'b', 'c'],
    ['ArrowDown', 'b', 'c'],
    ['ArrowRight', 'c', 'a'],
    ['ArrowLeft', 'a', 'c'],
    ['ArrowUp', 'b', 'a'],
    ['Home', 'c', 'a'],
    ['End', 'a', 'c'],
    ['Home', 'a', null],
    ['Enter', 'b', null],
  ])('%s on %s selects and focuses %s', (key, from, to) => {
    const onChange = vi.fn();
    const options = ['a', 'b', 'c'].map((value) => ({ value, label: value.toUpperCase() }));
    render(<Segmented value={from} options={options} onChange={onChange} />);
    const tab = (value: string) => screen.getByRole('tab', { name: value.toUpperCase() });
    tab(from).focus();
    fireEvent.keyDown(tab(from), { key });
    expect(onChange.mock.calls).toEqual(to === null ? [] : [[to]]);
    if (to !== null) expect(document.activeElement).toBe(tab(to));
  });
});

describe('Section', () => {
  it.each([
    ['title and hint', { title: 'Title', hint: 'Hint' }, ['H2', 'P']],
    ['action only', { action: <button type="button">go</button> }, ['SPAN', 'BUTTON']],
    ['nothing', {}, []],
  ])('%s', (_name, props, tags) => {
    const { container } = render(<Section {...props}>body</Section>);
    const section = container.querySelector('.control-panel-section')!;
    const found = [...section.querySelectorAll('.control-panel-section-header > *, .control-panel-section-hint')].map((el) => el.tagName);
    expect(found).toEqual(tags);
    expect(section.querySelector('.control-panel-section-body')?.textContent).toBe('body');
  });
});

describe('scroll memory', () => {
  function scroller(maxScroll: { value: number }): HTMLElement {
    const element = document.createElement('div');
    let top = 0;
    Object.defineProperty(element, 'scrollTop', {
      get: () => top,
      set: (value: number) => {
        top = Math.max(0, Math.min(value, maxScroll.value));
      },
    });
    document.body.appendChild(element);
    return element;
  }

  it('restores late content to the remembered offset and then saves user scrolls after 150 ms', async () => {
    vi.useFakeTimers();
    useControlPanelSession.setState({ scrollPositions: { 'tab:pets': 300 } });
    const max = { value: 0 };
    const element = scroller(max);
    const detach = attachScrollMemory(element, 'tab:pets');
    expect(element.scrollTop).toBe(0);
    // The content arrives: the offset is restored.
    max.value = 1000;
    element.appendChild(document.createElement('p'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(element.scrollTop).toBe(300);
    element.scrollTop = 120;
    element.dispatchEvent(new Event('scroll'));
    await vi.advanceTimersByTimeAsync(100);
    expect(useControlPanelSession.getState().scrollPositions['tab:pets']).toBe(300);
    await vi.advanceTimersByTimeAsync(50);
    expect(useControlPanelSession.getState().scrollPositions['tab:pets']).toBe(120);
    detach();
    vi.useRealTimers();
  });

  it('an offset beyond the content stays restoring and saves nothing until the user takes over', async () => {
    useControlPanelSession.setState({ scrollPositions: { k: 500 } });
    const max = { value: 100 };
    const element = scroller(max);
    const detach = attachScrollMemory(element, 'k');
    element.dispatchEvent(new Event('scroll'));
    detach();
    expect(useControlPanelSession.getState().scrollPositions.k).toBe(500);
    const again = attachScrollMemory(element, 'k');
    element.dispatchEvent(new Event('wheel'));
    element.scrollTop = 40;
    again();
    expect(useControlPanelSession.getState().scrollPositions.k).toBe(40);
  });

  it('saves the offset scrolled to even when the content has shrunk under it before the detach', () => {
    useControlPanelSession.setState({ scrollPositions: { a: 300, b: 0 } });
    const max = { value: 1000 };
    const element = scroller(max);
    const detach = attachScrollMemory(element, 'a');
    element.scrollTop = 250;
    element.dispatchEvent(new Event('scroll'));
    // Another key's shorter content replaces this one's in the same scroller.
    max.value = 40;
    element.scrollTop = element.scrollTop;
    detach();
    expect(useControlPanelSession.getState().scrollPositions.a).toBe(250);
    // Restored and left alone: the restored offset is kept.
    max.value = 1000;
    const again = attachScrollMemory(element, 'a');
    expect(element.scrollTop).toBe(250);
    max.value = 10;
    element.scrollTop = element.scrollTop;
    again();
    expect(useControlPanelSession.getState().scrollPositions.a).toBe(250);
  });
});
