import { describe, expect, it } from 'vitest';
import {
  actionsClipHash,
  clipRequestOfHash,
  hashOfTab,
  isControlPanelHash,
  panelPath,
  routeOfHash,
  tabOfHash,
  TAB_NAMES,
} from './routes';

describe('routeOfHash', () => {
  it.each([
    ['', 'control-panel'],
    ['#', 'control-panel'],
    ['#/pets', 'control-panel'],
    ['#/pets?anything', 'control-panel'],
    ['#/actions?clip=wave&t=1', 'control-panel'],
    ['#/care', 'control-panel'],
    ['#/tasks', 'control-panel'],
    ['#/general', 'control-panel'],
    ['#/pets/extra', 'pet'],
    ['#/developer', 'pet'],
    ['#/pet', 'pet'],
    ['#/pet-menu', 'pet-menu'],
    ['#/pet-menu?x=1', 'pet-menu'],
    ['#/search', 'search'],
    ['#/scale', 'scale'],
    ['#/scale?x=1', 'scale'],
    ['#/bubble', 'bubble'],
    ['#/screenshot-pin', 'screenshot-pin'],
    ['#/screenshot', 'screenshot'],
    ['#/screenshot?x=1', 'screenshot'],
    ['#/catalog', 'catalog'],
    ['#/unknown', 'pet'],
    ['#pets', 'pet'],
  ])('%j shows %s', (hash, route) => {
    expect(routeOfHash(hash)).toBe(route);
  });
});

describe('control-panel hash rules', () => {
  it.each([
    ['', '/pets', true, 'pets'],
    ['#', '/pets', true, 'pets'],
    ['#/pets?x=1', '/pets', true, 'pets'],
    ['#/care?x=1', '/care', true, 'care'],
    ['#/general', '/general', true, 'general'],
    ['#/pets/1', '/pets/1', false, 'pets'],
    ['#/pet', '/pet', false, 'pets'],
    ['#/developer', '/developer', false, 'pets'],
    ['#?x=1', '/pets', true, 'pets'],
  ])('%j: panel path %s, panel hash %s, tab %s', (hash, path, isPanel, tab) => {
    expect(panelPath(hash)).toBe(path);
    expect(isControlPanelHash(hash)).toBe(isPanel);
    expect(tabOfHash(hash)).toBe(tab);
  });

  it('gives one hash per tab, in tab order', () => {
    expect(TAB_NAMES.map(hashOfTab)).toEqual(['#/pets', '#/actions', '#/care', '#/tasks', '#/general']);
    for (const tab of TAB_NAMES) expect(tabOfHash(hashOfTab(tab))).toBe(tab);
  });
});

describe('clipRequestOfHash', () => {
  it.each([
    ['#/actions?clip=wave&t=42', { clipKey: 'wave', nonce: '42' }],
    ['#/actions?clip=wave', { clipKey: 'wave', nonce: '' }],
    ['#/actions?t=42', null],
    ['#/actions?clip=&t=1', null],
    ['#/actions', null],
    ['#/pets?clip=wave&t=1', null],
    ['#/actions?clip=two%20words&t=7', { clipKey: 'two words', nonce: '7' }],
  ])('%j gives %j', (hash, expected) => {
    expect(clipRequestOfHash(hash)).toEqual(expected);
  });

  it('reads back what the navigation writes', () => {
    const hash = actionsClipHash('two words', 7);
    expect(hash).toBe('#/actions?clip=two%20words&t=7');
    expect(clipRequestOfHash(hash)).toEqual({ clipKey: 'two words', nonce: '7' });
  });
});
