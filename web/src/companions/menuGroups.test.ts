import { describe, expect, it } from 'vitest';
import type { LocalActionClip } from '../native/types';
import { emptyGroups, menuGroups, menuItemCount } from './menuGroups';

const clip = (clipKey: string, frames = 3): LocalActionClip => ({ clipKey, frames: Array.from({ length: frames }, (_, i) => `${i}.webp`) });

describe('pet menu groups', () => {
  it('a pet with only sit_idle lists all eight basic actions, seven to teach, sized for 8', () => {
    const groups = menuGroups([clip('sit')], [], 'en');
    expect(groups.basic.map((item) => [item.clipKey, item.learned])).toEqual([
      ['sit_idle', true],
      ['lick_paw', false],
      ['look_around', false],
      ['sleep_loop', false],
      ['scratch', false],
      ['happy_squint', false],
      ['tongue_boop', false],
      ['tease', false],
    ]);
    expect(groups.basic[0].label).toBe('Sit');
    expect(menuItemCount(groups)).toBe(8);
  });

  it('own clips follow the catalog order, then by key, after a separator row', () => {
    const groups = menuGroups([clip('sit_idle'), clip('wave'), clip('zigzag'), clip('empty', 0)], [{ key: 'zigzag', labels: { en: 'Zig zag', zh: '之字' } }], 'en');
    expect(groups.extended.map((item) => [item.clipKey, item.label])).toEqual([
      ['zigzag', 'Zig zag'],
      ['wave', 'wave'],
    ]);
    expect(menuItemCount(groups)).toBe(11);
    expect(menuGroups([clip('zigzag')], [{ key: 'zigzag', labels: { en: 'Zig zag', zh: '之字' } }], 'zh').extended[0].label).toBe('之字');
  });

  it.each([
    [8, false],
    [9, true],
  ])('a hide_seek clip of %i frames shows the game item: %s', (frames, shown) => {
    expect(menuGroups([clip('hide_seek', frames)], [], 'en').hideSeekVisible).toBe(shown);
  });

  it('built-in catalog keys use their own titles; the count stops at 20', () => {
    const many = Array.from({ length: 30 }, (_, i) => clip(`own_${String(i).padStart(2, '0')}`));
    const groups = menuGroups([clip('drink_water'), ...many], [], 'de');
    expect(groups.extended[0].clipKey).toBe('drink_water');
    expect(groups.extended[0].label).not.toBe('drink_water');
    expect(menuItemCount(groups)).toBe(20);
    expect(menuItemCount(emptyGroups())).toBe(0);
  });
});
