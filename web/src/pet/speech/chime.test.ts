import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { playChime } from './chime';

// A stand-in audio context that writes down what the chime builds and schedules.
interface Log {
  builtInOscillators: number;
  waves: { real: number[]; imag: number[] }[];
  tones: { type?: string; wave: unknown; frequency: [number, number][]; start?: number; stop?: number; to: unknown }[];
  gain: [string, number, number][];
  closed: number;
}

let log: Log;
// Times as scheduled, without the sums' rounding.
const at6 = (t: number) => Math.round(t * 1e6) / 1e6;

function param(record: (kind: string, value: number, at: number) => void) {
  return {
    setValueAtTime: (v: number, at: number) => record('set', v, at6(at)),
    exponentialRampToValueAtTime: (v: number, at: number) => record('ramp', v, at6(at)),
  };
}

class FakeContext {
  currentTime = 2;
  destination = { kind: 'destination' };
  createGain() {
    const node = { kind: 'gain', gain: param((k, v, at) => log.gain.push([k, v, at])), connect: (to: unknown) => void to };
    return node;
  }
  createOscillator() {
    log.builtInOscillators++;
    return new FakeOscillator(this, { type: 'sine' });
  }
  createPeriodicWave(real: Float32Array, imag: Float32Array) {
    const wave = { real: [...real], imag: [...imag] };
    log.waves.push(wave);
    return wave;
  }
  close() {
    log.closed++;
    return Promise.resolve();
  }
}

class FakeOscillator {
  private readonly entry: Log['tones'][number];
  frequency = param((_, v, at) => this.entry.frequency.push([v, at]));
  constructor(_ctx: unknown, options: { type?: string; periodicWave?: unknown } = {}) {
    this.entry = { type: options.type, wave: options.periodicWave, frequency: [], to: null };
    log.tones.push(this.entry);
  }
  set type(value: string) {
    this.entry.type = value;
  }
  connect(to: unknown) {
    this.entry.to = to;
  }
  start(at: number) {
    this.entry.start = at6(at);
  }
  stop(at: number) {
    this.entry.stop = at6(at);
  }
}

describe('playChime', () => {
  beforeEach(() => {
    log = { builtInOscillators: 0, waves: [], tones: [], gain: [], closed: 0 };
    vi.useFakeTimers();
    vi.stubGlobal('AudioContext', FakeContext);
    vi.stubGlobal('OscillatorNode', FakeOscillator);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('plays two sine tones through one envelope and closes its context after 650 ms', () => {
    playChime();
    expect(log.gain).toEqual([
      ['set', 0.0001, 2],
      ['ramp', 0.16, 2.018],
      ['ramp', 0.0001, 2.44],
    ]);
    expect(log.tones.map(({ frequency, start, stop }) => ({ frequency, start, stop }))).toEqual([
      { frequency: [[1046.5, 2]], start: 2, stop: 2.28 },
      { frequency: [[1318.5, 2.11]], start: 2.11, stop: 2.39 },
    ]);
    // Only the first sine harmonic: a pure sine.
    for (const tone of log.tones) expect(tone.wave).toEqual({ real: [0, 0], imag: [0, 1] });
    vi.advanceTimersByTime(649);
    expect(log.closed).toBe(0);
    vi.advanceTimersByTime(1);
    expect(log.closed).toBe(1);
  });

  // The engine keeps a closed context alive, and with it the tables of the built-in
  // sine that an oscillator of type 'sine' makes: 0.7 MiB a chime, for good.
  it("never makes the context's built-in sine: its tones use a wave of the chime's own", () => {
    playChime();
    playChime();
    expect(log.builtInOscillators).toBe(0);
    expect(log.tones).toHaveLength(4);
    for (const tone of log.tones) expect(tone.type).toBe('custom');
    expect(log.waves).toHaveLength(2);
  });

  it('stays silent without an audio device', () => {
    vi.stubGlobal(
      'AudioContext',
      class {
        constructor() {
          throw new Error('no device');
        }
      },
    );
    expect(() => playChime()).not.toThrow();
    expect(log.tones).toEqual([]);
  });
});
