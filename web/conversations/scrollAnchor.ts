// Holds the reader's place in a timeline while rows come and go above it, and follows the
// end while the reader is there: the web view does no scroll anchoring of its own.
import { useCallback, useMemo, useRef, type MutableRefObject, type RefObject } from 'react';

// A row the reader sees (by its data-sequence) and its distance from the scroller's top.
export interface AnchorMark {
  readonly sequence: string;
  readonly offset: number;
}

function rowsOf(list: HTMLElement): HTMLElement[] {
  return (Array.from(list.children) as HTMLElement[]).filter((row) => row.dataset.sequence !== undefined);
}

function viewportTop(scroller: HTMLElement): number {
  return scroller.getBoundingClientRect().top + scroller.clientTop;
}

export function atEnd(scroller: HTMLElement, distance: number): boolean {
  return scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= distance;
}

// Every row at least partly in view, top first.
export function readMarks(scroller: HTMLElement, list: HTMLElement): AnchorMark[] {
  const top = viewportTop(scroller);
  const bottom = top + scroller.clientHeight;
  const marks: AnchorMark[] = [];
  for (const row of rowsOf(list)) {
    const rect = row.getBoundingClientRect();
    if (rect.bottom <= top) continue;
    if (rect.top >= bottom) break;
    marks.push({ sequence: row.dataset.sequence as string, offset: rect.top - top });
  }
  return marks;
}

// How far to scroll so that the first kept row still in the list is back where it was; a
// row that left hands over to the next one the reader saw.
export function markShift(scroller: HTMLElement, list: HTMLElement, marks: readonly AnchorMark[]): number {
  if (marks.length === 0) return 0;
  const rows = new Map(rowsOf(list).map((row) => [row.dataset.sequence as string, row]));
  const top = viewportTop(scroller);
  for (const mark of marks) {
    const row = rows.get(mark.sequence);
    if (row !== undefined) return row.getBoundingClientRect().top - top - mark.offset;
  }
  return 0;
}

export interface ScrollAnchor {
  // True while the view follows the end.
  readonly stuck: MutableRefObject<boolean>;
  // Records what the reader sees and whether that is the end: on scroll.
  readonly keep: () => void;
  // Records only what the reader sees: after the view moved its own content.
  readonly hold: () => void;
  // After the content changed: to the end while following it, else the kept rows back in place.
  readonly settle: () => void;
}

export interface ScrollAnchorOptions {
  // Whether a new view starts at the end.
  readonly followAtStart: boolean;
  // How close to the end, in pixels, still counts as there.
  readonly endDistance: number;
}

export function useScrollAnchor(
  scroller: RefObject<HTMLElement | null>,
  list: RefObject<HTMLElement | null>,
  { followAtStart, endDistance }: ScrollAnchorOptions,
): ScrollAnchor {
  const stuck = useRef(followAtStart);
  const marks = useRef<readonly AnchorMark[]>([]);

  const hold = useCallback(() => {
    const box = scroller.current;
    const rows = list.current;
    marks.current = box === null || rows === null ? [] : readMarks(box, rows);
  }, [scroller, list]);

  const keep = useCallback(() => {
    const box = scroller.current;
    if (box === null) return;
    stuck.current = atEnd(box, endDistance);
    hold();
  }, [scroller, endDistance, hold]);

  const settle = useCallback(() => {
    const box = scroller.current;
    const rows = list.current;
    if (box === null) return;
    if (stuck.current) {
      box.scrollTop = box.scrollHeight;
    } else if (rows !== null) {
      const shift = markShift(box, rows, marks.current);
      if (shift !== 0) box.scrollTop += shift;
    }
    hold();
  }, [scroller, list, hold]);

  return useMemo(() => ({ stuck, keep, hold, settle }), [keep, hold, settle]);
}
