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

// The room a row asks to keep above it when scrolled to the start, as scrolling into view
// leaves it.
function scrollMarginTop(row: HTMLElement): number {
  const margin = Number.parseFloat(getComputedStyle(row).scrollMarginTop);
  return Number.isFinite(margin) ? margin : 0;
}

// Where a smooth scroll towards a row will leave it: the row's offset from the top once the
// scroll ends, within the scroller's range.
export function restingOffset(scroller: HTMLElement, row: HTMLElement, block: 'start' | 'center'): number {
  const offset = row.getBoundingClientRect().top - viewportTop(scroller);
  const wanted = block === 'start' ? scrollMarginTop(row) : (scroller.clientHeight - row.offsetHeight) / 2;
  const range = Math.max(0, scroller.scrollHeight - scroller.clientHeight);
  const top = Math.min(range, Math.max(0, scroller.scrollTop + offset - wanted));
  return offset - (top - scroller.scrollTop);
}

// A smooth scroll on its way to a row or the end gives up its aim after this long.
const aimMillis = 2_000;

// Where a smooth scroll is going: a row at its resting offset, or the end.
interface Aim {
  readonly mark?: AnchorMark;
  readonly until: number;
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
  // Scrolls smoothly to a row, or to a lead element such as a divider with the row after
  // it; content that changes on the way puts the row where the scroll would have left it
  // instead of undoing the scroll.
  readonly aim: (row: HTMLElement, block: 'start' | 'center', lead?: HTMLElement) => void;
  // Scrolls smoothly to the end and follows it from there, also when rows arrive on the way.
  readonly toEnd: () => void;
  // The reader took over (wheel, keys, pointer): the aim is given up.
  readonly release: () => void;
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
  const aiming = useRef<Aim | undefined>(undefined);

  // True while a smooth scroll is still on its way to its row or the end.
  const onTheWay = useCallback((): boolean => {
    const aim = aiming.current;
    const box = scroller.current;
    const rows = list.current;
    if (aim === undefined) return false;
    if (box !== null && Date.now() < aim.until) {
      if (aim.mark === undefined) {
        if (!atEnd(box, endDistance)) return true;
      } else if (rows !== null && Math.abs(markShift(box, rows, [aim.mark])) > 1) {
        return true;
      }
    }
    aiming.current = undefined;
    return false;
  }, [scroller, list, endDistance]);

  const hold = useCallback(() => {
    const box = scroller.current;
    const rows = list.current;
    marks.current = box === null || rows === null ? [] : readMarks(box, rows);
  }, [scroller, list]);

  const keep = useCallback(() => {
    const box = scroller.current;
    if (box === null || onTheWay()) return;
    stuck.current = atEnd(box, endDistance);
    hold();
  }, [scroller, endDistance, hold, onTheWay]);

  const settle = useCallback(() => {
    const box = scroller.current;
    const rows = list.current;
    if (box === null) return;
    const aim = aiming.current;
    if (aim?.mark !== undefined && rows !== null) {
      aiming.current = undefined;
      const shift = markShift(box, rows, [aim.mark]);
      if (shift !== 0) box.scrollTop += shift;
    } else if (stuck.current) {
      box.scrollTop = box.scrollHeight;
    } else if (rows !== null) {
      const shift = markShift(box, rows, marks.current);
      if (shift !== 0) box.scrollTop += shift;
    }
    hold();
  }, [scroller, list, hold]);

  const aim = useCallback(
    (row: HTMLElement, block: 'start' | 'center', lead: HTMLElement = row) => {
      const box = scroller.current;
      const sequence = row.dataset.sequence;
      if (box === null) return;
      stuck.current = false;
      aiming.current = undefined;
      if (sequence !== undefined) {
        const gap = row.getBoundingClientRect().top - lead.getBoundingClientRect().top;
        const offset = restingOffset(box, lead, block) + gap;
        aiming.current = { mark: { sequence, offset }, until: Date.now() + aimMillis };
        marks.current = [{ sequence, offset }];
      }
      if (typeof lead.scrollIntoView === 'function') lead.scrollIntoView({ block, behavior: 'smooth' });
    },
    [scroller],
  );

  const toEnd = useCallback(() => {
    const box = scroller.current;
    if (box === null) return;
    stuck.current = true;
    aiming.current = { until: Date.now() + aimMillis };
    if (typeof box.scrollTo === 'function') box.scrollTo({ top: box.scrollHeight, behavior: 'smooth' });
    else box.scrollTop = box.scrollHeight;
  }, [scroller]);

  const release = useCallback(() => {
    aiming.current = undefined;
  }, []);

  return useMemo(
    () => ({ stuck, keep, hold, settle, aim, toEnd, release }),
    [keep, hold, settle, aim, toEnd, release],
  );
}
