import { useLayoutEffect } from 'react';
import type { SignInStore } from '../store/signInStore';

export const refreshInterval = 8000;

// A tick refreshes unless the document is hidden: at once, every 8 seconds, on every focus
// of the window and on every change of visibility (so becoming visible refreshes at once).
export function startRefreshLoop(desktop: Pick<SignInStore, 'refresh'>): () => void {
  const tick = () => {
    if (document.visibilityState === 'hidden') return;
    desktop.refresh().catch(() => undefined);
  };
  tick();
  const timer = window.setInterval(tick, refreshInterval);
  window.addEventListener('focus', tick);
  document.addEventListener('visibilitychange', tick);
  return () => {
    window.clearInterval(timer);
    window.removeEventListener('focus', tick);
    document.removeEventListener('visibilitychange', tick);
  };
}

// Started right after the first commit, not after the first paint: the session check, the
// first step of every path to the workspace's rows, then runs while the page is drawn. The
// handshake's layout effect, declared before it, still goes first.
export function useRefreshLoop(desktop: Pick<SignInStore, 'refresh'>): void {
  useLayoutEffect(() => startRefreshLoop(desktop), [desktop]);
}
