// The page's entry: start-up code that runs once when the bundle loads.
import { createRoot } from 'react-dom/client';
import './styles/fonts';
import './styles/tokens.css';
import './styles/base.css';
import './kit/kit.css';
import './controlPanel/controlPanel.css';
import { startControlPanelNavigation } from './app/navigation';
import { decideControlPanelWindow } from './app/pageFlags';
import { installContextMenuGuard } from './app/pageListeners';
import { Root } from './app/Root';
import { routeOfHash } from './app/routes';
import { stayOnLanguageChange } from './i18n/runtime';
import { hasNativeShell } from './native/client';
import { startStartupCoordinator } from './startup/coordinator';
import { setSessionPersistence } from './stores/controlPanelSession';

function startPage(): void {
  // 1-3. Page-wide flags.
  const controlPanel = decideControlPanelWindow(window.location.hash);
  setSessionPersistence(controlPanel);
  const insideShell = hasNativeShell();
  // The pet keeps its place and state when the language changes; it shows no text of its own.
  if (routeOfHash(window.location.hash) === 'pet') stayOnLanguageChange();

  // 4. The control panel starts its start-up coordinator (and, in the shell, its navigation).
  if (controlPanel) {
    const release = startStartupCoordinator();
    window.addEventListener('pagehide', () => release(), { once: true });
    if (insideShell) void startControlPanelNavigation();
  }

  // 5. Render.
  const rootElement = document.getElementById('root');
  if (!rootElement) throw new Error('Root element missing');
  createRoot(rootElement).render(<Root />);

  // 6. Platform attribute.
  if (insideShell && /windows/i.test(navigator.userAgent)) {
    document.documentElement.setAttribute('data-platform', 'windows');
  }
}

installContextMenuGuard();
try {
  startPage();
} catch (error) {
  console.error(error);
}
