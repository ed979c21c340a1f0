// The arithmetic of a long list that renders only the rows near its visible part.

export interface RowRange {
  // First rendered row and one past the last.
  readonly start: number;
  readonly end: number;
}

// Where each row starts, measured from the top of the first: `starts[i]` for row i, and
// `starts[count]` one spacing past the last row's bottom. Rows are at least a pixel high, so
// a row never hides behind its neighbour.
export function rowStarts(count: number, heightOf: (index: number) => number, spacing: number): number[] {
  const starts = new Array<number>(count + 1);
  starts[0] = 0;
  for (let index = 0; index < count; index++) {
    starts[index + 1] = (starts[index] as number) + Math.max(1, heightOf(index)) + spacing;
  }
  return starts;
}

// The height the rows from `from` up to `to` take with the spacing between them; what a gap
// standing in for them is given.
export function spanHeight(starts: readonly number[], from: number, to: number, spacing: number): number {
  if (to <= from) return 0;
  return (starts[to] as number) - (starts[from] as number) - spacing;
}

// The first of rows 0..count-1 that passes `test`, which holds from some row on; the row
// count when none does.
function firstPassing(count: number, test: (row: number) => boolean): number {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (test(middle)) high = middle;
    else low = middle + 1;
  }
  return low;
}

// The first row ending below `y`; the row count when none does.
function firstEndingBelow(starts: readonly number[], y: number): number {
  return firstPassing(starts.length - 1, (row) => (starts[row + 1] as number) > y);
}

// The first row starting at or below `y`; the row count when none does.
function firstStartingFrom(starts: readonly number[], y: number): number {
  return firstPassing(starts.length - 1, (row) => (starts[row] as number) >= y);
}

export interface WindowInput {
  readonly starts: readonly number[];
  // How far the scroller has scrolled past the first row's top edge (negative while the list starts below the view).
  readonly offset: number;
  readonly viewport: number;
  readonly overscan: number;
}

// The rows overlapping the view, widened by the overscan on both sides.
export function visibleRange({ starts, offset, viewport, overscan }: WindowInput): RowRange {
  const count = starts.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  const first = firstEndingBelow(starts, Math.max(0, offset));
  const last = firstStartingFrom(starts, Math.max(0, offset + Math.max(0, viewport)));
  const start = Math.min(count - 1, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start + 1, last + overscan));
  return { start, end };
}

// The rows to render for a view: the rendered ones while they still cover it with half the
// overscan to spare on each side, else the view widened by the overscan. Keeping them saves a
// render per scrolled pixel, and a row edge that sits on the view's edge cannot flip the range
// back and forth.
export function settledRange(current: RowRange, input: WindowInput): RowRange {
  const count = input.starts.length - 1;
  const wanted = visibleRange(input);
  const seen = visibleRange({ ...input, overscan: 0 });
  const margin = Math.floor(input.overscan / 2);
  const covers =
    current.start <= Math.max(0, seen.start - margin) &&
    current.end >= Math.min(count, seen.end + margin) &&
    current.end <= count &&
    current.end - current.start <= wanted.end - wanted.start;
  return covers ? current : wanted;
}

// The row a navigation key moves to from `index`, or undefined for a key the list leaves alone.
export function keyTarget(key: string, index: number, count: number, page: number): number | undefined {
  if (count <= 0) return undefined;
  const step = Math.max(1, page);
  const clamp = (value: number) => Math.min(count - 1, Math.max(0, value));
  switch (key) {
    case 'ArrowDown':
      return clamp(index + 1);
    case 'ArrowUp':
      return clamp(index - 1);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    case 'PageDown':
      return clamp(index + step);
    case 'PageUp':
      return clamp(index - step);
    default:
      return undefined;
  }
}

// The smallest change of the offset that shows the whole row; the offset itself when it already shows.
export function revealOffset(starts: readonly number[], spacing: number, index: number, offset: number, viewport: number): number {
  const top = starts[index] ?? 0;
  const bottom = (starts[index + 1] ?? top) - spacing;
  if (top < offset) return top;
  if (bottom > offset + viewport) return Math.max(0, bottom - viewport);
  return offset;
}

export type Slot =
  | { readonly kind: 'row'; readonly index: number }
  | { readonly kind: 'gap'; readonly from: number; readonly to: number };

// Rows and the gaps standing in for the rows between them; the `kept` rows (the focused and the
// selected one) stay rendered even when scrolled far away, so the focus never falls out of the
// document and a screen reader still finds the current row.
export function slots(range: RowRange, count: number, kept: readonly (number | undefined)[] = []): Slot[] {
  const extra = kept.filter(
    (index): index is number => index !== undefined && index >= 0 && index < count && (index < range.start || index >= range.end),
  );
  const indices = [...new Set(extra)].sort((a, b) => a - b);
  const before = indices.filter((index) => index < range.start);
  const after = indices.filter((index) => index >= range.end);
  const windowRows: number[] = [];
  for (let index = range.start; index < Math.min(range.end, count); index++) windowRows.push(index);
  const out: Slot[] = [];
  let next = 0;
  for (const index of [...before, ...windowRows, ...after]) {
    if (index > next) out.push({ kind: 'gap', from: next, to: index });
    out.push({ kind: 'row', index });
    next = index + 1;
  }
  if (count > next) out.push({ kind: 'gap', from: next, to: count });
  return out;
}
