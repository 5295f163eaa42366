// The hide-and-seek layer: one sprite box moved by the game every animation frame,
// styled directly (no re-render), its image replaced only when the frame changes.
import { useEffect, useRef } from 'react';
import { nativeClient } from '../../native/client';
import type { Size } from '../canvas/geometry';
import type { PetController } from '../petController';
import type { HideSeekStageState } from '../viewState';

function frameAt(frames: HTMLImageElement[], fps: number, elapsed: number): HTMLImageElement | undefined {
  if (frames.length === 0) return undefined;
  return frames[Math.floor((Math.max(0, elapsed) * Math.max(fps, 1)) / 1000) % frames.length];
}

export function drawHideSeekSprite(box: HTMLDivElement, image: HTMLImageElement, stage: HideSeekStageState, sprite: Size, now: number): void {
  const { game } = stage;
  const view = game.view;
  if (!view) {
    box.style.display = 'none';
    return;
  }
  box.style.display = 'flex';
  box.style.left = `${game.rect.x}px`;
  box.style.top = `${game.rect.y}px`;
  box.style.width = `${game.rect.width}px`;
  box.style.height = `${game.rect.height}px`;
  let source: HTMLImageElement | undefined;
  if (view.kind === 'hide') {
    source =
      view.frameIndex !== null
        ? (stage.hideFrames[view.frameIndex] ?? stage.hideFrames[0])
        : frameAt(stage.hideFrames, stage.hideFps, now - view.startedAt);
    const sideways = Math.abs(view.rotation) === 90;
    image.style.position = 'static';
    image.style.width = `${sideways ? game.rect.height : game.rect.width}px`;
    image.style.height = `${sideways ? game.rect.width : game.rect.height}px`;
    image.style.transform = `rotate(${view.rotation}deg)`;
  } else {
    source = frameAt(stage.sitFrames, stage.sitFps, now - view.startedAt);
    image.style.position = 'absolute';
    image.style.left = `${(game.rect.width - sprite.width) / 2}px`;
    image.style.top = `${game.rect.height - sprite.height}px`;
    image.style.width = `${sprite.width}px`;
    image.style.height = `${sprite.height}px`;
    image.style.transform = 'none';
  }
  if (source && image.src !== source.src) image.src = source.src;
}

export function HideSeekStage({ controller, stage, box }: { controller: PetController; stage: HideSeekStageState; box: Size }) {
  const boxRef = useRef<HTMLDivElement | null>(null);
  const imageRef = useRef<HTMLImageElement | null>(null);

  useEffect(() => {
    const client = nativeClient();
    let mouse = { x: -1, y: -1 };
    let inFlight = false;
    let stopped = false;
    let completed = false;
    let handle = 0;
    const ask = () => {
      if (inFlight) return;
      inFlight = true;
      client
        .getMousePosition()
        .then((position) => {
          mouse = position;
        })
        .catch(() => {})
        .finally(() => {
          inFlight = false;
        });
    };
    const draw = () => {
      if (!boxRef.current || !imageRef.current) return;
      drawHideSeekSprite(boxRef.current, imageRef.current, stage, box, Date.now());
      controller.hideSeekShape(stage.game.view ? stage.game.rect : null);
    };
    draw();
    ask();
    const frame = () => {
      if (stopped) return;
      ask();
      stage.game.tick(Date.now(), mouse);
      draw();
      if (stage.game.done) {
        if (!completed) {
          completed = true;
          void controller.hideSeek.cancel('completed').catch(() => {});
        }
        return;
      }
      handle = requestAnimationFrame(frame);
    };
    handle = requestAnimationFrame(frame);
    return () => {
      stopped = true;
      cancelAnimationFrame(handle);
    };
  }, [controller, stage, box]);

  return (
    <div className="hide-seek-viewport">
      <div className="hide-seek-sprite" ref={boxRef}>
        <img className="hide-seek-image" ref={imageRef} alt="" draggable={false} />
      </div>
    </div>
  );
}
