import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultPreferences } from '../../defaults/preferences';
import type { NativeClient } from '../../native/api';
import type { Preferences } from '../../native/types';
import { seededRandom } from '../behaviour/autoPlay';
import { SpeechController } from './speechController';

function rig(prefs: Partial<Preferences> = {}) {
  const shown: string[] = [];
  let hides = 0;
  let canSpeak = false;
  const client = {
    showPetBubble: (_anchor: unknown, message: { id: string }) => {
      shown.push(message.id);
      return Promise.resolve();
    },
    hidePetBubble: () => {
      hides += 1;
      return Promise.resolve();
    },
  } as unknown as NativeClient;
  const record = { ...defaultPreferences(), ...prefs };
  const speech = new SpeechController({
    client,
    now: () => Date.now(),
    random: seededRandom(1),
    prefs: () => record,
    language: () => 'en',
    canSpeak: () => canSpeak,
    anchor: () => ({ left: 0, top: 0, width: 10, height: 10 }),
    bubbleChanged: () => {},
  });
  return { speech, shown, hides: () => hides, show: () => (canSpeak = true), record };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe('speech', () => {
  it('of two lines said during the entrance only the later one shows, in place of the greeting', () => {
    const { speech, shown, show } = rig();
    speech.notice('first');
    speech.notice('second');
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(5);
    speech.notice('third');
    show();
    speech.afterEntrance();
    expect(shown).toEqual(['notice-1000005']);
  });

  it('greets once per pet after its entrance, again after a package change', () => {
    const { speech, shown, show } = rig();
    show();
    speech.afterEntrance();
    speech.afterEntrance();
    speech.resetForPackage();
    speech.afterEntrance();
    expect(shown.filter((id) => id.startsWith('hello-'))).toHaveLength(2);
  });

  it('a line hides itself after 10 s; a second click within 30 s hides the bubble instead of speaking', () => {
    const { speech, shown, hides, show } = rig();
    show();
    speech.speakLine('click');
    expect(shown).toEqual(['click-1']);
    vi.advanceTimersByTime(10_000);
    expect(hides()).toBe(1);
    vi.advanceTimersByTime(5_000);
    speech.speakLine('doubleClick');
    expect(shown).toEqual(['click-1']);
    expect(hides()).toBe(2);
  });

  it('the default move reminder fires 25 minutes after the view started, by one timer', () => {
    const { speech, shown, show } = rig({ reminderSoundEnabled: false });
    show();
    speech.scheduleReminders();
    vi.advanceTimersByTime(25 * 60_000 - 1);
    expect(shown.filter((id) => id.startsWith('warm-move-'))).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(shown.filter((id) => id.startsWith('warm-move-'))).toHaveLength(1);
    vi.advanceTimersByTime(25 * 60_000);
    expect(shown.filter((id) => id.startsWith('warm-move-'))).toHaveLength(2);
    expect(vi.getTimerCount()).toBeLessThanOrEqual(2);
  });
});
