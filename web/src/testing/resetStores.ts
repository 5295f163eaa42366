// Puts every page-wide store and module state back to its initial value (tests only).
import { getQueryClient } from '../app/queryClient';
import { __testing as navigation } from '../app/navigation';
import { __testing as pageFlags } from '../app/pageFlags';
import { __testing as locale } from '../i18n/runtime';
import { __testing as learning } from '../pets/basicsLearning';
import { __testing as refresh } from '../refresh/dataRefresh';
import { __testing as coordinator } from '../startup/coordinator';
import { __testing as account } from '../stores/account';
import { __testing as actionStates } from '../stores/actionStates';
import { useCatalogActions } from '../stores/catalogActions';
import { __testing as session } from '../stores/controlPanelSession';
import { __testing as localClips } from '../stores/localClips';
import { __testing as preferences } from '../stores/preferences';
import { __testing as snapshot } from '../stores/startupSnapshot';
import { initialStartupState, useStartupState } from '../stores/startupState';
import { useUpdateState } from '../stores/updateState';

export function resetStores(): void {
  locale.reset();
  locale.setReload(() => {});
  preferences.reset();
  account.reset();
  snapshot.reset();
  coordinator.reset();
  refresh.reset();
  navigation.reset();
  pageFlags.setDeveloperBuild(null);
  session.reset();
  useStartupState.setState(initialStartupState(), true);
  localClips.reset();
  actionStates.reset();
  useCatalogActions.setState({ byKey: {}, bySpecies: {} }, true);
  useUpdateState.setState({ state: null }, true);
  learning.reset();
  getQueryClient().clear();
}
