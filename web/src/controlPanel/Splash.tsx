import { useEffect } from 'react';
import { printQuillowDebugHint } from '../debug/trace';

export const LOGO_URL = '/brand/title-logo.webp';

export function Splash() {
  useEffect(() => {
    printQuillowDebugHint();
  }, []);
  return (
    <output className="boot-splash boot-splash--panel" aria-busy="true" aria-label="Loading" data-testid="control-panel-splash">
      <div className="boot-splash__mark">
        <img src={LOGO_URL} alt="" draggable={false} />
      </div>
    </output>
  );
}
