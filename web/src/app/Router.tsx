// The hash router: the view of the window follows its hash. Each window shows one route
// for its whole life, so each view is a chunk of its own that only its window loads:
// the pet window never holds the control panel's code, nor the others the pet's.
import { lazy, Suspense, useEffect, useState } from 'react';
import { routeOfHash, type RouteName } from './routes';
import { applyWindowTitle } from './windowTitle';

const ControlPanelGate = lazy(() => import('../controlPanel/ControlPanelGate').then((m) => ({ default: m.ControlPanelGate })));
const CatalogView = lazy(() => import('../views/CatalogView').then((m) => ({ default: m.CatalogView })));
const PetView = lazy(() => import('../pet/view/PetView').then((m) => ({ default: m.PetView })));
const PetMenuView = lazy(() => import('../companions/PetMenuView').then((m) => ({ default: m.PetMenuView })));
const ScalePanelView = lazy(() => import('../companions/ScalePanelView').then((m) => ({ default: m.ScalePanelView })));
const BubbleView = lazy(() => import('../companions/BubbleView').then((m) => ({ default: m.BubbleView })));
const PinnedScreenshotView = lazy(() => import('../screenshot/PinnedScreenshotView').then((m) => ({ default: m.PinnedScreenshotView })));
const ScreenshotEditor = lazy(() => import('../screenshot/ScreenshotEditor').then((m) => ({ default: m.ScreenshotEditor })));
const RoutePlaceholder = lazy(() => import('../views/RoutePlaceholder').then((m) => ({ default: m.RoutePlaceholder })));

function View({ route }: { route: RouteName }) {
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

/** The route's view once its chunk has loaded; nothing shows before (every window starts transparent or hidden). */
export function RouteView({ route }: { route: RouteName }) {
  return (
    <Suspense fallback={null}>
      <View route={route} />
    </Suspense>
  );
}

export function Router() {
  const [route, setRoute] = useState<RouteName>(() => routeOfHash(window.location.hash));

  useEffect(() => {
    const onHashChange = () => setRoute(routeOfHash(window.location.hash));
    window.addEventListener('hashchange', onHashChange);
    return () => window.removeEventListener('hashchange', onHashChange);
  }, []);

  useEffect(() => {
    // The control panel's gate sets data-route itself; a previous value is never removed here.
    if (route !== 'control-panel') document.body.setAttribute('data-route', route);
    applyWindowTitle();
  }, [route]);

  return <RouteView route={route} />;
}
