// The screenshot window: the capture dimmed on a canvas, a selection with marks, and a
// toolbar that copies, saves, pins or cancels. Painting happens only on changes.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from 'react';
import { clipToolErrorMessage } from '../clipTools/usePetActionMenu';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { cx } from '../kit/cx';
import { nativeClient, onNativeEvent } from '../native/client';
import type { FinishScreenshotInput } from '../native/types';
import { exportSelection, paintEditor } from './editorDrawing';
import {
  ACCENT_COLOR,
  TOOLS,
  clientToImage,
  isValidSelection,
  markWidth,
  rectContains,
  screenshotFileName,
  toolbarPosition,
  withoutPngExtension,
  type Point,
  type Tool,
} from './editorGeometry';
import { editorReducer, initialEditorState, type Hint } from './editorState';
import type { PinnedPayload } from './PinnedScreenshotView';
import './screenshot.css';

export type FinishAction = 'pin' | 'copy' | 'save' | 'cancel';

const TOOL_LABELS: Record<Tool, () => string> = {
  rect: m.screenshot_tool_rect,
  oval: m.screenshot_tool_oval,
  arrow: m.screenshot_tool_arrow,
  mosaic: m.screenshot_tool_mosaic,
};

function hintText(hint: Hint): string {
  return 'text' in hint ? hint.text : m[hint.key]();
}

function isPayload(value: unknown): value is PinnedPayload {
  return value !== null && typeof value === 'object' && typeof (value as PinnedPayload).imageDataUrl === 'string';
}

function Icon({ name }: { name: Tool | FinishAction }) {
  const common = { fill: 'none', stroke: 'currentColor', strokeWidth: 1.8, strokeLinecap: 'round' as const, strokeLinejoin: 'round' as const };
  const shapes: Record<Tool | FinishAction, ReactNode> = {
    rect: <rect x="2.5" y="3.5" width="11" height="9" rx="2" {...common} />,
    oval: <ellipse cx="8" cy="8" rx="5.5" ry="4.5" {...common} />,
    arrow: <path d="M3 13L13 3M7 3h6v6" {...common} />,
    mosaic: (
      <g fill="currentColor">
        <rect x="2" y="2" width="4" height="4" />
        <rect x="10" y="2" width="4" height="4" />
        <rect x="6" y="6" width="4" height="4" />
        <rect x="2" y="10" width="4" height="4" />
        <rect x="10" y="10" width="4" height="4" />
      </g>
    ),
    copy: (
      <g {...common}>
        <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
        <path d="M10.5 3.5v-1H3.5a1 1 0 0 0-1 1v7h1" />
      </g>
    ),
    save: <path d="M8 2.5v8M4.5 7.5L8 11l3.5-3.5M3 13.5h10" {...common} />,
    pin: <path d="M6 2.5h4l-.5 4 2.5 2.5H4l2.5-2.5zM8 9v4.5" {...common} />,
    cancel: <path d="M4 4l8 8M12 4l-8 8" {...common} />,
  };
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" focusable="false">
      {shapes[name]}
    </svg>
  );
}

const ACTIONS: { action: FinishAction; label: () => string; title: () => string }[] = [
  { action: 'copy', label: m.screenshot_copy, title: m.screenshot_copy_title },
  { action: 'save', label: m.screenshot_save, title: m.screenshot_save_title },
  { action: 'pin', label: m.screenshot_pin, title: m.screenshot_pin_title },
  { action: 'cancel', label: m.screenshot_close, title: m.screenshot_close_title },
];

