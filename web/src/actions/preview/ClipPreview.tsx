// The actions tab's clip preview: a stage showing an installed clip's frames, in a loop,
// once or as its first frame, dressed as the pet window dresses typing, sleep and
// hide-and-seek. No preview animates while off screen, in a hidden tab or document.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { actionsTrace } from '../../debug/actionsTrace';
import { alphaOf, opaqueBounds, sleepAnchor, type Rect, type Size } from '../../pet/canvas/geometry';
import { HIDE_SEEK_FRAME_COUNT, type ClipRecord } from '../../pet/clips/clipCatalog';
import { HIDE_SEEK_KEY, SLEEP_KEY, TYPING_KEY } from '../../pet/clips/actionKeys';
import { FrameCache, decodeImage } from '../../pet/clips/frameCache';
import { SleepSymbols } from '../../pet/view/Symbols';
import { FramePlayer } from './framePlayer';
import { HideSeekPreview } from './hideSeekPreview';
import { PreviewClock } from './previewClock';
import { fitCentred, usePreviewRunning, useStableClip, useStageSize } from './previewHooks';
import { TypingPreviewSymbols } from './TypingPreviewSymbols';
import '../../pet/view/pet.css';
import './clipPreview.css';

export type PreviewMode = 'loop' | 'once' | 'first-frame';

/** What the previews keep decoded beyond the clips they show: about 120 frames of 128 x 128. */
export const PREVIEW_FRAME_BUDGET_BYTES = 8 * 1024 * 1024;

// The previews' frames, shared by every preview and kept across their mounts: the
// actions tab is built anew on each visit, and frames decoded anew are new images to
// the engine, each decoded and cached by it once more.
export const previewFrames = new FrameCache(decodeImage, PREVIEW_FRAME_BUDGET_BYTES);
const shownClips = new Map<ClipRecord, number>();

function showClip(clip: ClipRecord): () => void {
  shownClips.set(clip, (shownClips.get(clip) ?? 0) + 1);
  previewFrames.use([...shownClips.keys()]);
  return () => {
    const left = (shownClips.get(clip) ?? 1) - 1;
    if (left > 0) shownClips.set(clip, left);
    else shownClips.delete(clip);
    previewFrames.use([...shownClips.keys()]);
  };
}

export interface ClipPreviewProps {
  clip: ClipRecord;
  label: string;
  mode?: PreviewMode;
  species?: string | null;
  /** False while the preview's tab is hidden. */
  active?: boolean;
}

type Player = 'loop' | 'once' | 'first-frame' | 'hide-seek';

export function playerFor(clip: ClipRecord, mode: PreviewMode): Player {
  if (mode === 'first-frame') return 'first-frame';
  if (mode === 'once') return 'once';
  if (clip.clipKey === HIDE_SEEK_KEY && clip.frames.length === HIDE_SEEK_FRAME_COUNT) return 'hide-seek';
  return 'loop';
}

export function ClipPreview({ clip: given, label, mode = 'loop', species = null, active = true }: ClipPreviewProps) {
  const clip = useStableClip(given);
  const stageRef = useRef<HTMLDivElement>(null);
  const stage = useStageSize(stageRef, [clip.clipKey, mode]);
  const running = usePreviewRunning(stageRef, active);
  const player = playerFor(clip, mode);
  const [replay, setReplay] = useState<(() => void) | null>(null);

  return (
    <div className="clip-preview">
      <div className="clip-preview__stage" role="img" aria-label={label} ref={stageRef} data-player={player}>
        {player === 'hide-seek' ? (
          <HideSeekPlayer key={clip.clipKey} clip={clip} stage={stage} running={running} />
        ) : player === 'first-frame' ? (
          <FirstFramePlayer key={clip.clipKey} clip={clip} stage={stage} />
        ) : (
          <LoopPlayer key={`${clip.clipKey}:${player}`} clip={clip} stage={stage} running={running} once={player === 'once'} species={species} onEnded={setReplay} />
        )}
      </div>
      {player === 'once' && replay ? (
        <button type="button" className="clip-preview__replay" onClick={replay}>
          Replay
        </button>
      ) : null}
    </div>
  );
}

function intrinsicOf(clip: ClipRecord, image: HTMLImageElement | undefined): Size {
  if (clip.width > 0 && clip.height > 0) return { width: clip.width, height: clip.height };
  return { width: image?.naturalWidth || 1, height: image?.naturalHeight || 1 };
}

