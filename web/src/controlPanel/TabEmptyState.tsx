import type { TabName } from '../app/routes';
import { Card, Section } from '../kit';
import { tabLabel } from './tabs';

/** A tab whose body has not landed yet: its title and nothing else (no placeholder data). */
export function TabEmptyState({ tab }: { tab: TabName }) {
  return (
    <div className="control-panel-tab-body" data-testid={`tab-empty-${tab}`}>
      <Card className="control-panel-empty-state">
        <Section title={tabLabel(tab)} />
      </Card>
    </div>
  );
}
