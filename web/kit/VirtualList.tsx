import {
  Fragment,
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { keyTarget, revealOffset, slots, visibleRange, type RowRange } from './virtualWindow';

// What a row's list item must carry so the list can find it and a screen reader hears its position.
export interface RowPlace {
  readonly 'data-index': number;
  readonly 'aria-posinset': number;
  readonly 'aria-setsize': number;
}

export interface VirtualListProps<T> {
  readonly items: readonly T[];
  readonly keyOf: (item: T) => string;
  // Returns the row's own <li>, spreading `place` onto it.
  readonly renderRow: (item: T, place: RowPlace) => ReactNode;
  readonly className?: string;
  readonly label: string;
  // Height of a row before one is measured.
  readonly rowHeight: number;
  // Longer lists than this render only the rows near the view. The default is about what a
  // windowed list renders anyway, so a search that narrows a long list never mounts more.
  readonly windowedFrom?: number;
  readonly overscan?: number;
}

const focusable = 'button:not([disabled]), a[href], input, [tabindex]:not([tabindex="-1"])';

function scrollerOf(element: HTMLElement): HTMLElement | undefined {
  for (let node: HTMLElement | null = element; node !== null; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return undefined;
}

interface Geometry {
  readonly offset: number;
  readonly viewport: number;
}

function geometryOf(list: HTMLElement, scroller: HTMLElement | undefined): Geometry {
  const top = list.getBoundingClientRect().top;
  if (scroller === undefined) return { offset: -top, viewport: window.innerHeight };
  return { offset: scroller.getBoundingClientRect().top - top, viewport: scroller.clientHeight };
}

function sameRange(a: RowRange, b: RowRange): boolean {
  return a.start === b.start && a.end === b.end;
}

// A list whose arrow keys, Home, End, Page Up and Page Down move the focus through every row; past
// `windowedFrom` rows it renders only those near the view, keeping the focused one.
export function VirtualList<T>({
  items,
  keyOf,
  renderRow,
  className,
  label,
  rowHeight: estimate,
  windowedFrom = 40,
  overscan = 10,
}: VirtualListProps<T>) {
  const listRef = useRef<HTMLUListElement>(null);
  const scrollerRef = useRef<HTMLElement | undefined>(undefined);
  const [rowHeight, setRowHeight] = useState(estimate);
  const [range, setRange] = useState<RowRange>({ start: 0, end: Math.min(items.length, 2 * overscan) });
  const [focusedKey, setFocusedKey] = useState<string | undefined>(undefined);
  const pendingFocus = useRef<number | undefined>(undefined);
  const count = items.length;
  const windowed = count > windowedFrom;

  const indexOfKey = useMemo(() => {
    if (focusedKey === undefined) return undefined;
    const found = items.findIndex((item) => keyOf(item) === focusedKey);
    return found < 0 ? undefined : found;
  }, [items, keyOf, focusedKey]);

  const measure = useCallback(() => {
    const list = listRef.current;
    if (list === null || !windowed) return;
    const { offset, viewport } = geometryOf(list, scrollerRef.current);
    const next = visibleRange({ count, rowHeight, offset, viewport, overscan });
    setRange((current) => (sameRange(current, next) ? current : next));
  }, [count, rowHeight, overscan, windowed]);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (list === null || !windowed) return undefined;
    const scroller = scrollerOf(list);
    scrollerRef.current = scroller;
    const target: HTMLElement | Window = scroller ?? window;
    measure();
    target.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    return () => {
      target.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
    };
  }, [measure, windowed]);

  // Rows are alike in height: the distance between rendered neighbours is what the gaps stand in for.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list === null || !windowed) return;
    const rows = [...list.querySelectorAll<HTMLElement>(':scope > li[data-index]')];
    let run = 0;
    while (run + 1 < rows.length && Number(rows[run + 1]?.dataset.index) === Number(rows[run]?.dataset.index) + 1) run++;
    const first = rows[0];
    const last = rows[run];
    if (first === undefined || last === undefined) return;
    const measured = run > 0 ? (last.getBoundingClientRect().top - first.getBoundingClientRect().top) / run : first.offsetHeight;
    if (measured > 0 && Math.abs(measured - rowHeight) > 0.5) setRowHeight(measured);
  });

  useLayoutEffect(() => {
    const index = pendingFocus.current;
    const list = listRef.current;
    if (index === undefined || list === null) return;
    const row = list.querySelector<HTMLElement>(`:scope > li[data-index="${index}"]`);
    if (row === null) return;
    pendingFocus.current = undefined;
    const control = row.matches(focusable) ? row : row.querySelector<HTMLElement>(focusable);
    control?.focus({ preventScroll: true });
    row.scrollIntoView({ block: 'nearest' });
  });

  const onKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const list = listRef.current;
    const row = (event.target as HTMLElement).closest<HTMLElement>('li[data-index]');
    if (list === null || row === null || row.parentElement !== list) return;
    const here = Number(row.dataset.index);
    const geometry = geometryOf(list, scrollerRef.current);
    const page = Math.max(1, Math.floor(geometry.viewport / Math.max(1, rowHeight)) - 1);
    const target = keyTarget(event.key, here, count, page);
    if (target === undefined) return;
    event.preventDefault();
    if (target === here) return;
    pendingFocus.current = target;
    const key = keyOf(items[target] as T);
    setFocusedKey(key);
    if (windowed) {
      const wanted = revealOffset(target, rowHeight, geometry.offset, geometry.viewport);
      const scroller = scrollerRef.current;
      if (wanted !== geometry.offset) {
        if (scroller === undefined) window.scrollBy(0, wanted - geometry.offset);
        else scroller.scrollTop += wanted - geometry.offset;
      }
      const next = visibleRange({ count, rowHeight, offset: wanted, viewport: geometry.viewport, overscan });
      setRange((current) => (sameRange(current, next) ? current : next));
    }
  };

  const onFocus = (event: FocusEvent<HTMLUListElement>) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>('li[data-index]');
    if (row === null || row.parentElement !== listRef.current) return;
    const item = items[Number(row.dataset.index)];
    if (item !== undefined) setFocusedKey(keyOf(item));
  };

  const onBlur = (event: FocusEvent<HTMLUListElement>) => {
    const next = event.relatedTarget;
    if (!(next instanceof Node) || !listRef.current?.contains(next)) setFocusedKey(undefined);
  };

  const shownRange = windowed ? { start: Math.min(range.start, count), end: Math.min(range.end, count) } : { start: 0, end: count };
  const rendered = slots(shownRange, count, windowed ? indexOfKey : undefined).map((slot, position) => {
    if (slot.kind === 'gap') {
      return (
        <li
          key={`gap-${position}`}
          className="virtual-gap"
          role="none"
          aria-hidden="true"
          style={{ height: `${slot.rows * rowHeight}px` }}
        />
      );
    }
    const item = items[slot.index] as T;
    return (
      <Fragment key={keyOf(item)}>
        {renderRow(item, { 'data-index': slot.index, 'aria-posinset': slot.index + 1, 'aria-setsize': count })}
      </Fragment>
    );
  });

  return (
    // The list's role is spelled out: a list without markers loses it in some engines.
    <ul ref={listRef} role="list" className={className} aria-label={label} onKeyDown={onKeyDown} onFocus={onFocus} onBlur={onBlur}>
      {rendered}
    </ul>
  );
}

// The comparison for a memoized row: its props as React compares them, its place by value.
export function samePlace<P extends { readonly place: RowPlace }>(before: P, after: P): boolean {
  const keys = Object.keys(after) as (keyof P)[];
  if (keys.length !== Object.keys(before).length) return false;
  for (const key of keys) {
    if (key === 'place') continue;
    if (!Object.is(before[key], after[key])) return false;
  }
  const [a, b] = [before.place, after.place];
  return a['data-index'] === b['data-index'] && a['aria-posinset'] === b['aria-posinset'] && a['aria-setsize'] === b['aria-setsize'];
}
