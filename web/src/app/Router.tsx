// The hash router: the view of the window follows its hash.
import { useEffect, useSyncExternalStore } from 'react';
import { BubbleView } from '../companions/BubbleView';
import { PetMenuView } from '../companions/PetMenuView';
import { ScalePanelView } from '../companions/ScalePanelView';
import { ControlPanelGate } from '../controlPanel/ControlPanelGate';
import { PetView } from '../pet/view/PetView';
import { PinnedScreenshotView } from '../screenshot/PinnedScreenshotView';
import { ScreenshotEditor } from '../screenshot/ScreenshotEditor';
import { CatalogView } from '../views/CatalogView';
import { RoutePlaceholder } from '../views/RoutePlaceholder';
import { routeOfHash, type RouteName } from './routes';
import { applyWindowTitle } from './windowTitle';

export function RouteView({ route }: { route: RouteName }) {
  switch (route) {
    case 'control-panel':
      return <ControlPanelGate />;
    case 'catalog':
      return <CatalogView />;
    case 'pet':
      return <PetView />;
    case 'pet-menu':
      return <PetMenuView />;
    case 'scale':
      return <ScalePanelView />;
    case 'bubble':
      return <BubbleView />;
    case 'screenshot-pin':
      return <PinnedScreenshotView />;
    case 'screenshot':
      return <ScreenshotEditor />;
    default:
      // search: its subsystem's view.
      return <RoutePlaceholder route={route} />;
  }
}

function subscribeHash(onChange: () => void): () => void {
  window.addEventListener('hashchange', onChange);
  return () => window.removeEventListener('hashchange', onChange);
}

const currentRoute = (): RouteName => routeOfHash(window.location.hash);

export function Router() {
  // Not a state set on every hash change: React keeps each update that changed
  // nothing until the component renders again, and the router rarely does (a
  // control panel's tab switch keeps the route).
  const route = useSyncExternalStore(subscribeHash, currentRoute, currentRoute);

  useEffect(() => {
    // The control panel's gate sets data-route itself; a previous value is never removed here.
    if (route !== 'control-panel') document.body.setAttribute('data-route', route);
    applyWindowTitle();
  }, [route]);

  return <RouteView route={route} />;
}
