// Page-wide listeners installed once at load.
import { hasNativeShell, startWindowDragging, toggleWindowMaximize } from '../native/client';

/** The browser's context menu opens only inside inputs, text areas and editable elements. */
export function allowsContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, [contenteditable="true"]') !== null;
}

export function installContextMenuGuard(doc: Document = document): void {
  doc.addEventListener('contextmenu', (event) => {
    if (!allowsContextMenu(event.target)) event.preventDefault();
  });
}

/**
 * Elements with data-zonel-drag-region move the window on a left press directly on
 * them; a double click toggles the maximised state. Both are the shell's commands.
 */
export function installDragRegions(doc: Document = document): void {
  doc.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !hasNativeShell()) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-zonel-drag-region')) return;
    if (event.detail === 2) toggleWindowMaximize().catch(() => {});
    else startWindowDragging().catch(() => {});
  });
}
