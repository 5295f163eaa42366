// Where the actions submenu opens inside the menu window: level with its trigger when it
// fits, else shifted up so that every item stays 16 px inside the window, and scrolled
// when it is longer than the window allows.
export const SUBMENU_COLLISION_PADDING = 16;
export const SUBMENU_MAX_HEIGHT = 608;
/** The submenu's own padding: its first item sits level with the trigger. */
const ALIGN_OFFSET = -6;

export interface SubmenuPlacement {
  /** Top edge in window coordinates. */
  top: number;
  maxHeight: number;
}

export function submenuPlacement(triggerTop: number, contentHeight: number, windowHeight: number): SubmenuPlacement {
  const pad = SUBMENU_COLLISION_PADDING;
  const maxHeight = Math.max(0, Math.min(SUBMENU_MAX_HEIGHT, windowHeight - pad * 2));
  const height = Math.min(contentHeight, maxHeight);
  const top = Math.min(Math.max(triggerTop + ALIGN_OFFSET, pad), windowHeight - pad - height);
  return { top, maxHeight };
}