function drawWhole(canvas: HTMLCanvasElement | null, image: HTMLImageElement, size: Size): CanvasRenderingContext2D | null {
  if (!canvas) return null;
  if (canvas.width !== size.width) canvas.width = size.width;
  if (canvas.height !== size.height) canvas.height = size.height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.clearRect(0, 0, size.width, size.height);
  ctx.drawImage(image, 0, 0, size.width, size.height);
  return ctx;
}

/** The sprite box: the canvas fitted into the stage, with the overlays laid over it. */
function Sprite({ fit, canvasRef, children }: { fit: Rect | null; canvasRef: (canvas: HTMLCanvasElement | null) => void; children?: ReactNode }) {
  const style = fit ? { width: fit.width, height: fit.height } : undefined;
  return (
    <div className="clip-preview__sprite" style={style}>
      <canvas className="clip-preview__canvas" ref={canvasRef} />
      {children}
    </div>
  );
}

function LoopPlayer({
  clip,
  stage,
  running,
  once,
  species,
  onEnded,
}: {
  clip: ClipRecord;
  stage: Size;
  running: boolean;
  once: boolean;
  species: string | null;
  onEnded: (replay: (() => void) | null) => void;
}) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const player = useRef<FramePlayer | null>(null);
  const runningRef = useRef(running);
  const [intrinsic, setIntrinsic] = useState<Size | null>(null);
  const [firstDrawn, setFirstDrawn] = useState(false);
  const [loops, setLoops] = useState(0);
  const [anchor, setAnchor] = useState<{ x: number; y: number } | null>(null);
  const sleepStep = useRef<(() => void) | null>(null);
  const fitRef = useRef<Rect | null>(null);
  const fit = intrinsic ? fitCentred(stage, intrinsic) : null;
  fitRef.current = fit;
  const typing = clip.clipKey === TYPING_KEY && !once;
  const sleeping = clip.clipKey === SLEEP_KEY && !once;

  useEffect(() => {
    const bounds = new WeakMap<HTMLImageElement, Rect | null>();
    let disposed = false;
    let drawnOnce = false;
    const hidden = showClip(clip);
    previewFrames.load(clip).then(
      (frames) => {
        if (disposed || frames.length === 0) return;
        const size = intrinsicOf(clip, frames[0]);
        setIntrinsic(size);
        const readBounds = (image: HTMLImageElement, ctx: CanvasRenderingContext2D): Rect | null => {
          if (bounds.has(image)) return bounds.get(image)!;
          let found: Rect | null = null;
          try {
            found = opaqueBounds(alphaOf(size.width, size.height, ctx.getImageData(0, 0, size.width, size.height).data));
          } catch {
            // pixels of an image decoded without cross-origin mode cannot be read
          }
          bounds.set(image, found);
          return found;
        };
        const next = new FramePlayer(frames.length, clip.fps, !once, {
          draw: (index) => {
            const image = frames[index];
            const ctx = drawWhole(canvas.current, image, size);
            if (!ctx) return;
            if (!drawnOnce) {
              drawnOnce = true;
              setFirstDrawn(true);
            }
            if (sleeping) {
              const box = readBounds(image, ctx);
              setAnchor((previous) => placeSleepAnchor(previous, box, size, fitRef.current));
              sleepStep.current?.();
            }
          },
          loopDone: () => {
            if (drawnOnce) setLoops((count) => count + 1);
          },
          ended: () => onEnded(() => () => next.replay()),
        });
        player.current = next;
        next.setRunning(runningRef.current);
      },
      () => {
        if (!disposed) console.warn('[webp-preview] failed to decode frames');
      },
    );
    return () => {
      disposed = true;
      player.current?.dispose();
      player.current = null;
      hidden();
      onEnded(null);
    };
  }, [clip, once, sleeping, onEnded]);

  useEffect(() => {
    runningRef.current = running;
    player.current?.setRunning(running);
  }, [running]);

  const register = useCallback((step: (() => void) | null) => {
    sleepStep.current = step;
  }, []);

  const box = fit ? { width: fit.width, height: fit.height } : { width: 0, height: 0 };
  return (
    <Sprite fit={fit} canvasRef={(element) => (canvas.current = element)}>
      {sleeping && anchor && fit ? (
        <SleepSymbols box={box} runtime={{}} origin={anchor} register={register} />
      ) : null}
      {typing ? <TypingPreviewSymbols active={firstDrawn} running={running} species={species} loops={loops} box={box} /> : null}
    </Sprite>
  );
}

