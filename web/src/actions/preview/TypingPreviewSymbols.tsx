// The typing preview's key symbols: the shown symbol turns every 3 s, and each
// completed loop floats one symbol up from the pet.
import { useEffect, useRef, useState } from 'react';
import type { RandomSource } from '../../pet/behaviour/autoPlay';
import type { Size } from '../../pet/canvas/geometry';
import { MAX_SYMBOLS, symbolSet, type RisingSymbol } from '../../pet/typing/symbols';
import { TypingSymbols } from '../../pet/view/Symbols';

export const SYMBOL_TURN_MS = 3000;

export interface TypingPreviewSymbolsProps {
  active: boolean;
  /** Whether time runs (the preview is on screen and its tab shown). */
  running: boolean;
  species: string | null | undefined;
  loops: number;
  box: Size;
  random?: RandomSource;
}

export function TypingPreviewSymbols({ active, running, species, loops, box, random = Math.random }: TypingPreviewSymbolsProps) {
  const symbols = symbolSet(species ?? undefined);
  const [shown, setShown] = useState(0);
  const [floating, setFloating] = useState<RisingSymbol[]>([]);
  const nextId = useRef(1);
  const lastLoops = useRef(loops);
  const shownRef = useRef(0);
  shownRef.current = shown;

  useEffect(() => {
    setShown(0);
    setFloating([]);
  }, [active, species]);

  useEffect(() => {
    if (!active || !running || symbols.length <= 1) return undefined;
    const timer = setInterval(() => setShown((index) => (index + 1) % symbols.length), SYMBOL_TURN_MS);
    return () => clearInterval(timer);
  }, [active, running, symbols.length]);

  useEffect(() => {
    const previous = lastLoops.current;
    lastLoops.current = loops;
    if (!active || loops === previous || loops < 1) return;
    const symbol: RisingSymbol = {
      id: nextId.current++,
      text: symbols[shownRef.current % symbols.length],
      drift: random() - 0.5,
      rise: 0.5 + random() * 0.3,
    };
    setFloating((list) => [...list.slice(-(MAX_SYMBOLS - 1)), symbol]);
  }, [loops, active, symbols, random]);

  if (!active || symbols.length === 0 || box.width <= 0 || box.height <= 0) return null;
  return <TypingSymbols box={box} symbols={floating} onDone={(id) => setFloating((list) => list.filter((s) => s.id !== id))} />;
}
