// A workspace page that loads its chunk the first time it is shown, or earlier while the
// window is idle: a page whose chunk is already here shows at once, without the loading
// placeholder and without a second render.
import { lazy, useState, type ComponentType } from 'react';

export interface PageLoader<P extends object> {
  readonly Page: ComponentType<P>;
  // Loads the chunk without showing the page; a failed load is tried again when it is shown.
  readonly preload: () => Promise<void>;
}

export function pageLoader<P extends object>(load: () => Promise<ComponentType<P>>): PageLoader<P> {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<{ default: ComponentType<P> }> | undefined;
  const get = () =>
    (loading ??= load().then(
      (component) => {
        loaded = component;
        return { default: component };
      },
      (error: unknown) => {
        loading = undefined;
        throw error;
      },
    ));
  const Lazy = lazy(get);
  // What a shown page renders stays the same element type while it stays shown, so a chunk
  // that arrives meanwhile never remounts it.
  function Page(props: P) {
    const [Shown] = useState<ComponentType<P>>(() => loaded ?? Lazy);
    return <Shown {...props} />;
  }
  return {
    Page,
    preload: () =>
      get().then(
        () => undefined,
        () => undefined,
      ),
  };
}

// Runs each job in turn, each once the window has nothing else to do, so that loading and
// running one chunk never stacks with another into one long task.
export function whenIdleInTurn(jobs: readonly (() => Promise<void>)[], pause = 200): void {
  const idle = (then: () => void) => {
    if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(then, { timeout: 2000 });
    else window.setTimeout(then, pause);
  };
  const next = (index: number) => {
    const job = jobs[index];
    if (job === undefined) return;
    idle(() => void job().then(() => next(index + 1)));
  };
  next(0);
}
