// What the preview players share: the stage size, whether animation may run, the
// stable clip identity and the fitted sprite box.
import { useEffect, useRef, useState, type RefObject } from 'react';
import type { ClipRecord } from '../../pet/clips/clipCatalog';
import type { Rect, Size } from '../../pet/canvas/geometry';

const NO_SIZE: Size = { width: 0, height: 0 };

/** The stage's client size, re-measured on every resize; the observer is re-attached when `deps` change. */
export function useStageSize(ref: RefObject<HTMLElement | null>, deps: readonly unknown[]): Size {
  const [size, setSize] = useState<Size>(NO_SIZE);
  useEffect(() => {
    const element = ref.current;
    if (!element) return undefined;
    const measure = () => {
      const width = element.clientWidth;
      const height = element.clientHeight;
      setSize((previous) => (previous.width === width && previous.height === height ? previous : { width, height }));
    };
    measure();
    if (typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
    // The caller names what re-creates the stage element; `ref` itself never changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return size;
}

function documentVisible(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

/**
 * Whether a preview may animate: its tab is active, the document is visible and the
 * stage intersects the viewport (a hidden tab panel never intersects).
 */
export function usePreviewRunning(ref: RefObject<HTMLElement | null>, active: boolean): boolean {
  const [onScreen, setOnScreen] = useState(true);
  const [visible, setVisible] = useState(documentVisible);

  useEffect(() => {
    const onChange = () => setVisible(documentVisible());
    document.addEventListener('visibilitychange', onChange);
    return () => document.removeEventListener('visibilitychange', onChange);
  }, []);

  useEffect(() => {
    const element = ref.current;
    if (!element || typeof IntersectionObserver !== 'function') return undefined;
    const observer = new IntersectionObserver((entries) => {
      const last = entries[entries.length - 1];
      if (last) setOnScreen(last.isIntersecting);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);

  return active && onScreen && visible;
}

/** The same object for as long as the clip's serialised content stays the same. */
export function useStableClip(clip: ClipRecord): ClipRecord {
  const held = useRef<{ json: string; clip: ClipRecord } | null>(null);
  const json = JSON.stringify(clip);
  if (!held.current || held.current.json !== json) held.current = { json, clip };
  return held.current.clip;
}

/** The largest rectangle of the intrinsic aspect inside the stage, centred. */
export function fitCentred(stage: Size, intrinsic: Size): Rect | null {
  if (stage.width <= 0 || stage.height <= 0 || intrinsic.width <= 0 || intrinsic.height <= 0) return null;
  const factor = Math.min(stage.width / intrinsic.width, stage.height / intrinsic.height);
  const width = intrinsic.width * factor;
  const height = intrinsic.height * factor;
  return { left: (stage.width - width) / 2, top: (stage.height - height) / 2, width, height };
}
