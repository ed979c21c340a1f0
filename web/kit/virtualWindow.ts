// The arithmetic of a long list that renders only the rows near its visible part.

export interface RowRange {
  // First rendered row and one past the last.
  readonly start: number;
  readonly end: number;
}

export interface WindowInput {
  readonly count: number;
  readonly rowHeight: number;
  // How far the scroller has scrolled past the list's top edge (negative while the list starts below the view).
  readonly offset: number;
  readonly viewport: number;
  readonly overscan: number;
}

// The rows overlapping the view, widened by the overscan on both sides.
export function visibleRange({ count, rowHeight, offset, viewport, overscan }: WindowInput): RowRange {
  if (count <= 0) return { start: 0, end: 0 };
  const height = rowHeight > 0 ? rowHeight : 1;
  const first = Math.floor(Math.max(0, offset) / height);
  const last = Math.ceil(Math.max(0, offset + Math.max(0, viewport)) / height);
  const start = Math.min(count - 1, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start + 1, last + overscan));
  return { start, end };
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
export function revealOffset(index: number, rowHeight: number, offset: number, viewport: number): number {
  const top = index * rowHeight;
  const bottom = top + rowHeight;
  if (top < offset) return top;
  if (bottom > offset + viewport) return Math.max(0, bottom - viewport);
  return offset;
}

export type Slot = { readonly kind: 'row'; readonly index: number } | { readonly kind: 'gap'; readonly rows: number };

// Rows and the gaps standing in for the rows between them; `kept` (the focused row) stays rendered
// even when scrolled far away, so the focus never falls out of the document.
export function slots(range: RowRange, count: number, kept?: number): Slot[] {
  const indices: number[] = [];
  if (kept !== undefined && kept >= 0 && kept < count && kept < range.start) indices.push(kept);
  for (let index = range.start; index < range.end; index++) indices.push(index);
  if (kept !== undefined && kept >= range.end && kept < count) indices.push(kept);
  const out: Slot[] = [];
  let next = 0;
  for (const index of indices) {
    if (index > next) out.push({ kind: 'gap', rows: index - next });
    out.push({ kind: 'row', index });
    next = index + 1;
  }
  if (count > next) out.push({ kind: 'gap', rows: count - next });
  return out;
}
