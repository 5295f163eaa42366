// Scroll memory: restores a scrolling element to the offset remembered
// under a key, and remembers it again when the user scrolls.
import { useCallback } from 'react';
import { setScrollPosition, useControlPanelSession } from '../stores/controlPanelSession';

export const SCROLL_SAVE_DELAY_MS = 150;

/**
 * Attaches the memory to an element; gives the detach function. While "restoring",
 * every change of the content, size or loading inside the element puts the offset
 * back to the target; any sign of the user taking over ends restoring.
 */
export function attachScrollMemory(element: HTMLElement, key: string): () => void {
  const target = useControlPanelSession.getState().scrollPositions[key] ?? 0;
  let restoring = true;
  let saveTimer: ReturnType<typeof setTimeout> | undefined;
  // The offset last restored or scrolled to. The element may outlive the key
  // (one scroller for several tabs): when the detach runs, the next key's
  // content may already be in and the offset cut to its height.
  let known: number | undefined;

  const save = () => {
    if (!restoring) setScrollPosition(key, Math.max(0, known ?? element.scrollTop));
  };
  const restore = () => {
    if (!restoring) return;
    element.scrollTop = target;
    if (Math.abs(element.scrollTop - target) < 1) {
      restoring = false;
      known = element.scrollTop;
    }
  };
  const takeOver = () => {
    restoring = false;
    known = undefined;
  };
  const onScroll = () => {
    if (restoring) return;
    known = element.scrollTop;
    if (saveTimer !== undefined) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = undefined;
      save();
    }, SCROLL_SAVE_DELAY_MS);
  };
  const saveNow = () => save();

  const mutations = typeof MutationObserver !== 'undefined' ? new MutationObserver(restore) : null;
  mutations?.observe(element, { childList: true, subtree: true, attributes: true, characterData: true });
  const resizes = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(restore) : null;
  if (resizes) {
    resizes.observe(element);
    if (element.firstElementChild) resizes.observe(element.firstElementChild);
  }
  const userEvents = ['wheel', 'touchstart', 'pointerdown', 'keydown'] as const;
  for (const name of userEvents) element.addEventListener(name, takeOver, { passive: true });
  element.addEventListener('load', restore, true);
  element.addEventListener('scroll', onScroll, { passive: true });
  document.addEventListener('visibilitychange', saveNow);
  window.addEventListener('pagehide', saveNow);
  window.addEventListener('beforeunload', saveNow);

  restore();

  return () => {
    if (saveTimer !== undefined) clearTimeout(saveTimer);
    save();
    mutations?.disconnect();
    resizes?.disconnect();
    for (const name of userEvents) element.removeEventListener(name, takeOver);
    element.removeEventListener('load', restore, true);
    element.removeEventListener('scroll', onScroll);
    document.removeEventListener('visibilitychange', saveNow);
    window.removeEventListener('pagehide', saveNow);
    window.removeEventListener('beforeunload', saveNow);
  };
}

/** The element callback to attach to a scrolling element (React 19 ref with clean-up). */
export function useScrollMemory(key: string): (element: HTMLElement | null) => (() => void) | undefined {
  return useCallback(
    (element: HTMLElement | null) => {
      if (!element) return undefined;
      return attachScrollMemory(element, key);
    },
    [key],
  );
}
