import { act, cleanup, render, screen } from '@testing-library/react';
import { Suspense, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { pageLoader, whenIdleInTurn } from './pageLoader';

function Counter({ label }: { readonly label: string }) {
  const [count, setCount] = useState(0);
  return (
    <button type="button" onClick={() => setCount(count + 1)}>
      {label} {count}
    </button>
  );
}

afterEach(cleanup);

const placeholder = <p>loading</p>;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe('pageLoader', () => {
  it('shows a preloaded page in the first commit, without the placeholder', async () => {
    const load = vi.fn(() => Promise.resolve(Counter));
    const { Page, preload } = pageLoader(load);
    await preload();
    render(
      <Suspense fallback={placeholder}>
        <Page label="Topics" />
      </Suspense>,
    );
    expect(screen.getByRole('button').textContent).toBe('Topics 0');
    expect(screen.queryByText('loading')).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('shows a page first shown before its chunk came once it comes, and keeps it mounted', async () => {
    const chunk = deferred<typeof Counter>();
    const { Page, preload } = pageLoader(() => chunk.promise);
    const view = render(
      <Suspense fallback={placeholder}>
        <Page label="Topics" />
      </Suspense>,
    );
    expect(screen.getByText('loading')).toBeTruthy();
    await act(async () => chunk.resolve(Counter));
    act(() => screen.getByRole('button').click());
    expect(screen.getByRole('button').textContent).toBe('Topics 1');
    // A preload that lands on a shown page changes nothing of it.
    await act(() => preload());
    view.rerender(
      <Suspense fallback={placeholder}>
        <Page label="Topics" />
      </Suspense>,
    );
    expect(screen.getByRole('button').textContent).toBe('Topics 1');
  });

  it('tries a failed preload again when the page is shown', async () => {
    const load = vi.fn<() => Promise<typeof Counter>>().mockRejectedValueOnce(new Error('chunk unavailable'));
    load.mockResolvedValue(Counter);
    const { Page, preload } = pageLoader(load);
    await expect(preload()).resolves.toBeUndefined();
    render(
      <Suspense fallback={placeholder}>
        <Page label="Contacts" />
      </Suspense>,
    );
    expect(await screen.findByRole('button')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });
});

describe('whenIdleInTurn', () => {
  it('starts each job only after the one before has finished', async () => {
    vi.useFakeTimers();
    try {
      const order: string[] = [];
      const first = deferred<void>();
      whenIdleInTurn([
        () => {
          order.push('first');
          return first.promise;
        },
        () => {
          order.push('second');
          return Promise.resolve();
        },
      ]);
      expect(order).toEqual([]);
      await vi.advanceTimersByTimeAsync(5000);
      expect(order).toEqual(['first']);
      first.resolve();
      await vi.advanceTimersByTimeAsync(5000);
      expect(order).toEqual(['first', 'second']);
    } finally {
      vi.useRealTimers();
    }
  });
});
