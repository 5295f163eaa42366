// Clip records and the clip catalog of one pet: which clips the pet view may play.
import { convertFileSrc } from '../../native/client';
import type { CatalogAction, LocalActionClip } from '../../native/types';
import {
  BASIC_ACTION_KEYS,
  HIDE_SEEK_KEY,
  TYPING_KEY,
  isBasicActionKey,
  isCustomKey,
  isSitLike,
  normalizeClipKey,
} from './actionKeys';

/** Frames a hide-and-seek clip must have: one per round. */
export const HIDE_SEEK_FRAME_COUNT = 9;

export interface ClipRecord {
  clipKey: string;
  format: 'webp';
  fps: number;
  /** Asset URLs, each with "?v=" and the clip's version, so a re-keyed clip is never served stale. */
  frames: string[];
  width: number;
  height: number;
  version: number;
}

export interface DerivedClips {
  clips: ClipRecord[];
  clipMap: Record<string, ClipRecord>;
  typingClip: ClipRecord | null;
  hideSeekClip: ClipRecord | null;
  sitLoopKeys: string[];
  sitLoopCount: number;
}

function finite(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export function clipRecordOf(clip: LocalActionClip, toUrl: (path: string) => string = convertFileSrc): ClipRecord {
  const version = finite(clip.updatedAtMs, 0);
  const paths = Array.isArray(clip.frames) ? (clip.frames as unknown[]) : [];
  return {
    clipKey: normalizeClipKey(clip.clipKey),
    format: 'webp',
    fps: finite(clip.fps, 12),
    frames: paths.filter((path): path is string => typeof path === 'string').map((path) => `${toUrl(path)}?v=${version}`),
    width: finite(clip.width, 0),
    height: finite(clip.height, 0),
    version,
  };
}

export function deriveClips(raw: readonly LocalActionClip[], toUrl?: (path: string) => string): DerivedClips {
  const basic = new Map<string, ClipRecord>();
  const custom = new Map<string, ClipRecord>();
  let typingClip: ClipRecord | null = null;
  let hideSeekClip: ClipRecord | null = null;
  for (const clip of raw) {
    const record = clipRecordOf(clip, toUrl);
    const key = record.clipKey;
    if (isBasicActionKey(key)) basic.set(key, record);
    else if (key === TYPING_KEY) typingClip = record.frames.length > 0 ? record : null;
    else if (key === HIDE_SEEK_KEY) hideSeekClip = record.frames.length === HIDE_SEEK_FRAME_COUNT ? record : null;
    else if (isCustomKey(key) && record.frames.length > 0) custom.set(key, record);
  }
  const clips = BASIC_ACTION_KEYS.filter((key) => basic.has(key)).map((key) => basic.get(key)!);
  const clipMap: Record<string, ClipRecord> = {};
  for (const clip of clips) clipMap[clip.clipKey] = clip;
  for (const key of [...custom.keys()].sort()) clipMap[key] = custom.get(key)!;
  const sitLoopKeys = clips.map((clip) => clip.clipKey).filter(isSitLike);
  return { clips, clipMap, typingClip, hideSeekClip, sitLoopKeys, sitLoopCount: sitLoopKeys.length };
}

export interface ClipCatalog extends DerivedClips {
  petId: string | null;
  rawClips: LocalActionClip[];
  catalogActions: CatalogAction[];
  loading: boolean;
  error: string | null;
  generation: number;
}

export function emptyCatalog(petId: string | null = null): ClipCatalog {
  return {
    petId,
    rawClips: [],
    catalogActions: [],
    loading: false,
    error: null,
    generation: 0,
    ...deriveClips([]),
  };
}

/** The actions list of a read_catalog_actions_cache answer; empty when absent. */
export function catalogActionsOf(answer: unknown): CatalogAction[] {
  if (answer === null || typeof answer !== 'object') return [];
  const actions = (answer as { actions?: unknown }).actions;
  return Array.isArray(actions) ? (actions as CatalogAction[]) : [];
}

/** The key of a catalog action definition (trimmed, lower-cased). */
export function catalogActionKey(action: CatalogAction): string {
  return normalizeClipKey(action.key ?? action.actionKey);
}
