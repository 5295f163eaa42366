// The pet view's half of hide-and-seek: claims the pet window for one session, builds
// the game, and always gives the window back, retrying a restore that failed.
import { quillowDebug } from '../../debug/trace';
import type { NativeClient } from '../../native/api';
import type { HideSeekRect } from '../../native/types';
import type { RandomSource } from '../behaviour/autoPlay';
import type { ClipCatalog, ClipRecord } from '../clips/clipCatalog';
import { HIDE_SEEK_FRAME_COUNT } from '../clips/clipCatalog';
import type { FrameCache } from '../clips/frameCache';
import { BASE_HEIGHT_PX, HideSeekGame, shuffledOrder } from './game';
import type { HideSeekStageState } from '../viewState';

const RESTORE_RETRY_MS = 250;

export type HideSeekState = 'idle' | 'starting' | 'running' | 'finishing';

export interface HideSeekHost {
  client: NativeClient;
  random: RandomSource;
  frames: FrameCache;
  mounted(): boolean;
  petId(): string | null;
  /** The loaded package, when it belongs to the view's pet. */
  loadedPackage(): { petId: string; selectionRevision: number } | null;
  catalog(): ClipCatalog;
  petVisible(): boolean;
  scale(): number;
  packageRequest(): number;
  revealed(): boolean;
  entranceRunning(): boolean;
  dragging(): boolean;
  viewport(): { width: number; height: number };
  /** Typing off, playback cancelled, awake, bubble hidden. */
  quietPet(): void;
  /** Called when a session ends for the package it began with. */
  ended(): void;
  publish(stage: HideSeekStageState | null, busy: boolean): void;
}

interface Session {
  id: string;
  petId: string;
  request: number;
  fingerprint: string;
  scale: number;
  cancelled: boolean;
  enter: Promise<unknown> | null;
  cleanup: Promise<void> | null;
}

function clipPrint(clip: ClipRecord | null | undefined): [number, string[]] | null {
  return clip ? [clip.version, clip.frames] : null;
}

export function clipFingerprint(catalog: ClipCatalog, petId: string | null): string {
  return JSON.stringify([petId, clipPrint(catalog.hideSeekClip), clipPrint(catalog.clipMap.sit_idle)]);
}

function newSessionId(random: RandomSource): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const hex = () => Math.floor(random() * 16).toString(16);
  return 'xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx'.replace(/x/g, hex);
}

export class HideSeekController {
  state: HideSeekState = 'idle';
  private session: Session | null = null;

  constructor(private readonly host: HideSeekHost) {}

  busy(): boolean {
    return this.state !== 'idle';
  }

  private stage: HideSeekStageState | null = null;

  private setState(state: HideSeekState, stage?: HideSeekStageState | null): void {
    this.state = state;
    if (stage !== undefined) this.stage = stage;
    if (state === 'idle') this.stage = null;
    this.host.publish(this.stage, state !== 'idle');
  }

  private valid(session: Session): boolean {
    const host = this.host;
    return (
      host.mounted() &&
      this.session === session &&
      !session.cancelled &&
      host.petId() === session.petId &&
      host.petVisible() &&
      host.packageRequest() === session.request &&
      host.scale() === session.scale &&
      clipFingerprint(host.catalog(), host.petId()) === session.fingerprint
    );
  }

