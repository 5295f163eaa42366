// The pinned screenshot window: the pinned image, draggable as a whole, with a close button.
import { useEffect, useState } from 'react';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { nativeClient, onNativeEvent } from '../native/client';
import './screenshot.css';

export interface PinnedPayload {
  imageDataUrl: string;
  scaleFactor: number;
}

export function PinnedScreenshotView() {
  useLocale();
  const [payload, setPayload] = useState<PinnedPayload | null>(null);

  useEffect(() => {
    let live = true;
    nativeClient()
      .getScreenshotPayload()
      .then((value) => {
        if (live && value) setPayload((current) => current ?? value);
      })
      .catch(() => {});
    const stop = onNativeEvent<PinnedPayload>('screenshot-pin-payload', (value) => {
      if (value && typeof value.imageDataUrl === 'string') setPayload(value);
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  const close = () => {
    nativeClient()
      .closePinnedScreenshot()
      .catch(() => {});
  };

  return (
    <main className="screenshot-pin-window" data-zonel-drag-region="true" data-testid="route-screenshot-pin">
      {payload ? <img src={payload.imageDataUrl} alt={m.screenshot_pin_alt()} draggable={false} /> : null}
      <span className="screenshot-pin-badge">{m.screenshot_pin_badge()}</span>
      <button
        type="button"
        className="screenshot-pin-close"
        aria-label={m.screenshot_pin_close_aria()}
        title={m.screenshot_pin_close_title()}
        onClick={close}
      >
        <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
          <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
        </svg>
      </button>
    </main>
  );
}
