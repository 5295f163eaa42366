// The pet window's page: the sprite canvas with its symbols, the hide-and-seek layer
// and the debug overlay. The controller does the work; this only mounts and renders.
import { useEffect, useMemo, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { useStore } from 'zustand';
import { hasNativeShell, nativeClient } from '../../native/client';
import { save, usePreferencesStore } from '../../stores/preferences';
import { PetController } from '../petController';
import { HideSeekStage } from './HideSeekStage';
import { RegionOverlay } from './RegionOverlay';
import { SleepSymbols, TypingSymbols } from './Symbols';
import './pet.css';

export function PetView() {
  const controller = useMemo(
    () =>
      new PetController({
        client: nativeClient(),
        inShell: hasNativeShell(),
        prefs: () => usePreferencesStore.getState().prefs,
        savePrefs: (next) => save(next),
      }),
    [],
  );
  const rootRef = useRef<HTMLDivElement | null>(null);
  const view = useStore(controller.view);

  useEffect(() => {
    controller.capture = (pointerId, on) => {
      const root = rootRef.current;
      if (!root) return;
      try {
        if (on) root.setPointerCapture(pointerId);
        else if (root.hasPointerCapture(pointerId)) root.releasePointerCapture(pointerId);
      } catch {
        // the pointer is gone already
      }
    };
    controller.start();
    const unsubscribePrefs = usePreferencesStore.subscribe((state, previous) => {
      if (state.prefs !== previous.prefs) controller.prefsChanged(previous.prefs, state.prefs);
    });
    const onWindowRelease = (event: PointerEvent) =>
      controller.gestures.windowRelease(event.pointerId, { x: event.screenX, y: event.screenY }, event.type === 'pointerup' ? 'up' : 'cancel');
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') controller.gestures.forceEnd('document-hidden');
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') controller.hideMenu();
    };
    window.addEventListener('pointerup', onWindowRelease);
    window.addEventListener('pointercancel', onWindowRelease);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('keydown', onKey);
    return () => {
      unsubscribePrefs();
      window.removeEventListener('pointerup', onWindowRelease);
      window.removeEventListener('pointercancel', onWindowRelease);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('keydown', onKey);
      controller.stop();
    };
  }, [controller]);

  // The wheel needs a listener that may prevent its default.
  useEffect(() => {
    const root = rootRef.current;
    if (!root) return undefined;
    const onWheel = (event: WheelEvent) => {
      if (controller.wheel(event.clientX, event.clientY, event.deltaY)) event.preventDefault();
    };
    root.addEventListener('wheel', onWheel, { passive: false });
    return () => root.removeEventListener('wheel', onWheel);
  }, [controller, view.runtime]);

  if (!view.runtime) return <div className="pet-root pet-root--empty" data-testid="route-pet" ref={rootRef} />;

  const { box } = view;
  const overlay = view.overlay && !view.hideSeekBusy;
  const onMove = (event: ReactPointerEvent) => {
    controller.pointerAt(event.clientX, event.clientY);
    controller.move(event.pointerId, { x: event.screenX, y: event.screenY });
  };
  const onUp = (event: ReactPointerEvent) =>
    controller.gestures.release(event.pointerId, { x: event.screenX, y: event.screenY }, event.type === 'pointerup' ? 'up' : 'cancel');

  return (
    <div
      className={overlay ? 'pet-root pet-debug-active' : 'pet-root'}
      data-testid="route-pet"
      ref={rootRef}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={onUp}
      onLostPointerCapture={(event) => controller.gestures.lostCapture(event.pointerId)}
    >
      {view.stage ? <HideSeekStage controller={controller} stage={view.stage} box={box} /> : null}
      <div className="pet-wrapper" style={{ visibility: view.hideSeekBusy ? 'hidden' : 'visible' }}>
        <div className="pet-sprite" style={{ width: box.width, height: box.height }}>
          <canvas
            className="pet-canvas"
            data-testid="pet-canvas"
            ref={(canvas) => controller.canvas.attach(canvas)}
            style={{ width: box.width, height: box.height }}
            onPointerDown={(event) => controller.press(event)}
            onContextMenu={(event) => event.preventDefault()}
          />
          {view.sleeping ? <SleepSymbols box={box} runtime={view.runtime} origin={view.sleepOrigin} register={controller.registerSleepStep} /> : null}
          <TypingSymbols box={box} symbols={view.symbols} onDone={(id) => controller.typing.removeSymbol(id)} />
        </div>
      </div>
      {overlay ? <RegionOverlay controller={controller} box={box} /> : null}
    </div>
  );
}
