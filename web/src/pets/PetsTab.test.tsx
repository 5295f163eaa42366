import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { InstalledPet, Preferences } from '../native/types';
import { replaceAccountState } from '../stores/account';
import { catalogActionsEntry } from '../stores/catalogActions';
import { useLocalClips } from '../stores/localClips';
import { usePreferencesStore } from '../stores/preferences';
import { useStartupSnapshot } from '../stores/startupSnapshot';
import { installFakeIpc, type FakeIpc } from '../testing/fakeIpc';
import { pet, preferences, snapshot } from '../testing/fixtures';
import { resetStores } from '../testing/resetStores';
import { settle } from '../testing/settle';
import { ControlPanelPetsProvider } from './ControlPanelPets';
import { PetsTab } from './PetsTab';

function id(n: number): string {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

function installed(petId: string, overrides: Partial<InstalledPet> = {}): InstalledPet {
  return { petId, name: 'Momo', thumbnail: '', avatarUrl: null, createdAtMs: 1_700_000_000_000, assetsBaseUrl: null, species: 'cat', ...overrides };
}

let ipc: FakeIpc;

function setup({ count, local = [], prefs = {} }: { count: number; local?: InstalledPet[]; prefs?: Partial<Preferences> }) {
  const entries = Array.from({ length: count }, (_, i) =>
    pet(id(i + 1), { name: `Pet ${i + 1}`, createdAtMs: 1000 - i, publicPack: 'free' }),
  );
  useStartupSnapshot.setState({ snapshot: snapshot({ pets: entries, ready: true }), bootReady: true });
  useLocalClips.setState({ installed: local, installedReady: true });
  const record = preferences({ activePetId: id(1), ...prefs });
  usePreferencesStore.setState({ prefs: record, loading: false });
  ipc = installFakeIpc({
    select_pet: () => ({ petId: null, selectionRevision: 1 }),
    patch_preferences: () => record,
    get_preferences: () => record,
    list_local_action_clips: () => [],
    update_pet_profile: () => null,
    refresh_pet_library: () => entries,
  });
  render(
    <ControlPanelPetsProvider prefs={record}>
      <PetsTab prefs={record} update={() => {}} onOpenActionsTab={() => {}} />
    </ControlPanelPetsProvider>,
  );
}

function cards(): HTMLElement[] {
  return within(screen.getByRole('group', { name: 'My pets' })).getAllByRole('button');
}

beforeEach(() => resetStores());
afterEach(() => cleanup());

describe('pets tab', () => {
  it('pages the pets twelve at a time', async () => {
    setup({ count: 25 });
    await settle();
    expect(cards()).toHaveLength(12);
    const pages = screen.getByRole('navigation', { name: 'Pet library pages' });
    expect(within(pages).getAllByRole('button', { name: /^Page / }).map((b) => b.textContent)).toEqual(['1', '2', '3']);
    expect((within(pages).getByRole('button', { name: 'Previous page' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(pages).getByRole('button', { name: 'Page 3' }));
    expect(cards()).toHaveLength(1);
    expect((within(pages).getByRole('button', { name: 'Next page' }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(pages).getByRole('button', { name: 'Page 3' }).getAttribute('aria-current')).toBe('page');
  });

  it('marks listed pets locked and catalog-only, the installed active one in use', async () => {
    setup({ count: 2, local: [installed(id(1))] });
    await settle();
    const [active, listed] = cards();
    expect([...active.classList]).toEqual(expect.arrayContaining(['is-active', 'is-selected']));
    expect(active.classList.contains('is-locked')).toBe(false);
    expect(active.getAttribute('title')).toBe('Momo (In use)');
    expect([...listed.classList]).toEqual(expect.arrayContaining(['is-locked', 'is-catalog-only']));
    expect(listed.getAttribute('title')).toBe('Adopt to bring this pet to your desktop');
    expect(within(active).getByRole('img', { name: 'Avatar for Momo' }).textContent).toBe('M');
  });

  it('a locked pet shows the welcome and the adopt form with its name as the draft', async () => {
    setup({ count: 1 });
    await settle();
    expect(screen.getByText('Adopt your desktop pet')).toBeTruthy();
    expect((screen.getByRole('textbox', { name: 'Pet name: Pet 1' }) as HTMLInputElement).value).toBe('Pet 1');
    expect(screen.getByRole('button', { name: 'Bring Home' })).toBeTruthy();
  });

  it('bringing the owner’s own pet home fetches its catalog at once', async () => {
    const own = pet(id(1), { name: 'Clover', isPrivate: true, createdAtMs: 5 });
    useStartupSnapshot.setState({ snapshot: snapshot({ pets: [own], ready: true }), bootReady: true });
    useLocalClips.setState({ installed: [], installedReady: true });
    replaceAccountState({ status: 'signedIn', user: { id: 'user-ada', name: 'Ada', email: 'ada@x', image: null, role: null } });
    const record = preferences({ activePetId: id(1) });
    usePreferencesStore.setState({ prefs: record, loading: false });
    let adopted = false;
    ipc = installFakeIpc({
      select_pet: () => ({ petId: null, selectionRevision: 1 }),
      patch_preferences: () => record,
      list_local_action_clips: () => [],
      adopt_pet: () => {
        adopted = true;
        return { petId: id(1), basicsBatch: null };
      },
      // The signed-in first use refreshes too: the pet is installed only once adopted.
      list_installed_pets: () => (adopted ? [installed(id(1), { name: 'Clover' })] : []),
      fetch_catalog_actions: () => ({ petId: id(1), accountGeneration: 1, actions: [{ key: 'wave_paw', credits: 3 }], fetchedAtMs: 1 }),
    });
    render(
      <ControlPanelPetsProvider prefs={record}>
        <PetsTab prefs={record} update={() => {}} onOpenActionsTab={() => {}} />
      </ControlPanelPetsProvider>,
    );
    await settle();
    const before = ipc.calls.length;
    fireEvent.click(screen.getByRole('button', { name: 'Bring Home' }));
    await settle();
    expect(ipc.calls.slice(before).filter((c) => c.command === 'fetch_catalog_actions').map((c) => c.args)).toEqual([{ petId: id(1) }]);
    expect(catalogActionsEntry('user-ada', id(1)).snapshot?.actions).toEqual([{ key: 'wave_paw', credits: 3 }]);
  });

  it('the profile editor saves only a named pet with a full date, at local midnight', async () => {
    setup({ count: 1, local: [installed(id(1), { breed: 'tabby', sex: ' FEMALE ' })] });
    await settle();
    expect(screen.getByText('Cat · Female')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Edit profile' }));
    const dialog = screen.getByRole('dialog', { name: 'Edit profile' });
    const name = within(dialog).getByRole('textbox');
    const date = dialog.querySelector('input[type="date"]') as HTMLInputElement;
    const saveCalls = () => ipc.calls.filter((c) => c.command === 'update_pet_profile');

    fireEvent.change(name, { target: { value: '   ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    fireEvent.change(name, { target: { value: 'Momo' } });
    fireEvent.change(date, { target: { value: '2024-2-5' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await settle();
    expect(saveCalls()).toHaveLength(0);

    fireEvent.change(date, { target: { value: '2024-02-05' } });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    });
    await settle();
    expect(saveCalls()).toHaveLength(1);
    expect(saveCalls()[0].args).toMatchObject({
      petId: id(1),
      name: 'Momo',
      species: 'cat',
      breed: 'tabby',
      sex: 'female',
      createdAtMs: new Date(2024, 1, 5).getTime(),
    });
  });

  it('an empty library says so and offers sign-in when signed out', async () => {
    setup({ count: 0, prefs: { activePetId: '' } });
    await settle();
    expect(screen.getByText('No pets found.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeTruthy();
  });
});
