// The Z letters of a sleeping pet and the symbols rising while the user types.
import type { CSSProperties } from 'react';
import { DEFAULT_SLEEP_SYMBOL_AREA, TYPING_SYMBOL_AREA, type PetRuntime } from '../../defaults/petRuntime';
import type { Size } from '../canvas/geometry';
import type { RisingSymbol } from '../typing/symbols';

const Z_DELAYS_MS = [400, 1200, 2000];

export function SleepSymbols({ box, runtime, origin }: { box: Size; runtime: PetRuntime; origin: { x: number; y: number } | null }) {
  const area = runtime.sleepSymbolArea ?? DEFAULT_SLEEP_SYMBOL_AREA;
  const aw = area.width * box.width;
  const ah = area.height * box.height;
  const font = Math.min(aw, ah) * 0.38 * 1.4;
  const start = origin ?? { x: (box.width * 2) / 3, y: 0 };
  return (
    <div className="sleep-symbols" aria-hidden="true">
      {Z_DELAYS_MS.map((delay) => (
        <span
          key={delay}
          className="sleep-z"
          style={
            {
              left: start.x,
              top: start.y - font,
              fontSize: font,
              animationDelay: `${delay}ms`,
              '--z-dx': `${aw * 0.42}px`,
              '--z-dy': `${-ah * 0.7}px`,
            } as CSSProperties
          }
        >
          Z
        </span>
      ))}
    </div>
  );
}

export function TypingSymbols({ box, symbols, onDone }: { box: Size; symbols: RisingSymbol[]; onDone: (id: number) => void }) {
  if (symbols.length === 0) return null;
  const area = TYPING_SYMBOL_AREA;
  const aw = area.width * box.width;
  const ah = area.height * box.height;
  const font = Math.min(aw, ah) * 0.19;
  const left = box.width * (area.x + area.width * 0.5);
  const top = box.height * (area.y + area.height * 0.85);
  return (
    <div className="key-symbols" aria-hidden="true">
      {symbols.map((symbol) => (
        <span
          key={symbol.id}
          className="key-symbol"
          onAnimationEnd={() => onDone(symbol.id)}
          style={
            {
              left: left - font,
              top: top - font * 0.675,
              width: font * 2,
              height: font * 1.35,
              fontSize: font,
              '--sym-dx': `${symbol.drift * aw * 0.8}px`,
              '--sym-dy': `${-symbol.rise * ah}px`,
            } as CSSProperties
          }
        >
          {symbol.text}
        </span>
      ))}
    </div>
  );
}
