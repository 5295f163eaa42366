// The editor's selection and marks as a reducer over pointer input in image pixels.
import {
  MIN_ANNOTATION_DRAG_PX,
  distance,
  isValidSelection,
  normalizeRect,
  rectContains,
  type Annotation,
  type Point,
  type Rect,
  type Tool,
} from './editorGeometry';

export type HintKey =
  | 'screenshot_hint_select'
  | 'screenshot_hint_selected'
  | 'screenshot_hint_too_small'
  | 'screenshot_hint_need_selection'
  | 'screenshot_hint_show_failed';

/** A catalog text by key, or a text as given (a native error). */
export type Hint = { key: HintKey } | { text: string };

export interface EditorState {
  selection: Rect | null;
  marks: Annotation[];
  draft: Annotation | null;
  dragStart: Point | null;
  selecting: boolean;
  hint: Hint;
}

/** What a new mark looks like; chosen in the toolbar. */
export interface Pen {
  tool: Tool;
  color: string;
  /** In image pixels. */
  width: number;
}

export type EditorAction =
  | { type: 'reset' }
  | { type: 'down'; point: Point; pen: Pen }
  | { type: 'move'; point: Point }
  | { type: 'up'; point: Point }
  | { type: 'hint'; hint: Hint };

export function initialEditorState(): EditorState {
  return { selection: null, marks: [], draft: null, dragStart: null, selecting: false, hint: { key: 'screenshot_hint_select' } };
}

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  switch (action.type) {
    case 'reset':
      return initialEditorState();
    case 'hint':
      return { ...state, hint: action.hint };
    case 'down': {
      const { point, pen } = action;
      if (state.selection && rectContains(state.selection, point)) {
        return { ...state, dragStart: point, selecting: false, draft: { ...pen, start: point, end: point } };
      }
      return { ...state, dragStart: point, selecting: true, draft: null, marks: [], selection: { x: point.x, y: point.y, width: 0, height: 0 } };
    }
    case 'move': {
      if (!state.dragStart) return state;
      if (state.selecting) return { ...state, selection: normalizeRect(state.dragStart, action.point) };
      return state.draft ? { ...state, draft: { ...state.draft, end: action.point } } : state;
    }
    case 'up': {
      if (!state.dragStart) return state;
      const ended = { ...state, dragStart: null, selecting: false, draft: null };
      if (state.selecting) {
        const rect = normalizeRect(state.dragStart, action.point);
        const valid = isValidSelection(rect);
        return { ...ended, selection: valid ? rect : null, hint: { key: valid ? 'screenshot_hint_selected' : 'screenshot_hint_too_small' } };
      }
      if (state.draft) {
        const mark = { ...state.draft, end: action.point };
        if (distance(mark.start, mark.end) > MIN_ANNOTATION_DRAG_PX) return { ...ended, marks: [...state.marks, mark] };
      }
      return ended;
    }
  }
}
