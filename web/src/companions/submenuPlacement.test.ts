import { describe, expect, it } from 'vitest';
import { submenuPlacement } from './submenuPlacement';

describe('actions submenu placement', () => {
  it.each([
    // trigger top, content height, window height → top, max height
    ['fits level with its trigger', 68, 120, 294, 62, 262],
    ['eight basic actions in a window sized for eight: shifted up', 68, 252, 294, 26, 262],
    ['longer than the window allows: 608 px high, and scrolls', 68, 900, 654, 30, 608],
    ['a short window (a small work area)', 68, 252, 200, 16, 168],
    ['a trigger near the top edge', 4, 100, 294, 16, 262],
  ])('%s', (_name, triggerTop, content, window, top, maxHeight) => {
    const placed = submenuPlacement(triggerTop, content, window);
    expect(placed).toEqual({ top, maxHeight });
    // Every item is reachable: the box lies 16 px inside the window.
    expect(placed.top).toBeGreaterThanOrEqual(16);
    expect(placed.top + Math.min(content, placed.maxHeight)).toBeLessThanOrEqual(window - 16);
  });
});
