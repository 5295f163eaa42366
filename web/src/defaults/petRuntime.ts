// Pet runtime configuration: the page's normalised form of PetRuntimeConfig.
import { invokeNative } from '../native/client';

export interface SymbolArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PetRuntime {
  petId: string;
  name: string;
  species?: string;
  breed?: string;
  sex?: string;
  thumbnail: string;
  defaultPosition: { x: number; y: number };
  sprite: {
    anchor: { x: number; y: number };
    hitbox: { x: number; y: number; width: number; height: number };
  };
  sleepSymbolArea?: SymbolArea;
}

export const DEFAULT_SLEEP_SYMBOL_AREA: SymbolArea = { x: 0.55, y: 0.06, width: 0.27, height: 0.4 };

export const TYPING_SYMBOL_AREA: SymbolArea = {
  x: 0.05645273618331015,
  y: 0.02193459843002509,
  width: 0.9007729362602621,
  height: 0.8346265201558241,
};

type Loose = Record<string, unknown>;

function asObject(value: unknown): Loose | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Loose) : undefined;
}

function finite(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function text(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

function trimmedOrAbsent(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed ? trimmed : undefined;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export function normalizeSymbolArea(area: unknown, defaults: SymbolArea = DEFAULT_SLEEP_SYMBOL_AREA): SymbolArea {
  const raw = asObject(area) ?? {};
  const width = clamp(finite(raw.width, defaults.width), 0.08, 1);
  const height = clamp(finite(raw.height, defaults.height), 0.08, 1);
  const x = clamp(finite(raw.x, defaults.x), 0, 1 - width);
  const y = clamp(finite(raw.y, defaults.y), 0, 1 - height);
  return { x, y, width, height };
}

export function normalizePetRuntime(value: unknown): PetRuntime {
  const raw = asObject(value);
  if (!raw) throw new Error('Invalid pet runtime config: expected object');
  const position = asObject(raw.defaultPosition) ?? {};
  const sprite = asObject(raw.sprite) ?? {};
  const anchor = asObject(sprite.anchor) ?? {};
  const hitbox = asObject(sprite.hitbox) ?? {};
  const runtime: PetRuntime = {
    petId: text(raw.petId, 'pet'),
    name: text(raw.name, 'Pet'),
    thumbnail: text(raw.thumbnail, ''),
    defaultPosition: { x: finite(position.x, 120), y: finite(position.y, 120) },
    sprite: {
      anchor: { x: finite(anchor.x, 0.5), y: finite(anchor.y, 1) },
      hitbox: {
        x: finite(hitbox.x, 0),
        y: finite(hitbox.y, 0),
        width: finite(hitbox.width, 256),
        height: finite(hitbox.height, 256),
      },
    },
  };
  const species = trimmedOrAbsent(raw.species);
  const breed = trimmedOrAbsent(raw.breed);
  const sex = trimmedOrAbsent(raw.sex);
  if (species !== undefined) runtime.species = species;
  if (breed !== undefined) runtime.breed = breed;
  if (sex !== undefined) runtime.sex = sex;
  if (asObject(raw.sleepSymbolArea)) runtime.sleepSymbolArea = normalizeSymbolArea(raw.sleepSymbolArea);
  return runtime;
}

/** Reads the pet's runtime settings directly through the shell's command entry; failures pass unchanged. */
export async function loadPetRuntime(pkg: { petId: string }): Promise<{ runtime: PetRuntime }> {
  const config = await invokeNative('read_pet_runtime_config', { petId: pkg.petId });
  return { runtime: normalizePetRuntime(config) };
}
