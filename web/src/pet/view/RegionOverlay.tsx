// Developer overlay: the window, the sprite box, the manifest hitbox and the opaque
// pixels (re-read every animation frame while the overlay is on).
import { useEffect, useRef, useState } from 'react';
import type { Rect, Size } from '../canvas/geometry';
import type { PetController } from '../petController';

function Layer({ rect, title, kind }: { rect: Rect | null; title: string; kind: string }) {
  if (!rect) return null;
  return (
    <div className={`pet-debug-layer pet-debug-layer--${kind}`} style={{ left: rect.left, top: rect.top, width: rect.width, height: rect.height }}>
      <span className="pet-debug-title">{title}</span>
    </div>
  );
}

export function RegionOverlay({ controller, box }: { controller: PetController; box: Size }) {
  const [opaque, setOpaque] = useState<Rect | null>(null);
  const [page, setPage] = useState({ width: window.innerWidth, height: window.innerHeight });
  const last = useRef('');
  useEffect(() => {
    let handle = 0;
    const frame = () => {
      const bounds = controller.canvas.opaqueBoundsOnClient();
      const key = JSON.stringify(bounds);
      if (key !== last.current) {
        last.current = key;
        setOpaque(bounds);
      }
      handle = requestAnimationFrame(frame);
    };
    handle = requestAnimationFrame(frame);
    const onResize = () => setPage({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => {
      cancelAnimationFrame(handle);
      window.removeEventListener('resize', onResize);
    };
  }, [controller]);
  const sprite = { left: (page.width - box.width) / 2, top: page.height - box.height, width: box.width, height: box.height };
  return (
    <div className="pet-debug-overlay" aria-hidden="true">
      <Layer rect={{ left: 0, top: 0, width: page.width, height: page.height }} title="Pet window (full webview)" kind="window" />
      <Layer rect={sprite} title="Sprite layout box" kind="sprite" />
      <Layer rect={controller.hitbox()} title="Manifest hitbox" kind="hitbox" />
      <Layer rect={opaque} title="Opaque pixels (click target)" kind="opaque" />
      <div className="pet-debug-legend">
        <span className="pet-debug-key pet-debug-key--window">Window</span>
        <span className="pet-debug-key pet-debug-key--sprite">Sprite</span>
        <span className="pet-debug-key pet-debug-key--hitbox">Hitbox</span>
        <span className="pet-debug-key pet-debug-key--opaque">Opaque</span>
      </div>
    </div>
  );
}
