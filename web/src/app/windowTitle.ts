// Window title rule, in the page's current language.
import * as m from '../i18n/messages';
import { setWindowTitle } from '../native/client';
import { isWindowsShell } from './pageFlags';
import { isControlPanelHash, routePath } from './routes';

/** The title for a hash, or undefined when the rule leaves the title alone. */
export function windowTitleFor(hash: string, windowsShell: boolean): string | undefined {
  if (isControlPanelHash(hash)) return windowsShell ? '' : m.window_title_control_panel();
  const path = routePath(hash);
  if (path.startsWith('/screenshot-pin')) return m.window_title_screenshot_pin();
  if (path.startsWith('/screenshot')) return m.window_title_screenshot();
  return undefined;
}

/** Sets the title of the page's own window through the shell; every failure is ignored. */
export function applyWindowTitle(hash: string = typeof window === 'undefined' ? '' : window.location.hash): void {
  try {
    const title = windowTitleFor(hash, isWindowsShell());
    if (title === undefined) return;
    setWindowTitle(title).catch(() => {});
  } catch {
    // ignored
  }
}
