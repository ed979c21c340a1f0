// The page side of a windowed list: measures its rendered rows, works out which rows the view
// needs, and holds the row at the top of the view still while the rows around it change height.
import { flushSync } from 'react-dom';
import { settledRange, visibleRange, type RowRange } from './virtualWindow';

const focusable = 'button:not([disabled]), a[href], input, [tabindex]:not([tabindex="-1"])';

function scrollerOf(element: HTMLElement): HTMLElement | undefined {
  for (let node: HTMLElement | null = element; node !== null; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return undefined;
}

export interface Geometry {
  // How far the view has scrolled past the first row's top edge.
  readonly offset: number;
  readonly viewport: number;
}

// What the list shows, as the component last rendered it.
export interface ListInput {
  readonly keyAt: (index: number) => string | undefined;
  readonly starts: readonly number[];
  readonly overscan: number;
}

export class ListWindow {
  private list: HTMLUListElement | null = null;
  private scroller: HTMLElement | undefined;
  private readonly heights = new Map<string, number>();
  private total = 0;
  private gapBetween = 0;
  // The row held in place (the focused one while it shows, else the first showing), how far
  // below the view's top edge its top sat, and where the scroller was then.
  private anchor: { readonly key: string; readonly top: number; readonly scrolled: number } | undefined;
  private range: RowRange;
  private input: ListInput = { keyAt: () => undefined, starts: [0], overscan: 0 };
  private observer: ResizeObserver | undefined;
  // The row the keyboard moved to, focused once it is rendered.
  pendingFocus: number | undefined;

  constructor(
    initial: RowRange,
    // Called when a measured height changed, so the rows' places must be worked out again.
    private readonly onSizes: () => void,
    private readonly onRange: (range: RowRange) => void,
  ) {
    this.range = initial;
  }

  get spacing(): number {
    return this.gapBetween;
  }

  // A row's measured height; rows not yet measured are taken as tall as the measured ones on average.
  heightOf(key: string, estimate: number): number {
    const known = this.heights.get(key);
    if (known !== undefined) return known;
    return this.heights.size > 0 ? this.total / this.heights.size : estimate;
  }

  attach(list: HTMLUListElement): () => void {
    this.list = list;
    this.scroller = scrollerOf(list);
    const target: HTMLElement | Window = this.scroller ?? window;
    target.addEventListener('scroll', this.onScroll, { passive: true });
    window.addEventListener('resize', this.onResize);
    if (typeof ResizeObserver === 'function') {
      // The list's own box changes whenever a row changes height, rendered or not (a wider
      // window wraps their text), so one observation covers every row.
      this.observer = new ResizeObserver(this.onResize);
      this.observer.observe(list);
      if (this.scroller !== undefined) this.observer.observe(this.scroller);
    }
    return () => {
      target.removeEventListener('scroll', this.onScroll);
      window.removeEventListener('resize', this.onResize);
      this.observer?.disconnect();
      this.observer = undefined;
      this.list = null;
    };
  }

  // After each commit: notes the rendered rows' sizes, puts the anchor row back where it was,
  // focuses the row the keyboard moved to, and asks for the rows the view now needs.
  // Sizes are only reported when one changed, so a commit whose rows measure as before ends here.
  committed(list: HTMLUListElement | null, input: ListInput): void {
    this.input = input;
    if (list === null) return;
    // A list that is not attached renders every row: there is nothing to measure.
    if (this.list !== list) {
      this.focusPending(list);
      return;
    }
    const changed = this.measure();
    this.restoreAnchor();
    this.focusPending(list);
    this.noteAnchor();
    if (changed) this.onSizes();
    else this.sync(false);
  }

  geometry(list: HTMLElement | null = this.list): Geometry {
    if (list === null) return { offset: 0, viewport: 0 };
    const view = this.view(list === this.list ? this.scroller : scrollerOf(list));
    // The first child moves with the scroll whether the list scrolls itself or an ancestor does.
    const first = list.firstElementChild ?? list;
    return { offset: view.top - first.getBoundingClientRect().top, viewport: view.height };
  }

  // Scrolls to the given offset and renders the rows there at once.
  scrollTo(offset: number): void {
    const delta = offset - this.geometry().offset;
    if (delta !== 0) this.scrollBy(delta);
    this.noteAnchor();
    const next = visibleRange({ ...this.geometry(), starts: this.input.starts, overscan: this.input.overscan });
    this.setRange(next, false);
  }

  private readonly onScroll = () => {
    this.noteAnchor();
    this.sync(true);
  };

  // Renders later, never inside the observer's callback: boxes it changes there are ones the
  // observer has already reported, which the engine flags as a loop.
  private readonly onResize = () => {
    if (this.list === null) return;
    if (this.measure()) this.onSizes();
    else this.sync(false);
  };

  private view(scroller = this.scroller): { readonly top: number; readonly height: number } {
    if (scroller === undefined) return { top: 0, height: window.innerHeight };
    return { top: scroller.getBoundingClientRect().top + scroller.clientTop, height: scroller.clientHeight };
  }

  private rows(): HTMLElement[] {
    return this.list === null ? [] : [...this.list.querySelectorAll<HTMLElement>(':scope > li[data-index]')];
  }

  private sync(urgent: boolean): void {
    if (this.list === null) return;
    const next = settledRange(this.range, { ...this.geometry(), starts: this.input.starts, overscan: this.input.overscan });
    this.setRange(next, urgent);
  }

  // A scroll renders its rows before the frame is painted, so the view never shows a gap.
  private setRange(next: RowRange, urgent: boolean): void {
    if (next.start === this.range.start && next.end === this.range.end) return;
    this.range = next;
    if (urgent) flushSync(() => this.onRange(next));
    else this.onRange(next);
  }

  // True when a row's height or the space between rows differs from the one noted.
  private measure(): boolean {
    const list = this.list;
    // A hidden list (the narrow layout shows one pane) has nothing to measure.
    if (list === null || list.getClientRects().length === 0) return false;
    let changed = false;
    let above: { readonly index: number; readonly bottom: number } | undefined;
    for (const row of this.rows()) {
      const index = Number(row.dataset.index);
      const key = this.input.keyAt(index);
      const box = row.getBoundingClientRect();
      if (key === undefined || box.height <= 0) {
        above = undefined;
        continue;
      }
      const known = this.heights.get(key);
      if (known === undefined || Math.abs(known - box.height) > 0.5) {
        this.total += box.height - (known ?? 0);
        this.heights.set(key, box.height);
        changed = true;
      }
      if (above !== undefined && above.index === index - 1) {
        const between = box.top - above.bottom;
        if (Math.abs(between - this.gapBetween) > 0.5) {
          this.gapBetween = between;
          changed = true;
        }
      }
      above = { index, bottom: box.bottom };
    }
    return changed;
  }

  // The anchor is the focused row while it shows, else the first row showing at the top.
  private noteAnchor(): void {
    this.anchor = undefined;
    // At the top the top stays in view: rows that arrive there are shown, not scrolled away.
    if (this.list === null || this.geometry().offset <= 0) return;
    const view = this.view();
    const rows = this.rows();
    const focused = rows.find((row) => row.contains(document.activeElement));
    const showing = (row: HTMLElement) => {
      const box = row.getBoundingClientRect();
      return box.height > 0 && box.bottom > view.top && box.top < view.top + view.height;
    };
    const row = focused !== undefined && showing(focused) ? focused : rows.find(showing);
    const key = row === undefined ? undefined : this.input.keyAt(Number(row.dataset.index));
    if (row !== undefined && key !== undefined) {
      this.anchor = { key, top: row.getBoundingClientRect().top - view.top, scrolled: this.scrolled() };
    }
  }

  private restoreAnchor(): void {
    const anchor = this.anchor;
    if (anchor === undefined) return;
    const row = this.rows().find((candidate) => this.input.keyAt(Number(candidate.dataset.index)) === anchor.key);
    if (row === undefined) return;
    // A scroll since the anchor was noted whose event has not come yet moved the row on purpose.
    const expected = anchor.top - (this.scrolled() - anchor.scrolled);
    const moved = row.getBoundingClientRect().top - this.view().top - expected;
    if (Math.abs(moved) > 0.5) this.scrollBy(moved);
  }

  private scrolled(): number {
    return this.scroller === undefined ? window.scrollY : this.scroller.scrollTop;
  }

  private scrollBy(delta: number, scroller = this.scroller): void {
    if (scroller === undefined) window.scrollBy(0, delta);
    else scroller.scrollTop += delta;
  }

  private focusPending(list: HTMLUListElement): void {
    const index = this.pendingFocus;
    if (index === undefined) return;
    const row = list.querySelector<HTMLElement>(`:scope > li[data-index="${index}"]`);
    if (row === null) return;
    this.pendingFocus = undefined;
    const control = row.matches(focusable) ? row : row.querySelector<HTMLElement>(focusable);
    control?.focus({ preventScroll: true });
    row.scrollIntoView({ block: 'nearest' });
    // WebKit leaves a row that overhangs the view's edge by a pixel or so where it is.
    const scroller = list === this.list ? this.scroller : scrollerOf(list);
    const view = this.view(scroller);
    const box = row.getBoundingClientRect();
    const below = box.bottom - (view.top + view.height);
    const above = box.top - view.top;
    if (above < 0) this.scrollBy(Math.floor(above), scroller);
    else if (below > 0) this.scrollBy(Math.ceil(Math.min(above, below)), scroller);
  }
}
