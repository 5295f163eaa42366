import { afterEach, describe, expect, it } from 'vitest';
import { nativeClient } from '../native/client';
import { flushPromises, installFakeIpc } from '../testing/fakeIpc';
import { FOCUS_GRACE_MS, PetMenuModel, createPetMenuStore } from './petMenuModel';

const OPENED_AT = 1_000_000;

function openMenu() {
  const ipc = installFakeIpc({ load_default_package: () => null, hide_pet_menu: () => null }, 'pet-menu');
  const store = createPetMenuStore();
  const model = new PetMenuModel(store, nativeClient());
  model.opened(OPENED_AT);
  return { ipc, store, model };
}

afterEach(() => {
  delete (window as { __QUILLOW_IPC__?: unknown }).__QUILLOW_IPC__;
});

describe('closing the pet menu', () => {
  it.each([
    // A focus loss or a click beside the menu right after opening is the window being shown.
    ['focus lost at once', (model: PetMenuModel) => model.requestClose(OPENED_AT + 10), true],
    ['focus lost after the grace', (model: PetMenuModel) => model.requestClose(OPENED_AT + FOCUS_GRACE_MS), false],
    // Escape is the user: it closes however soon it comes.
    ['Escape at once', (model: PetMenuModel) => model.close(), false],
  ])('%s', async (_name, act, staysOpen) => {
    const { ipc, store, model } = openMenu();
    act(model);
    await flushPromises();
    expect(store.getState().open).toBe(staysOpen);
    expect(ipc.commandsCalled().includes('hide_pet_menu')).toBe(!staysOpen);
  });
});
