import { beforeEach, describe, expect, it } from 'vitest';
import {
  SESSION_STORAGE_KEY,
  __testing,
  initialSessionState,
  readStoredSession,
  sanitizeSessionState,
  setScrollPosition,
  setSessionPersistence,
  setTextDraft,
  useControlPanelSession,
} from './controlPanelSession';

const initial = initialSessionState();

describe('sanitizeSessionState', () => {
  it.each([
    ['a non-object', 'hello', initial],
    ['null', null, initial],
    ['an array', [1, 2], initial],
    ['hideDone that is not exactly true', { hideDone: 'yes' }, initial],
    ['hideDone true', { hideDone: true }, { ...initial, hideDone: true }],
    [
      'a task draft of wrong types',
      { taskDraft: { editingId: 5, title: 3, note: null, remind: 'true', dueAtMs: -1 } },
      initial,
    ],
    [
      'a task draft of right types',
      { taskDraft: { editingId: 't1', title: 'Walk', note: 'park', remind: true, dueAtMs: 1700 } },
      { ...initial, taskDraft: { editingId: 't1', title: 'Walk', note: 'park', remind: true, dueAtMs: 1700 } },
    ],
    ['a non-object task draft', { taskDraft: 'x' }, initial],
    ['a non-finite due time', { taskDraft: { dueAtMs: Number.POSITIVE_INFINITY } }, initial],
    [
      'maps with entries of wrong types',
      {
        selectedClips: { a: 'wave', b: 3 },
        textDrafts: { k: 'text', n: null },
        scrollPositions: { 'tab:pets': 120, 'tab:care': -4, 'tab:x': 'ten', 'tab:y': 0 },
      },
      { ...initial, selectedClips: { a: 'wave' }, textDrafts: { k: 'text' }, scrollPositions: { 'tab:pets': 120, 'tab:y': 0 } },
    ],
    ['maps that are not plain objects', { selectedClips: ['wave'], textDrafts: 'x', scrollPositions: null }, initial],
  ])('%s', (_name, value, expected) => {
    expect(sanitizeSessionState(value)).toEqual(expected);
  });
});

describe('readStoredSession', () => {
  it.each([
    ['nothing stored', null, initial, false],
    ['version 2', JSON.stringify({ state: { hideDone: true }, version: 2 }), { ...initial, hideDone: true }, false],
    ['version 1 is migrated', JSON.stringify({ state: { hideDone: true }, version: 1 }), { ...initial, hideDone: true }, true],
    ['text that does not parse', '{oops', initial, true],
    [
      'a negative scroll position loses only that entry',
      JSON.stringify({ state: { scrollPositions: { a: -1, b: 5 } }, version: 2 }),
      { ...initial, scrollPositions: { b: 5 } },
      false,
    ],
  ])('%s', (_name, raw, state, migrated) => {
    expect(readStoredSession(raw)).toEqual({ state, migrated });
  });
});

describe('persistence', () => {
  beforeEach(() => __testing.reset());

  it('the control panel writes every change, sanitised, with version 2', () => {
    setSessionPersistence(true);
    setTextDraft('adopt-name:p1', 'Zure');
    setScrollPosition('tab:pets', 40);
    expect(JSON.parse(window.localStorage.getItem(SESSION_STORAGE_KEY)!)).toEqual({
      state: { ...initial, textDrafts: { 'adopt-name:p1': 'Zure' }, scrollPositions: { 'tab:pets': 40 } },
      version: 2,
    });
    setTextDraft('adopt-name:p1', null);
    expect(JSON.parse(window.localStorage.getItem(SESSION_STORAGE_KEY)!).state.textDrafts).toEqual({});
  });

  it('another window resets the store in memory and never writes the key', () => {
    const stored = JSON.stringify({ state: { hideDone: true }, version: 2 });
    window.localStorage.setItem(SESSION_STORAGE_KEY, stored);
    __testing.reset(stored);
    expect(useControlPanelSession.getState().hideDone).toBe(true);
    setSessionPersistence(false);
    expect(useControlPanelSession.getState()).toEqual(initial);
    useControlPanelSession.setState({ hideDone: true });
    setTextDraft('x', 'y');
    expect(window.localStorage.getItem(SESSION_STORAGE_KEY)).toBe(stored);
  });

  it('an older stored version is written back migrated when the control panel starts', () => {
    const old = JSON.stringify({ state: { hideDone: true, scrollPositions: { a: -1 } }, version: 1 });
    __testing.reset(old);
    setSessionPersistence(true);
    expect(JSON.parse(window.localStorage.getItem(SESSION_STORAGE_KEY)!)).toEqual({
      state: { ...initial, hideDone: true },
      version: 2,
    });
  });
});