export function ScreenshotEditor() {
  useLocale();
  const [payload, setPayload] = useState<PinnedPayload | null>(null);
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const [loadCount, setLoadCount] = useState(0);
  const [state, dispatch] = useReducer(editorReducer, undefined, initialEditorState);
  const [tool, setTool] = useState<Tool>('rect');
  const [color, setColor] = useState(ACCENT_COLOR);
  const [strokeWidth, setStrokeWidth] = useState(4);
  const [toolbarWidth, setToolbarWidth] = useState(0);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const toolbarRef = useRef<HTMLDivElement | null>(null);
  // Whether this session's finish is in flight. A save keeps its finish
  // waiting on the dialog; a new capture is a new session that must not wait.
  const finishingRef = useRef(false);
  const sessionRef = useRef(0);
  // Set from a pointer press to its release, so that plain mouse moves cost nothing.
  const dragging = useRef(false);
  const readyFor = useRef<PinnedPayload | null>(null);
  // The latest state for the window's key listener.
  const latest = useRef({ state, image });
  latest.current = { state, image };

  useEffect(() => {
    let live = true;
    nativeClient()
      .getScreenshotPayload()
      .then((value) => {
        if (live && isPayload(value)) setPayload((current) => current ?? value);
      })
      .catch(() => {});
    const stops = [
      onNativeEvent<unknown>('screenshot-payload', (value) => {
        if (!isPayload(value)) return;
        sessionRef.current += 1;
        finishingRef.current = false;
        dispatch({ type: 'reset' });
        setPayload(value);
      }),
      onNativeEvent('screenshot-reset', () => {
        dispatch({ type: 'reset' });
        setPayload(null);
        setImage(null);
      }),
    ];
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
  }, []);

  // Loads each new capture, then tells the native side it may show the window.
  useEffect(() => {
    if (!payload) return undefined;
    let live = true;
    const frames: number[] = [];
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ready = () => {
      if (!live || readyFor.current === payload) return;
      readyFor.current = payload;
      nativeClient()
        .screenshotReady()
        .catch(() => {
          if (live) dispatch({ type: 'hint', hint: { key: 'screenshot_hint_show_failed' } });
        });
    };
    const loaded = new Image();
    loaded.onload = () => {
      if (!live) return;
      const canvas = canvasRef.current;
      if (canvas) {
        canvas.width = loaded.naturalWidth;
        canvas.height = loaded.naturalHeight;
      }
      setImage(loaded);
      setLoadCount((count) => count + 1);
      frames.push(requestAnimationFrame(() => frames.push(requestAnimationFrame(ready))));
      timer = setTimeout(ready, 100);
    };
    loaded.onerror = () => {
      if (!live) return;
      nativeClient()
        .finishScreenshot({ action: 'cancel' })
        .catch(() => {});
    };
    loaded.src = payload.imageDataUrl;
    return () => {
      live = false;
      loaded.onload = null;
      loaded.onerror = null;
      frames.forEach((frame) => cancelAnimationFrame(frame));
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [payload]);

  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext('2d');
    if (!canvas || !context || loadCount === 0) return;
    if (!image) {
      context.clearRect(0, 0, canvas.width, canvas.height);
      return;
    }
    paintEditor(context, image, {
      selection: state.selection,
      marks: state.marks,
      draft: state.draft,
      scaleFactor: payload?.scaleFactor ?? null,
    });
  }, [image, loadCount, payload, state.selection, state.marks, state.draft]);

  const finish = useCallback(async (action: FinishAction, imageDataUrl?: string) => {
    const session = sessionRef.current;
    finishingRef.current = true;
    const { selection } = latest.current.state;
    const input: FinishScreenshotInput = { action };
    if (imageDataUrl) input.imageDataUrl = imageDataUrl;
    if (selection) input.selection = { ...selection };
    input.fileName = screenshotFileName(new Date(), withoutPngExtension(m.screenshot_file_fallback()));
    try {
      await nativeClient().finishScreenshot(input);
    } catch (error) {
      if (sessionRef.current === session) dispatch({ type: 'hint', hint: { text: clipToolErrorMessage(error) } });
    } finally {
      if (sessionRef.current === session) finishingRef.current = false;
    }
  }, []);

  const act = (action: FinishAction) => {
    if (finishingRef.current) return;
    const { state: current, image: loadedImage } = latest.current;
    if (action !== 'cancel' && !current.selection) {
      dispatch({ type: 'hint', hint: { key: 'screenshot_hint_need_selection' } });
      return;
    }
    void finish(action, action === 'cancel' ? undefined : exportSelection(loadedImage, current.selection, current.marks));
  };

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      void finish('cancel');
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [finish]);

  const pointOf = (event: { clientX: number; clientY: number }): Point | null => {
    const canvas = canvasRef.current;
    if (!canvas || !latest.current.image) return null;
    const box = canvas.getBoundingClientRect();
    return clientToImage(
      event.clientX,
      event.clientY,
      { x: box.left, y: box.top, width: box.width, height: box.height },
      { width: canvas.width, height: canvas.height },
    );
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    if (event.button !== 0 || finishingRef.current) return;
    const point = pointOf(event);
    if (!point) return;
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured.
    }
    dragging.current = true;
    dispatch({ type: 'down', point, pen: { tool, color, width: markWidth(strokeWidth, payload?.scaleFactor) } });
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    if (!dragging.current) return;
    const point = pointOf(event);
    if (point) dispatch({ type: 'move', point });
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    if (!dragging.current) return;
    dragging.current = false;
    const point = pointOf(event);
    if (point) dispatch({ type: 'up', point });
    try {
      if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    } catch {
      // Nothing to release.
    }
  };

  const onDoubleClick = (event: ReactMouseEvent<HTMLCanvasElement>) => {
    event.preventDefault();
    const point = pointOf(event);
    const { selection } = latest.current.state;
    if (point && isValidSelection(selection) && rectContains(selection, point)) act('copy');
  };

  const showToolbar = state.selection !== null && image !== null;
  // Measured after every render: the toolbar's width follows its labels and
  // the tool in use; the guard stops the update once the width holds.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const width = Math.ceil(toolbarRef.current?.getBoundingClientRect().width ?? 0);
    if (showToolbar && width !== toolbarWidth) setToolbarWidth(width);
  });

  const position =
    showToolbar && state.selection && image
      ? toolbarPosition(
          state.selection,
          { width: image.naturalWidth, height: image.naturalHeight },
          { width: window.innerWidth, height: window.innerHeight },
          toolbarWidth,
        )
      : null;

  return (
    <main className="screenshot-overlay-window" data-testid="route-screenshot" data-route-view="screenshot">
      <canvas
        ref={canvasRef}
        className="screenshot-canvas"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        onDoubleClick={onDoubleClick}
      />
      <div className="screenshot-hint" role="status">
        {hintText(state.hint)}
      </div>
      {position ? (
        <div
          ref={toolbarRef}
          className="screenshot-toolbar"
          style={{ left: `${position.left}px`, top: `${position.top}px` }}
          onPointerDown={(event) => event.stopPropagation()}
        >
          {TOOLS.map((name) => (
            <button
              key={name}
              type="button"
              className={cx('screenshot-button', tool === name && 'active')}
              aria-pressed={tool === name}
              title={TOOL_LABELS[name]()}
              data-tool={name}
              onClick={() => setTool(name)}
            >
              <Icon name={name} />
              <span>{TOOL_LABELS[name]()}</span>
            </button>
          ))}
          <input
            type="color"
            className="screenshot-color"
            value={color}
            aria-label={m.screenshot_annotate_color()}
            title={m.screenshot_annotate_color()}
            onChange={(event) => setColor(event.target.value)}
          />
          <input
            type="range"
            className="screenshot-width"
            min={2}
            max={12}
            step={1}
            value={strokeWidth}
            aria-label={m.screenshot_annotate_width()}
            title={m.screenshot_annotate_width()}
            onChange={(event) => setStrokeWidth(Number(event.target.value))}
          />
          {ACTIONS.map(({ action, label, title }) => (
            <button
              key={action}
              type="button"
              className="screenshot-button"
              title={title()}
              data-action={action}
              onClick={() => act(action)}
            >
              <Icon name={action} />
              <span>{label()}</span>
            </button>
          ))}
        </div>
      ) : null}
    </main>
  );
}