  async begin(): Promise<void> {
    const host = this.host;
    if (this.session) {
      if (this.session.cancelled) void this.cancel('retry').catch(() => {});
      return;
    }
    const petId = host.petId();
    const pkg = host.loadedPackage();
    const catalog = host.catalog();
    const hide = catalog.hideSeekClip;
    const sit = catalog.clipMap.sit_idle;
    const ok =
      host.mounted() &&
      petId !== null &&
      pkg !== null &&
      pkg.petId === petId &&
      catalog.petId === petId &&
      hide !== null &&
      hide.frames.length === HIDE_SEEK_FRAME_COUNT &&
      sit !== undefined &&
      sit.frames.length > 0 &&
      host.petVisible() &&
      host.revealed() &&
      !host.entranceRunning() &&
      !host.dragging();
    if (!ok || !pkg || !hide || !sit || petId === null) return;
    const session: Session = {
      id: newSessionId(host.random),
      petId,
      request: host.packageRequest(),
      fingerprint: clipFingerprint(catalog, petId),
      scale: host.scale(),
      cancelled: false,
      enter: null,
      cleanup: null,
    };
    this.session = session;
    this.setState('starting', null);
    host.quietPet();
    try {
      const [hideFrames, sitFrames] = await Promise.all([host.frames.load(hide), host.frames.load(sit)]);
      if (!this.valid(session)) {
        await this.cancel('stale-load');
        return;
      }
      const allSized = [...hideFrames, ...sitFrames].every((image) => image.naturalWidth > 0 && image.naturalHeight > 0);
      if (hideFrames.length !== HIDE_SEEK_FRAME_COUNT || sitFrames.length < 1 || !allSized) {
        throw new Error('Invalid hide-seek images');
      }
      const enter = host.client.enterHideSeek({ sessionId: session.id, petId, selectionRevision: pkg.selectionRevision });
      session.enter = enter;
      const { viewport, original } = await enter;
      if (!this.valid(session)) {
        await this.cancel('stale-entry');
        return;
      }
      const mouse = await host.client.getMousePosition();
      if (!this.valid(session)) {
        await this.cancel('stale-mouse');
        return;
      }
      const view = host.viewport();
      const variantAspects = hideFrames.map((image) => image.naturalWidth / image.naturalHeight);
      const game = new HideSeekGame({
        screen: { x: 0, y: 0, width: view.width, height: view.height },
        original: relativeTo(original, viewport),
        baseHeight: BASE_HEIGHT_PX * session.scale,
        aspect: variantAspects[0],
        variantAspects,
        frameOrder: shuffledOrder(HIDE_SEEK_FRAME_COUNT, host.random),
        mouse,
        now: Date.now(),
        random: host.random,
      });
      this.setState('running', { game, hideFrames, sitFrames, sitFps: sit.fps, hideFps: hide.fps });
    } catch (error) {
      console.warn('[hide-seek] start failed', error);
      if (this.session === session && !session.cancelled) await this.cancel('start-failed').catch(() => {});
    }
  }

  /** Ends the current session; one shared end per session, retried after a failed restore. */
  cancel(reason: string): Promise<void> {
    const session = this.session;
    if (!session) return Promise.resolve();
    session.cancelled = true;
    if (session.cleanup) return session.cleanup;
    this.setState('finishing');
    quillowDebug('hide-seek-finish', { reason, sessionId: session.id });
    const host = this.host;
    const cleanup = (async () => {
      if (session.enter) {
        await session.enter.catch(() => {});
        // One quiet retry: a restore refused once (a busy window system) must not strand the pet.
        await host.client.exitHideSeek(session.id).catch(async () => {
          await new Promise((resolve) => setTimeout(resolve, RESTORE_RETRY_MS));
          await host.client.exitHideSeek(session.id);
        });
      }
      if (this.session !== session) return;
      this.session = null;
      if (host.packageRequest() === session.request) host.ended();
      this.setState('idle', null);
    })();
    session.cleanup = cleanup.catch((error) => {
      session.cleanup = null;
      console.warn('[hide-seek] window restore failed', error);
      throw error;
    });
    return session.cleanup;
  }

  /** The view's context moved on under a running session. */
  checkContext(): void {
    const session = this.session;
    if (!session || session.cancelled) return;
    const host = this.host;
    if (
      host.petId() !== session.petId ||
      host.scale() !== session.scale ||
      clipFingerprint(host.catalog(), host.petId()) !== session.fingerprint ||
      !host.petVisible()
    ) {
      void this.cancel('context-changed').catch(() => {});
    }
  }

  hasSession(): boolean {
    return this.session !== null;
  }
}

function relativeTo(rect: HideSeekRect, viewport: HideSeekRect): HideSeekRect {
  return { x: rect.x - viewport.x, y: rect.y - viewport.y, width: rect.width, height: rect.height };
}
