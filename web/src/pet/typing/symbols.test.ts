import { describe, expect, it } from 'vitest';
import { seededRandom } from '../behaviour/autoPlay';
import { COMMON_SYMBOLS, MAX_SYMBOLS, SymbolEmitter, symbolSet } from './symbols';

describe('typing symbols', () => {
  it('key presses 100 ms apart emit a symbol only every other press', () => {
    const emitter = new SymbolEmitter(seededRandom(1));
    const emitted = Array.from({ length: 6 }, (_, i) => emitter.emit('cat', i * 100));
    expect(emitted).toEqual([true, false, true, false, true, false]);
  });

  it('at most twelve symbols at once', () => {
    const emitter = new SymbolEmitter(seededRandom(2));
    for (let i = 0; i < 40; i += 1) emitter.emit('dog', i * 200);
    expect(emitter.symbols).toHaveLength(MAX_SYMBOLS);
    expect(emitter.symbols.at(-1)!.id).toBe(40);
  });

  it('the text moves to the next of the set after 181 s and starts over on a species change', () => {
    const emitter = new SymbolEmitter(seededRandom(3));
    emitter.emit('cat', 0);
    const first = emitter.symbols[0].text;
    const set = symbolSet('cat');
    emitter.emit('cat', 180_000);
    expect(emitter.symbols.at(-1)!.text).toBe(first);
    emitter.emit('cat', 181_000);
    expect(emitter.symbols).toHaveLength(1);
    expect(emitter.symbols[0].text).toBe(set[(set.indexOf(first) + 1) % set.length]);
    emitter.emit('bird', 181_200);
    expect(COMMON_SYMBOLS).toContain(emitter.symbols[0].text);
    expect(emitter.symbols).toHaveLength(1);
  });
});
