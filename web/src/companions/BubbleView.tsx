// The speech bubble window: shows the line the native side holds, measures it and asks
// for a window of that size; its dismiss button closes it.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { nativeClient, onNativeEvent, setWindowShape } from '../native/client';
import type { BubbleMessage } from '../native/types';
import { roundedRect, shellWindowShape } from '../native/windowShape';
import { ackLabels, dismissLabelIndex } from '../pet/speech/dialogue';
import './companions.css';

/** 16 px of window padding on each side. */
const WINDOW_PADDING = 16;
const SPEECH_RADIUS = 16;

export function BubbleView() {
  const language = useLocale();
  const [message, setMessage] = useState<BubbleMessage | null>(null);
  const boxRef = useRef<HTMLDivElement | null>(null);
  const [cut, setCut] = useState(false);
  const shape = useMemo(
    () =>
      shellWindowShape((rects) =>
        setWindowShape(rects).then((answer) => {
          // Without a compositor the window is cut either way (to this cut or to its
          // frames): the box keeps still.
          setCut(answer !== 'kept');
          return answer;
        }),
      ),
    [],
  );

  useEffect(() => {
    const client = nativeClient();
    let live = true;
    let replaced = false;
    const stop = onNativeEvent<BubbleMessage>('pet-bubble-message', (payload) => {
      replaced = true;
      if (payload && typeof payload.id === 'string') setMessage({ id: payload.id, text: String(payload.text ?? '') });
    });
    client
      .getPetBubbleMessage()
      .then((held) => {
        if (live && !replaced && held) setMessage(held);
      })
      .catch(() => {});
    return () => {
      live = false;
      stop();
    };
  }, []);

  // Fitted after layout and again whenever the box changes size (a late web font, for one).
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!message || !box) return undefined;
    let last = '';
    const fit = () => {
      const rect = box.getBoundingClientRect();
      const width = Math.ceil(rect.width) + WINDOW_PADDING * 2;
      const height = Math.ceil(rect.height) + WINDOW_PADDING * 2;
      const key = `${width}x${height}`;
      if (key === last) return;
      last = key;
      nativeClient()
        .fitPetBubble(width, height)
        // Fitted, the window holds the box inside its padding: the cut is the box.
        .then(() => shape.update(roundedRect(WINDOW_PADDING, WINDOW_PADDING, width - WINDOW_PADDING * 2, height - WINDOW_PADDING * 2, SPEECH_RADIUS)))
        .catch(() => {});
    };
    fit();
    if (typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(fit);
    observer.observe(box);
    return () => observer.disconnect();
  }, [message, shape]);

  if (!message) return <div className="companion-root bubble-root" data-testid="route-bubble" />;
  const label = ackLabels(language)[dismissLabelIndex(message.id)];
  return (
    <div className={cut ? 'companion-root bubble-root is-cut' : 'companion-root bubble-root'} data-testid="route-bubble">
      {/* Measured without the pop-in's transform: the frame has the box's layout size. */}
      <div className="speech-frame" key={message.id} ref={boxRef}>
      <div className="speech">
        <span className="speech-text">{message.text}</span>
        <button
          className="speech-dismiss"
          type="button"
          aria-label={`${label}, ${m.bubble_dismiss_aria()}`}
          title={m.bubble_dismiss_title()}
          onPointerDown={(event) => event.stopPropagation()}
          onClick={() => nativeClient().hidePetBubble().catch(() => {})}
        >
          {label}
        </button>
      </div>
      </div>
    </div>
  );
}
