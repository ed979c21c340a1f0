// Drafts are written a moment after typing stops; hiding or leaving the page writes them at
// once, and so does the program before it quits, through the function set here.

declare global {
  interface Window {
    tolviFlushDrafts?: () => void;
  }
}

export function flushDraftsOnLeave(store: { flushDrafts(): void }): void {
  const flush = () => store.flushDrafts();
  window.addEventListener('pagehide', flush);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flush();
  });
  window.tolviFlushDrafts = flush;
}
