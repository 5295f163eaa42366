import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { preferences } from '../testing/fixtures';
import { LanguageSelect } from './LanguageSelect';
import * as m from './messages';

afterEach(() => cleanup());

describe('LanguageSelect', () => {
  it('offers the nine languages by their native names and saves the chosen code', () => {
    const update = vi.fn();
    render(<LanguageSelect prefs={preferences({ locale: 'pt' })} update={update} />);
    const select = screen.getByLabelText(m.app_language()) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['en', 'English'],
      ['zh', '简体中文'],
      ['ja', '日本語'],
      ['ko', '한국어'],
      ['es', 'Español'],
      ['pt', 'Português (Brasil)'],
      ['de', 'Deutsch'],
      ['fr', 'Français'],
      ['it', 'Italiano'],
    ]);
    expect(select.value).toBe('pt');
    fireEvent.change(select, { target: { value: 'ko' } });
    expect(update).toHaveBeenCalledWith({ locale: 'ko' });
  });
});

describe('LanguageSelect commits on a deliberate choice only', () => {
  const show = () => {
    const update = vi.fn();
    render(<LanguageSelect prefs={preferences({ locale: 'en' })} update={update} />);
    return { update, select: screen.getByLabelText(m.app_language()) as HTMLSelectElement };
  };
  // An arrow key on the closed control moves its option and fires a change.
  const arrow = (select: HTMLSelectElement, key: string, value: string) => {
    fireEvent.keyDown(select, { key });
    fireEvent.change(select, { target: { value } });
  };

  it.each<[string, (select: HTMLSelectElement) => void, string[]]>([
    ['arrow keys alone', (s) => { arrow(s, 'ArrowDown', 'zh'); arrow(s, 'ArrowDown', 'ja'); }, []],
    ['arrow keys, then Enter', (s) => { arrow(s, 'ArrowDown', 'zh'); arrow(s, 'ArrowDown', 'ja'); fireEvent.keyDown(s, { key: 'Enter' }); }, ['ja']],
    ['arrow keys, then leaving the control', (s) => { arrow(s, 'ArrowDown', 'zh'); fireEvent.blur(s); }, ['zh']],
    ['type-ahead, then Enter', (s) => { arrow(s, 'd', 'de'); fireEvent.keyDown(s, { key: 'Enter' }); }, ['de']],
    ['arrow keys, Escape, then leaving', (s) => { arrow(s, 'ArrowDown', 'zh'); fireEvent.keyDown(s, { key: 'Escape' }); fireEvent.blur(s); }, []],
    ['back to the saved language, then leaving', (s) => { arrow(s, 'ArrowDown', 'zh'); arrow(s, 'ArrowUp', 'en'); fireEvent.blur(s); }, []],
    ['a pick with the pointer', (s) => { fireEvent.mouseDown(s); fireEvent.change(s, { target: { value: 'ko' } }); }, ['ko']],
    ['a pick in the open list after a stray arrow key', (s) => { fireEvent.keyDown(s, { key: 'ArrowUp' }); fireEvent.mouseDown(s); fireEvent.change(s, { target: { value: 'fr' } }); }, ['fr']],
    ['Enter in the open list', (s) => { fireEvent.keyDown(s, { key: 'Enter' }); fireEvent.change(s, { target: { value: 'it' } }); }, ['it']],
  ])('%s', (_name, act, saved) => {
    const { update, select } = show();
    act(select);
    expect(update.mock.calls.map(([patch]) => patch.locale)).toEqual(saved);
  });

  it('shows the browsed option until it is committed', () => {
    const { select } = show();
    arrow(select, 'ArrowDown', 'zh');
    expect(select.value).toBe('zh');
  });
});
