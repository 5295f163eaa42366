import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeIpc, type FakeIpc } from '../testing/fakeIpc';
import { resetStores } from '../testing/resetStores';
import { settle } from '../testing/settle';
import { PetMenuView } from './PetMenuView';

const PET = '5a1e2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b';
const frames = (n: number) => Array.from({ length: n }, (_, i) => `${i}.webp`);
const CLIPS = [
  { clipKey: 'sit_idle', frames: frames(4) },
  { clipKey: 'lick_paw', frames: frames(4) },
  { clipKey: 'hide_seek', frames: frames(9) },
];

// Each read of the clips waits for the test to let it answer.
function menuIpc() {
  const pending: (() => void)[] = [];
  const ipc: FakeIpc = installFakeIpc(
    {
      load_default_package: () => ({ petId: PET, selectionRevision: 1 }),
      list_local_action_clips: () => new Promise((resolve) => pending.push(() => resolve(CLIPS))),
      read_catalog_actions_cache: () => null,
      resize_pet_menu: () => null,
      reveal_pet_menu: () => null,
      hide_pet_menu: () => null,
    },
    'pet-menu',
  );
  const answerReads = async () => {
    while (pending.length) pending.shift()!();
    await settle();
  };
  // The window's size asked for before each show, and the shows.
  const sizing = () =>
    ipc.calls
      .filter((c) => c.command === 'resize_pet_menu' || c.command === 'reveal_pet_menu')
      .map((c) => (c.command === 'reveal_pet_menu' ? 'show' : `${String(c.args.actionCount)} ${String(c.args.hideSeekVisible)}`));
  return { ipc, answerReads, sizing };
}

beforeEach(() => resetStores());
afterEach(() => cleanup());

describe('pet menu window', () => {
  it('is shown on every open only once sized for the groups that open reads', async () => {
    const { ipc, answerReads, sizing } = menuIpc();
    render(<PetMenuView />);
    await answerReads();
    expect(sizing()).toEqual([]);

    for (const open of [1, 2]) {
      ipc.emit('pet-menu-open', { submenuOnLeft: false });
      await settle();
      expect(sizing(), `open ${open} before its read`).not.toContain('show');
      await answerReads();
      const [size, show] = sizing();
      expect(show, `open ${open}`).toBe('show');
      // Every item of the groups, hide-and-seek among them.
      expect(size, `open ${open}`).toMatch(/^\d+ true$/);
      expect(Number(size.split(' ')[0])).toBeGreaterThan(1);
      ipc.calls.length = 0;
    }
  });

  it('closes on Escape pressed right after it opened, before or after its show', async () => {
    for (const whenShown of [false, true]) {
      const { ipc, answerReads } = menuIpc();
      const view = render(<PetMenuView />);
      await answerReads();
      ipc.emit('pet-menu-open', { submenuOnLeft: false });
      await settle();
      if (whenShown) await answerReads();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      await answerReads();
      const menu = ipc.commandsCalled().filter((name) => name.endsWith('_pet_menu'));
      expect(menu, `shown first: ${whenShown}`).toContain('hide_pet_menu');
      expect(menu.slice(menu.indexOf('hide_pet_menu')), `shown first: ${whenShown}`).not.toContain('reveal_pet_menu');
      view.unmount();
    }
  });
});
