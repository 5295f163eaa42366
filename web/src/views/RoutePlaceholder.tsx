import type { RouteName } from '../app/routes';

/**
 * A view whose subsystem has not landed yet (pet window and companions, screenshots,
 * web search): an empty element naming its route. It paints nothing, so the
 * transparent windows stay transparent.
 */
export function RoutePlaceholder({ route }: { route: RouteName }) {
  return <div className="route-placeholder" data-testid={`route-${route}`} data-route-view={route} />;
}
