// The UI root: query cache, preferences starter, account starter, router.
import { QueryClientProvider } from '@tanstack/react-query';
import { useEffect, type ReactNode } from 'react';
import { printQuillowDebugHint, quillowSessionTrace } from '../debug/trace';
import { startAccountStore } from '../stores/account';
import { startPrefsStore } from '../stores/preferences';
import { isStartupManaged } from '../stores/startupState';
import { startUpdateStateListener } from '../stores/updateState';
import { getQueryClient } from './queryClient';
import { Router } from './Router';

/** Where the start-up coordinator does not manage the window, the preferences load here. */
function PreferencesStarter({ children }: { children?: ReactNode }) {
  useEffect(() => {
    if (isStartupManaged()) return undefined;
    return startPrefsStore({ initialLoad: true });
  }, []);
  return <>{children}</>;
}

function AccountStarter({ children }: { children?: ReactNode }) {
  useEffect(() => {
    let stops: (() => void)[] = [];
    if (!isStartupManaged()) {
      stops = [startAccountStore({ initialLoad: true }), startUpdateStateListener({ initialLoad: true })];
    }
    quillowSessionTrace('frontend-ready', { hash: window.location.hash, userAgent: navigator.userAgent });
    printQuillowDebugHint();
    return () => {
      for (const stop of stops) stop();
    };
  }, []);
  return <>{children}</>;
}

export function Root() {
  return (
    <QueryClientProvider client={getQueryClient()}>
      <PreferencesStarter>
        <AccountStarter>
          <Router />
        </AccountStarter>
      </PreferencesStarter>
    </QueryClientProvider>
  );
}
