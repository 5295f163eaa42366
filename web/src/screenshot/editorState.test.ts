import { describe, expect, it } from 'vitest';
import type { Point } from './editorGeometry';
import { editorReducer, initialEditorState, type EditorAction, type EditorState, type Pen } from './editorState';

const pen: Pen = { tool: 'rect', color: '#ff0000', width: 6 };
const p = (x: number, y: number): Point => ({ x, y });

function drag(state: EditorState, from: Point, to: Point): EditorState {
  const actions: EditorAction[] = [
    { type: 'down', point: from, pen },
    { type: 'move', point: to },
    { type: 'up', point: to },
  ];
  return actions.reduce(editorReducer, state);
}

const withSelection = () => drag(initialEditorState(), p(100, 100), p(300, 200));

describe('editor selection', () => {
  it.each([
    [p(10, 10), p(17, 50), null, 'screenshot_hint_too_small'],
    [p(10, 10), p(50, 17), null, 'screenshot_hint_too_small'],
    [p(10, 10), p(18, 18), { x: 10, y: 10, width: 8, height: 8 }, 'screenshot_hint_selected'],
    [p(300, 200), p(100, 100), { x: 100, y: 100, width: 200, height: 100 }, 'screenshot_hint_selected'],
  ])('a drag from %j to %j selects %j', (from, to, selection, hint) => {
    const state = drag(initialEditorState(), from, to);
    expect(state.selection).toEqual(selection);
    expect(state.hint).toEqual({ key: hint });
    expect(state.dragStart).toBeNull();
  });

  it('follows the pointer while selecting', () => {
    let state = editorReducer(initialEditorState(), { type: 'down', point: p(50, 60), pen });
    expect(state.selection).toEqual({ x: 50, y: 60, width: 0, height: 0 });
    state = editorReducer(state, { type: 'move', point: p(20, 80) });
    expect(state.selection).toEqual({ x: 20, y: 60, width: 30, height: 20 });
  });

  it('ignores moves and releases without a press', () => {
    const state = withSelection();
    expect(editorReducer(state, { type: 'move', point: p(1, 1) })).toBe(state);
    expect(editorReducer(state, { type: 'up', point: p(1, 1) })).toBe(state);
  });
});

describe('editor marks', () => {
  it.each([
    ['inside', p(150, 150), p(160, 150), 1],
    ['on the edge', p(100, 100), p(110, 100), 1],
    ['by 6 image pixels (dropped)', p(150, 150), p(156, 150), 0],
    ['by just over 6 image pixels diagonally', p(150, 150), p(155, 155), 1],
  ])('a drag %s of the selection adds %s mark(s)', (_name, from, to, count) => {
    const state = drag(withSelection(), from, to);
    expect(state.marks).toHaveLength(count);
    expect(state.selection).toEqual({ x: 100, y: 100, width: 200, height: 100 });
    expect(state.draft).toBeNull();
    if (count) expect(state.marks[0]).toEqual({ ...pen, start: from, end: to });
  });

  it('shows the draft while it is drawn and commits only the released mark', () => {
    let state = editorReducer(withSelection(), { type: 'down', point: p(120, 120), pen: { ...pen, tool: 'arrow' } });
    state = editorReducer(state, { type: 'move', point: p(200, 150) });
    expect(state.draft).toMatchObject({ tool: 'arrow', start: p(120, 120), end: p(200, 150) });
    expect(state.marks).toEqual([]);
    state = editorReducer(state, { type: 'up', point: p(210, 160) });
    expect(state.marks).toEqual([{ tool: 'arrow', color: '#ff0000', width: 6, start: p(120, 120), end: p(210, 160) }]);
  });

  it('a press outside the selection starts a new one and clears every mark', () => {
    const marked = drag(drag(withSelection(), p(150, 150), p(200, 180)), p(110, 110), p(130, 130));
    expect(marked.marks).toHaveLength(2);
    const next = editorReducer(marked, { type: 'down', point: p(400, 400), pen });
    expect(next.marks).toEqual([]);
    expect(next.selection).toEqual({ x: 400, y: 400, width: 0, height: 0 });
    expect(next.selecting).toBe(true);
  });

  it('reset forgets the selection, marks and hint', () => {
    const state = drag(withSelection(), p(150, 150), p(200, 180));
    expect(editorReducer(state, { type: 'reset' })).toEqual(initialEditorState());
  });
});
