// The scale panel window: one slider for the pet's size, saved as it moves.
import { useEffect, useRef } from 'react';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { nativeClient, onNativeEvent, onWindowBlur } from '../native/client';
import { useWindowCut } from '../native/useWindowCut';
import { save, usePreferencesStore } from '../stores/preferences';
import { FOCUS_GRACE_MS } from './petMenuModel';
import './companions.css';

// The corner radius of .scale-panel.
const PANEL_RADIUS = 16;

export function ScalePanelView() {
  useLocale();
  const scale = usePreferencesStore((state) => state.prefs.scale);
  const ignoreUntil = useRef(0);
  const panelRef = useRef<HTMLDivElement>(null);
  useWindowCut(panelRef, PANEL_RADIUS);

  useEffect(() => {
    const client = nativeClient();
    const hide = () => client.hideScalePanel().catch((error) => console.error(error));
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' || event.key === 'Enter') hide();
    };
    window.addEventListener('keydown', onKey);
    const stops = [
      onNativeEvent('scale-panel-open', () => {
        ignoreUntil.current = Date.now() + FOCUS_GRACE_MS;
      }),
      onWindowBlur(() => {
        if (Date.now() >= ignoreUntil.current) hide();
      }),
    ];
    return () => {
      window.removeEventListener('keydown', onKey);
      stops.forEach((stop) => stop());
    };
  }, []);

  const onChange = (value: number) => {
    const prefs = usePreferencesStore.getState().prefs;
    if (Number.isFinite(value) && value !== prefs.scale) save({ ...prefs, scale: value }).catch((error) => console.error(error));
  };

  return (
    <div className="companion-root scale-root" data-testid="route-scale" aria-label={m.scale_panel_aria()}>
      <div ref={panelRef} className="scale-panel">
        <input
          className="pet-scale-slider"
          type="range"
          min={0.5}
          max={1.5}
          step={0.02}
          value={scale}
          aria-label={m.scale_slider_aria()}
          onChange={(event) => onChange(Number(event.target.value))}
        />
        <span className="scale-value">{`${Math.round(scale * 100)}%`}</span>
      </div>
    </div>
  );
}
