// Cuts a window with a still outline (a panel's rounded box) to it on desktops without
// a compositing manager: once shown, and again when the window or the element changes size.
import { useLayoutEffect, useMemo, type RefObject } from 'react';
import { hasNativeShell } from './client';
import { elementsShape, shellWindowShape } from './windowShape';

export function useWindowCut(element: RefObject<Element | null>, radius: number): void {
  const shape = useMemo(() => shellWindowShape(), []);
  useLayoutEffect(() => {
    if (!hasNativeShell()) return undefined;
    const cut = () => shape.update(elementsShape([element.current], radius));
    const onVisible = () => {
      if (document.visibilityState === 'visible') cut();
    };
    cut();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(cut) : null;
    if (element.current) observer?.observe(element.current);
    window.addEventListener('resize', cut);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', cut);
      document.removeEventListener('visibilitychange', onVisible);
      shape.dispose();
    };
  }, [shape, element, radius]);
}
