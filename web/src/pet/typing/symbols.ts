// Symbols rising above the pet while the user types: which symbol, how often, how many.
import type { RandomSource } from '../behaviour/autoPlay';

export const COMMON_SYMBOLS = ['🧶', '💕', '✨', '🍀', '🌸', '🍪', '⭐', '🍃', '🌼'];
export const SYMBOL_MIN_INTERVAL_MS = 160;
export const SYMBOL_TEXT_CHANGE_MS = 181_000;
export const MAX_SYMBOLS = 12;

export function symbolSet(species: string | undefined): string[] {
  if (species === 'cat') return ['🐟', ...COMMON_SYMBOLS];
  if (species === 'dog') return ['🦴', ...COMMON_SYMBOLS];
  return COMMON_SYMBOLS;
}

export interface RisingSymbol {
  id: number;
  text: string;
  drift: number;
  rise: number;
}

export class SymbolEmitter {
  private text: string | null = null;
  private species: string | undefined = undefined;
  private changedAt = 0;
  private lastEmittedAt: number | null = null;
  private nextId = 1;
  symbols: RisingSymbol[] = [];

  constructor(private readonly random: RandomSource = Math.random) {}

  /** Emits one symbol unless the last was less than 160 ms ago; gives whether the list changed. */
  emit(species: string | undefined, now: number): boolean {
    if (this.lastEmittedAt !== null && now - this.lastEmittedAt < SYMBOL_MIN_INTERVAL_MS) return false;
    const set = symbolSet(species);
    let changed = false;
    if (this.text === null || species !== this.species) {
      this.text = set[Math.min(set.length - 1, Math.floor(this.random() * set.length))];
      this.species = species;
      this.changedAt = now;
      changed = true;
    } else if (now - this.changedAt >= SYMBOL_TEXT_CHANGE_MS) {
      const index = set.indexOf(this.text);
      this.text = set[(index + 1) % set.length];
      this.changedAt = now;
      changed = true;
    }
    this.lastEmittedAt = now;
    const symbol: RisingSymbol = { id: this.nextId++, text: this.text, drift: this.random() - 0.5, rise: 0.5 + this.random() * 0.3 };
    this.symbols = changed ? [symbol] : [...this.symbols.slice(-(MAX_SYMBOLS - 1)), symbol];
    return true;
  }

  remove(id: number): void {
    this.symbols = this.symbols.filter((symbol) => symbol.id !== id);
  }

  clear(): void {
    this.symbols = [];
  }
}
