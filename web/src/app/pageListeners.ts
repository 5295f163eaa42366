// Page-wide listeners installed once at load. Drag regions
// (data-zonel-drag-region) are the shell's own page script's business.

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
