// The pet menu's state: its action groups for the current selection, and when it may
// close (a focus loss right after opening is the window being shown, not the user).
import { create } from 'zustand';
import { pageLocaleFor } from '../i18n/locale';
import type { NativeClient } from '../native/api';
import { usePreferencesStore } from '../stores/preferences';
import { catalogActionsOf } from '../pet/clips/clipCatalog';
import { emptyGroups, menuGroups, type MenuGroups } from './menuGroups';

export const FOCUS_GRACE_MS = 350;

export interface PetMenuState {
  groups: MenuGroups;
  petId: string;
  selectionRevision: number;
  /** The groups are being read again: the window is not sized or shown meanwhile. */
  loading: boolean;
  open: boolean;
  openCount: number;
  search: string;
}

export function createPetMenuStore() {
  return create<PetMenuState>(() => ({
    groups: emptyGroups(),
    petId: '',
    selectionRevision: -1,
    loading: false,
    open: false,
    openCount: 0,
    search: '',
  }));
}

export type PetMenuStore = ReturnType<typeof createPetMenuStore>;

export class PetMenuModel {
  private loads = 0;
  private ignoreBlurUntil = 0;

  constructor(
    readonly store: PetMenuStore,
    private readonly client: NativeClient,
  ) {}

  async load(): Promise<void> {
    this.loads += 1;
    const load = this.loads;
    this.store.setState({ groups: emptyGroups(), petId: '', selectionRevision: -1, loading: true });
    try {
      const selection = await this.client.loadDefaultPackage();
      if (!selection) return;
      const [clips, cached] = await Promise.all([
        this.client.listLocalActionClips(selection.petId),
        this.client.readCatalogActionsCache(selection.petId).catch(() => null),
      ]);
      const again = await this.client.loadDefaultPackage();
      if (load !== this.loads) return;
      if (!again || again.petId !== selection.petId || again.selectionRevision !== selection.selectionRevision) {
        this.store.setState({ groups: emptyGroups(), petId: '', selectionRevision: -1 });
        return;
      }
      const language = pageLocaleFor(usePreferencesStore.getState().prefs.locale);
      this.store.setState({
        groups: menuGroups(clips, catalogActionsOf(cached), language),
        petId: selection.petId,
        selectionRevision: selection.selectionRevision,
      });
    } catch (error) {
      console.warn('[pet-menu] load failed', error);
    } finally {
      if (load === this.loads) this.store.setState({ loading: false });
    }
  }

  opened(now: number): void {
    this.ignoreBlurUntil = now + FOCUS_GRACE_MS;
    void this.load();
    this.store.setState((state) => ({ search: '', openCount: state.openCount + 1, open: true }));
  }

  /** A focus loss or a click beside the menu; ignored right after opening, when it is the window being shown. */
  requestClose(now: number): boolean {
    if (now < this.ignoreBlurUntil) return false;
    this.close();
    return true;
  }

  /** The user asked (Escape): closes at once, however soon after opening. */
  close(): void {
    this.store.setState({ open: false });
    this.client.hidePetMenu().catch((error) => console.error(error));
  }

  /** An item was chosen: its command, then the menu hides. */
  choose(run: () => Promise<unknown>): void {
    run()
      .catch((error) => console.error(error))
      .finally(() => {
        this.store.setState({ open: false });
        this.client.hidePetMenu().catch((error) => console.error(error));
      });
  }
}
