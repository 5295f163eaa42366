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
