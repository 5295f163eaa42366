// The Z letters of a sleeping pet and the symbols rising while the user types.
import { useEffect, useRef, type CSSProperties } from 'react';
import { DEFAULT_SLEEP_SYMBOL_AREA, TYPING_SYMBOL_AREA, type PetRuntime } from '../../defaults/petRuntime';
import type { Size } from '../canvas/geometry';
import type { RisingSymbol } from '../typing/symbols';
import type { SleepStep } from '../viewState';

const Z_DELAYS_MS = [400, 1200, 2000];
const Z_CYCLE_MS = 2400;

/** Opacity along one cycle: 0, 0.9 at 15 %, 0.75 at 65 %, 0 at the end, straight lines between. */
export function zOpacity(t: number): number {
  if (t < 0.15) return (t / 0.15) * 0.9;
  if (t < 0.65) return 0.9 - ((t - 0.15) / 0.5) * 0.15;
  return 0.75 * (1 - (t - 0.65) / 0.35);
}

/**
 * The Z letters move when the sleep loop draws a frame: a CSS animation would make a
 * sleeping pet repaint at the display's rate. Each letter is a layer of its own (see
 * pet.css), so a step changes only the compositor's properties and paints nothing.
 */
export function SleepSymbols({
  box,
  runtime,
  origin,
  register,
}: {
  box: Size;
  runtime: Pick<PetRuntime, 'sleepSymbolArea'>;
  origin: { x: number; y: number } | null;
  register: (step: SleepStep | null) => void;
}) {
  const area = runtime.sleepSymbolArea ?? DEFAULT_SLEEP_SYMBOL_AREA;
  const aw = area.width * box.width;
  const ah = area.height * box.height;
  const font = Math.min(aw, ah) * 0.38 * 1.4;
  const start = origin ?? { x: (box.width * 2) / 3, y: 0 };
  const letters = useRef<(HTMLSpanElement | null)[]>([]);

  const placed = useRef({ font, start });
  placed.current = { font, start };

  useEffect(() => {
    const began = performance.now();
    const step: SleepStep = (origin) => {
      const at = placed.current;
      if (origin && (origin.x !== at.start.x || origin.y !== at.start.y)) {
        at.start = origin;
        for (const letter of letters.current) {
          if (!letter) continue;
          letter.style.left = `${origin.x}px`;
          letter.style.top = `${origin.y - at.font}px`;
        }
      }
      const elapsed = performance.now() - began;
      Z_DELAYS_MS.forEach((delay, i) => {
        const letter = letters.current[i];
        if (!letter) return;
        if (elapsed < delay) {
          letter.style.opacity = '0';
          return;
        }
        const t = ((elapsed - delay) % Z_CYCLE_MS) / Z_CYCLE_MS;
        letter.style.opacity = zOpacity(t).toFixed(3);
        letter.style.transform = `translate(${(aw * 0.42 * t).toFixed(1)}px, ${(-ah * 0.7 * t).toFixed(1)}px) scale(${(0.25 + 0.75 * t).toFixed(3)})`;
      });
    };
    step();
    register(step);
    return () => register(null);
  }, [aw, ah, register]);

  return (
    <div className="sleep-symbols" aria-hidden="true">
      {Z_DELAYS_MS.map((delay, i) => (
        <span
          key={delay}
          className="sleep-z"
          ref={(element) => {
            letters.current[i] = element;
          }}
          style={{ left: start.x, top: start.y - font, fontSize: font }}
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
