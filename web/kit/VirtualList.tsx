import { Fragment, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent, type ReactNode } from 'react';
import { ListWindow } from './listWindow';
import { keyTarget, revealOffset, rowStarts, slots, spanHeight, visibleRange, type RowRange } from './virtualWindow';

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
  // The key of the row marked current (the open conversation), kept rendered wherever the view is.
  readonly currentKey?: string;
  // Longer lists than this render only the rows near the view. The default is about what a
  // windowed list renders anyway, so a search that narrows a long list never mounts more.
  readonly windowedFrom?: number;
  readonly overscan?: number;
}

// A list whose arrow keys, Home, End, Page Up and Page Down move the focus through every row; past
// `windowedFrom` rows it renders only those near the view, keeping the focused and the current one.
export function VirtualList<T>({
  items,
  keyOf,
  renderRow,
  className,
  label,
  rowHeight: estimate,
  currentKey,
  windowedFrom = 40,
  overscan = 10,
}: VirtualListProps<T>) {
  const listRef = useRef<HTMLUListElement>(null);
  const [range, setRange] = useState<RowRange>({ start: 0, end: Math.min(items.length, 2 * overscan) });
  const [sizesSeen, setSizesSeen] = useState(0);
  const [view] = useState(() => new ListWindow(range, () => setSizesSeen((seen) => seen + 1), setRange));
  const [focusedKey, setFocusedKey] = useState<string | undefined>(undefined);
  const count = items.length;
  const windowed = count > windowedFrom;

  const indexOf = (key: string | undefined) => {
    if (key === undefined) return undefined;
    const found = items.findIndex((item) => keyOf(item) === key);
    return found < 0 ? undefined : found;
  };
  const focusedIndex = useMemo(() => indexOf(focusedKey), [items, keyOf, focusedKey]);
  const currentIndex = useMemo(() => indexOf(currentKey), [items, keyOf, currentKey]);

  // Measured rows where they were seen, the others at the measured rows' average height; a
  // measurement that changed one counts in `sizesSeen`.
  const starts = useMemo(
    () => (windowed ? rowStarts(count, (index) => view.heightOf(keyOf(items[index] as T), estimate), view.spacing) : [0]),
    [windowed, count, items, keyOf, estimate, view, sizesSeen],
  );

  useLayoutEffect(() => {
    const list = listRef.current;
    if (list === null || !windowed) return undefined;
    return view.attach(list);
  }, [view, windowed]);

  useLayoutEffect(() => {
    view.committed(listRef.current, {
      keyAt: (index) => {
        const item = items[index];
        return item === undefined ? undefined : keyOf(item);
      },
      starts,
      overscan,
    });
  });

  const onKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const list = listRef.current;
    const row = (event.target as HTMLElement).closest<HTMLElement>('li[data-index]');
    if (list === null || row === null || row.parentElement !== list) return;
    const here = Number(row.dataset.index);
    const geometry = view.geometry(list);
    const shown = windowed
      ? visibleRange({ ...geometry, starts, overscan: 0 })
      : { start: 0, end: Math.floor(geometry.viewport / Math.max(1, estimate)) };
    const target = keyTarget(event.key, here, count, shown.end - shown.start - 1);
    if (target === undefined) return;
    event.preventDefault();
    if (target === here) return;
    view.pendingFocus = target;
    setFocusedKey(keyOf(items[target] as T));
    if (windowed) view.scrollTo(revealOffset(starts, view.spacing, target, geometry.offset, geometry.viewport));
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
  const rendered = slots(shownRange, count, windowed ? [focusedIndex, currentIndex] : []).map((slot, position) => {
    if (slot.kind === 'gap') {
      return (
        <li
          key={`gap-${position}`}
          className="virtual-gap"
          role="none"
          aria-hidden="true"
          style={{ height: `${spanHeight(starts, slot.from, slot.to, view.spacing)}px` }}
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