/** The sleep anchor of a drawn frame's opaque box, mapped from clip pixels into the fitted sprite; null without one. */
export function placeSleepAnchor(
  previous: { x: number; y: number } | null,
  box: Rect | null,
  intrinsic: Size,
  fit: Rect | null,
): { x: number; y: number } | null {
  if (!box || !fit) return null;
  const scale = fit.width / intrinsic.width;
  const bounds = { left: box.left * scale, top: box.top * scale, width: box.width * scale, height: box.height * scale };
  const point = sleepAnchor(bounds, fit);
  return previous && previous.x === point.x && previous.y === point.y ? previous : point;
}

function FirstFramePlayer({ clip, stage }: { clip: ClipRecord; stage: Size }) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const [intrinsic, setIntrinsic] = useState<Size | null>(null);

  useEffect(() => {
    const first = clip.frames[0];
    if (!first) return undefined;
    let disposed = false;
    const began = performance.now();
    actionsTrace('FirstFramePreview decode → start', { clipKey: clip.clipKey });
    const firstOnly = { ...clip, frames: [first] };
    const hidden = showClip(firstOnly);
    previewFrames.load(firstOnly).then(
      ([image]) => {
        if (disposed || !image) return;
        actionsTrace('FirstFramePreview decode → ok', { clipKey: clip.clipKey, ms: Math.round(performance.now() - began) });
        const size = intrinsicOf(clip, image);
        setIntrinsic(size);
        drawWhole(canvas.current, image, size);
      },
      () => {
        if (!disposed) console.warn('[webp-preview] failed to decode first frame');
      },
    );
    return () => {
      disposed = true;
      hidden();
    };
  }, [clip]);

  return <Sprite fit={intrinsic ? fitCentred(stage, intrinsic) : null} canvasRef={(element) => (canvas.current = element)} />;
}

function HideSeekPlayer({ clip, stage, running }: { clip: ClipRecord; stage: Size; running: boolean }) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const [frames, setFrames] = useState<HTMLImageElement[] | null>(null);
  const clock = useRef<PreviewClock | null>(null);
  const runningRef = useRef(running);

  useEffect(() => {
    let disposed = false;
    const hidden = showClip(clip);
    previewFrames.load(clip).then(
      (loaded) => {
        if (!disposed) setFrames(loaded);
      },
      () => {
        if (!disposed) console.warn('[hide-seek-preview] failed to decode frames');
      },
    );
    return () => {
      disposed = true;
      setFrames(null);
      hidden();
    };
  }, [clip]);

  const width = Math.max(1, Math.round(stage.width));
  const height = Math.max(1, Math.round(stage.height));
  useEffect(() => {
    if (!frames || stage.width <= 0 || stage.height <= 0) return undefined;
    const aspects = frames.map((image) => (image.naturalWidth > 0 && image.naturalHeight > 0 ? image.naturalWidth / image.naturalHeight : 1));
    let sim: HideSeekPreview | null = null;
    const step = () => {
      const now = next.now();
      sim ??= new HideSeekPreview({ width, height }, aspects, now);
      sim.advance(now);
      drawSprite(canvas.current, frames, sim, width, height);
      const rest = sim.restingUntil();
      next.wake(rest === null ? 0 : rest - now);
    };
    const next = new PreviewClock(step);
    clock.current = next;
    if (runningRef.current) next.resume();
    return () => {
      next.dispose();
      clock.current = null;
    };
  }, [frames, width, height, stage.width, stage.height]);

  useEffect(() => {
    runningRef.current = running;
    if (running) clock.current?.resume();
    else clock.current?.pause();
  }, [running]);

  return (
    <canvas className="clip-preview__stage-canvas" ref={canvas} width={width} height={height} style={{ width, height }} />
  );
}

function drawSprite(canvas: HTMLCanvasElement | null, frames: HTMLImageElement[], sim: HideSeekPreview, width: number, height: number): void {
  const ctx = canvas?.getContext('2d');
  if (!ctx) return;
  ctx.clearRect(0, 0, width, height);
  const { sprite } = sim;
  const image = frames[sprite.frame];
  if (!image) return;
  const sideways = Math.abs(sprite.rotation) === 90;
  const w = sideways ? sprite.height : sprite.width;
  const h = sideways ? sprite.width : sprite.height;
  ctx.save();
  ctx.translate(sprite.x + sprite.width / 2, sprite.y + sprite.height / 2);
  ctx.rotate((sprite.rotation * Math.PI) / 180);
  ctx.drawImage(image, -w / 2, -h / 2, w, h);
  ctx.restore();
}
