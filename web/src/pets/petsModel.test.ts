import { describe, expect, it } from 'vitest';
import { convertFileSrc } from '../native/client';
import type { InstalledPet } from '../native/types';
import { pet } from '../testing/fixtures';
import { avatarFor, buildPets, fallbackName, initialOf, learnedBasicKeys, paginationItems, totalPagesFor } from './petsModel';

function installed(petId: string, overrides: Partial<InstalledPet> = {}): InstalledPet {
  return { petId, name: `Local ${petId}`, thumbnail: '', avatarUrl: null, createdAtMs: 0, assetsBaseUrl: null, ...overrides };
}

describe('buildPets', () => {
  it('sorts private first, then free, then premium; newest first; then by id', () => {
    const list = buildPets(
      [],
      [
        pet('b-free-old', { createdAtMs: 10, publicPack: 'free' }),
        pet('a-premium-new', { createdAtMs: 99, publicPack: 'premium' }),
        pet('z-private-old', { createdAtMs: 1, isPrivate: true }),
        pet('c-free-new', { createdAtMs: 50, publicPack: 'free' }),
        pet('a-free-same', { createdAtMs: 10, publicPack: 'free' }),
      ],
      {},
    );
    expect(list.map((p) => p.id)).toEqual(['z-private-old', 'c-free-new', 'a-free-same', 'b-free-old', 'a-premium-new']);
  });

  it('joins an installed pet with its list entry and lets the chosen display name win', () => {
    const entries = [pet('p1', { name: 'Listed' }), pet('p2', { name: '  ', species: 'dog', breed: 'border-collie' })];
    const list = buildPets([installed('p1', { name: '  Momo ' })], entries, {});
    expect(list.map((p) => [p.id, p.name, p.local !== null, p.listEntry !== null])).toEqual([
      ['p1', 'Momo', true, true],
      ['p2', 'Border Collie', false, true],
    ]);
    expect(buildPets([installed('p1')], entries, { p1: ' Chosen ' })[0].name).toEqual('Chosen');
  });

  it('names listed pets by breed, species, or id for private ones', () => {
    expect(fallbackName('dog', null)).toBe('Dog');
    expect(fallbackName('fox', '')).toBe('fox');
    expect(buildPets([], [pet('p', { name: '', isPrivate: true })], {})[0].name).toBe('p');
    expect(buildPets([], [pet('p', { actionIds: ['tease'], playable: false })], {})[0].playable).toBe(false);
    expect(buildPets([], [pet('p', { actionIds: ['sit'] })], {})[0].playable).toBe(true);
  });
});

describe('paginationItems', () => {
  it.each([
    [1, 20, [1, 2, 3, 4, 5, 'ellipsis', 20]],
    [10, 20, [1, 'ellipsis', 9, 10, 11, 'ellipsis', 20]],
    [20, 20, [1, 'ellipsis', 16, 17, 18, 19, 20]],
    [3, 7, [1, 2, 3, 4, 5, 6, 7]],
    [1, 1, [1]],
  ])('page %i of %i', (page, total, expected) => {
    expect(paginationItems(page, total)).toEqual(expected);
  });

  it('holds 12 pets a page', () => {
    expect([0, 12, 13, 25].map(totalPagesFor)).toEqual([1, 1, 2, 3]);
  });
});

describe('avatarFor', () => {
  it('prefers web addresses, then the thumbnail, then nothing', () => {
    const [withList] = buildPets([installed('p', { avatarUrl: ' ' })], [pet('p', { avatarUrl: 'https://x/a.png' })], {});
    expect(avatarFor(withList)).toBe('https://x/a.png');
    const [relative] = buildPets([installed('p', { thumbnail: 'avatar.png', assetsBaseUrl: '/data/pets/p/' })], [], {});
    expect(avatarFor(relative)).toBe(convertFileSrc('/data/pets/p/avatar.png'));
    const [none] = buildPets([], [pet('p', { name: 'mochi', avatarUrl: 'file:///x.png' })], {});
    expect(avatarFor(none)).toBeNull();
    expect(initialOf(' mochi')).toBe('M');
    expect(initialOf('  ')).toBe('?');
  });
});

describe('avatarFor with a stored file', () => {
  it('shows the stored avatar before any web address, which offline shows nothing', () => {
    const [stored] = buildPets(
      [installed('p', { thumbnail: 'avatar.png', assetsBaseUrl: '/data/pets/p', avatarUrl: 'https://x/b.png' })],
      [pet('p', { avatarUrl: 'https://x/a.png' })],
      {},
    );
    expect(avatarFor(stored)).toBe(convertFileSrc('/data/pets/p/avatar.png'));
    const [webThumbnail] = buildPets([installed('p', { thumbnail: 'https://x/t.png' })], [pet('p', { avatarUrl: 'https://x/a.png' })], {});
    expect(avatarFor(webThumbnail)).toBe('https://x/a.png');
  });
});

describe('learnedBasicKeys', () => {
  it('counts basic keys only, sit as sit_idle', () => {
    expect(learnedBasicKeys(['sit', ' Typing ', 'wave'])).toEqual(['sit_idle', 'typing']);
  });
});
