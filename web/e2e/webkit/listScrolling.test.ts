import { afterEach, describe, expect, it } from 'vitest';
import { dmEntry, topicEntry } from '../../core/store/fakeDesktop';
import { id } from '../../core/records/testIds';
import { ok, workspaceScript } from '../harness';
import { viewport } from './driver';
import { browser, click, element, keepScreenshot, openPage, waitFor } from './page';

const session = browser();
const size = 2000;
const numbers = Array.from({ length: size }, (_, index) => index + 1);
const start = Date.UTC(2026, 1, 1);

// Names of every length: most fit a line, every third has a word more, every eleventh wraps in
// a wide window and every seventh in a narrow one too.
function nameOf(kind: string, n: number): string {
  const base = `${kind} ${String(n).padStart(4, '0')}`;
  if (n % 7 === 0) {
    return `${base} — quarterly planning for the infrastructure, release engineering and customer support rotations, with notes from every team`;
  }
  if (n % 11 === 0) return `${base} — release checklist and rollout notes`;
  return n % 3 === 0 ? `${base} notes` : base;
}

// Most rooms without messages, every fourth with one, every tenth with three unread.
function activity(n: number) {
  const created = new Date(start - n * 60_000).toISOString();
  return {
    created_at: created,
    ...(n % 4 === 0 ? { last_message_at: new Date(start - n * 60_000 + 30_000).toISOString() } : {}),
    unread_count: n % 10 === 0 ? 3 : 0,
  };
}

const person = (n: number) => id('usr', 10_000 + n);

// A workspace of 2,000 topics, rooms and contacts whose rows differ in height.
const script = workspaceScript({
  topics: ok({
    items: numbers.map((n) =>
      topicEntry(n, { title: nameOf('Topic', n), visibility: n % 2 === 0 ? 'private' : 'public', ...activity(n) }),
    ),
    has_more: false,
  }),
  dms: ok({
    items: numbers.map((n) =>
      dmEntry(n, {
        other_display_name: nameOf('Person', n),
        ...(n % 5 === 0 ? { other_agent_id: undefined, other_user_id: person(n) } : {}),
        ...activity(n),
      }),
    ),
    has_more: false,
  }),
  contacts: ok({
    items: numbers.map((n) => ({
      id: person(n),
      display_name: nameOf('Contact', n),
      friendship: (['friends', 'incoming', 'outgoing'] as const)[n % 3],
    })),
  }),
  devices: ok({ items: [], has_more: false }),
  unread: ok({ unread_count: 600 }),
});

interface Focused {
  readonly position: number;
  // All of the row shows in the view.
  readonly shown: boolean;
}

interface Probe {
  // The first stretch of the view the list should fill that no row covers.
  readonly blank: string | null;
  // Rendered rows out of order on the page (a row placed over one that comes before it).
  readonly misplaced: string | null;
  readonly errors: readonly string[];
  // The row holding the focus when it is one of this list's.
  readonly focus: Focused | null;
  readonly scrolled: number;
  readonly atEnd: boolean;
}

// Installed in the page: what the list in the view looks like now, and every error the page reports.
function installProbe(): void {
  const errors: string[] = [];
  window.addEventListener('error', (event) => errors.push(String(event.message)));
  window.addEventListener('unhandledrejection', (event) => errors.push(String(event.reason)));
  const report = console.error.bind(console);
  console.error = (...args: unknown[]) => {
    errors.push(args.map(String).join(' '));
    report(...args);
  };
  const scrollerOf = (list: HTMLElement): HTMLElement | null => {
    let node: HTMLElement | null = list;
    while (node !== null && !['auto', 'scroll'].includes(getComputedStyle(node).overflowY)) node = node.parentElement;
    return node;
  };
  (window as unknown as Record<string, unknown>).__probe = (label: string): Probe => {
    if ((document.body.textContent ?? '').includes('This page stopped working')) errors.push('the page stopped working');
    const list = document.querySelector<HTMLElement>(`ul[aria-label="${label}"]`);
    if (list === null) return { blank: 'no list', misplaced: null, errors, focus: null, scrolled: 0, atEnd: false };
    const scroller = scrollerOf(list);
    const frameTop = scroller === null ? 0 : scroller.getBoundingClientRect().top + scroller.clientTop;
    const frameBottom = scroller === null ? window.innerHeight : frameTop + scroller.clientHeight;
    const children = Array.from(list.children);
    const top = Math.max(frameTop, children[0]?.getBoundingClientRect().top ?? 0);
    const bottom = Math.min(frameBottom, children[children.length - 1]?.getBoundingClientRect().bottom ?? 0);
    const rows = Array.from(list.querySelectorAll<HTMLElement>(':scope > li[data-index]')).map((row) => ({
      index: Number(row.dataset.index),
      box: row.getBoundingClientRect(),
    }));
    let blank: string | null = bottom > top ? null : 'the list is out of view';
    let cursor = top;
    for (const { box } of [...rows].sort((a, b) => a.box.top - b.box.top)) {
      if (box.bottom <= cursor || box.top >= bottom || blank !== null) continue;
      // Rows sit a few pixels apart.
      if (box.top > cursor + 3) blank = `${Math.round(box.top - cursor)} px blank at ${Math.round(cursor - frameTop)} px`;
      cursor = Math.max(cursor, box.bottom);
    }
    if (blank === null && cursor < bottom - 3) blank = `${Math.round(bottom - cursor)} px blank at the bottom`;
    let misplaced: string | null = null;
    for (let at = 1; at < rows.length; at++) {
      const [above, below] = [rows[at - 1], rows[at]];
      if (above !== undefined && below !== undefined && below.box.top < above.box.bottom - 1) {
        misplaced = `row ${below.index} overlaps row ${above.index}`;
      }
    }
    const row = document.activeElement?.closest('li');
    let focus: Focused | null = null;
    if (row !== null && row !== undefined && row.parentElement === list) {
      const box = row.getBoundingClientRect();
      const shown = box.height > 0 && box.top >= frameTop - 1 && box.bottom <= frameBottom + 1;
      focus = { position: Number(row.getAttribute('aria-posinset')), shown };
    }
    const scrolled = scroller === null ? window.scrollY : scroller.scrollTop;
    const atEnd =
      scroller === null
        ? window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1
        : scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
    return { blank, misplaced, errors, focus, scrolled, atEnd };
  };
}

// Waits two frames, so what the page does on a scroll or a key has been painted, then probes.
async function settled(label: string): Promise<Probe> {
  return (await session.call('POST', '/execute/async', {
    script: `const [name, done] = arguments;
      requestAnimationFrame(() => requestAnimationFrame(() => done(window.__probe(name))));`,
    args: [label],
  })) as Probe;
}

async function expectFilled(label: string, step: string): Promise<Probe> {
  const state = await settled(label);
  expect({ step, blank: state.blank, misplaced: state.misplaced, errors: state.errors }).toEqual({
    step,
    blank: null,
    misplaced: null,
    errors: [],
  });
  return state;
}

async function press(key: string): Promise<void> {
  await session.call('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
}

// A wheel over the middle of the list's scroller.
async function wheelOver(label: string): Promise<(deltaY: number) => Promise<void>> {
  const [x, y] = await session.run((name: string) => {
    const list = document.querySelector(`ul[aria-label="${name}"]`) as HTMLElement;
    let node: HTMLElement | null = list;
    while (node !== null && !['auto', 'scroll'].includes(getComputedStyle(node).overflowY)) node = node.parentElement;
    const box = (node ?? list).getBoundingClientRect();
    const top = Math.max(0, box.top);
    const bottom = Math.min(window.innerHeight, box.bottom);
    return [Math.round(box.left + box.width / 2), Math.round((top + bottom) / 2)];
  }, label);
  return async (deltaY) => {
    await session.call('POST', '/actions', {
      actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x, y, deltaX: 0, deltaY, origin: 'viewport' }] }],
    });
    await session.call('DELETE', '/actions');
  };
}

const lists = [
  ['Topics', 'Topics', 'Topic 0001'],
  ['Direct messages', 'Direct messages', 'Person 0001'],
  ['Contacts', 'Contacts', 'Contact 0001'],
] as const;

async function openList(page: string, label: string, first: string): Promise<void> {
  await openPage(session, script);
  await session.run(installProbe);
  await click(session, `the ${page} button`, 'nav[aria-label="Workspace navigation"] button', page);
  await waitFor(
    session,
    `the ${label} list`,
    (name: string, text: string) => {
      const row = document.querySelector(`ul[aria-label="${name}"] > li[aria-posinset="1"]`);
      return row !== null && (row.textContent ?? '').includes(text) && row.getAttribute('aria-setsize') === '2000';
    },
    label,
    first,
  );
  // The rows must differ in height, or the list is not the one these tests are about.
  const heights = await session.run((name: string) => {
    const rows = Array.from(document.querySelectorAll(`ul[aria-label="${name}"] > li[data-index]`));
    return [...new Set(rows.map((row) => Math.round(row.getBoundingClientRect().height)))];
  }, label);
  expect(heights.length).toBeGreaterThan(1);
}

const layouts = [
  ['wide', viewport.width],
  ['narrow', 700],
] as const;

describe('lists of 2,000 rows of mixed heights in WebKitGTK', () => {
  afterEach(async () => {
    await session.setWindowSize(viewport.width, viewport.height);
  });

  describe.each(layouts)('%s window', (layout, width) => {
    it.each(lists)(
      '%s: the wheel scrolls from end to end with rows in all of the view',
      async (page, label, first) => {
        await session.setWindowSize(width, viewport.height);
        await openList(page, label, first);
        await expectFilled(label, 'opened');
        // Down 40 px a frame, as a held scrollbar arrow or a slow trackpad goes, through rows that
        // come into view one after another.
        const failures = await session.call('POST', '/execute/async', {
          script: `const [name, done] = [arguments[0], arguments[arguments.length - 1]];
            const list = document.querySelector('ul[aria-label="' + name + '"]');
            let node = list;
            while (node !== null && !['auto', 'scroll'].includes(getComputedStyle(node).overflowY)) node = node.parentElement;
            let frame = 0;
            const step = () => {
              const state = window.__probe(name);
              if (state.blank !== null || state.misplaced !== null || state.errors.length > 0) return done({ frame, state });
              if (frame++ >= 240) return done(null);
              if (node === null) window.scrollBy(0, 40); else node.scrollTop += 40;
              requestAnimationFrame(step);
            };
            requestAnimationFrame(step);`,
          args: [label],
        });
        expect(failures).toBeNull();
        const wheel = await wheelOver(label);
        let state: Probe | undefined;
        let still = 0;
        for (let step = 0; step < 400 && still < 3; step++) {
          await wheel(5000);
          const next = await expectFilled(label, `wheel step ${step}`);
          still = state !== undefined && next.scrolled === state.scrolled ? still + 1 : 0;
          state = next;
        }
        expect(state?.atEnd).toBe(true);
        const last = await session.run(
          (name: string) => document.querySelector(`ul[aria-label="${name}"] > li[aria-posinset="2000"]`) !== null,
          label,
        );
        expect(last).toBe(true);
        await keepScreenshot(session, `mixed-list-${page.toLowerCase().replace(' ', '-')}-${layout}-end`);
      },
      240_000,
    );

    it.each(lists)(
      '%s: a script that scrolls most of a view a frame goes from end to end',
      async (page, label, first) => {
        await session.setWindowSize(width, viewport.height);
        await openList(page, label, first);
        await expectFilled(label, 'opened');
        // As a page script scrolls: whichever element around the list has more to show, by most
        // of its height each frame, without waiting for the list to catch up in between.
        let last = -1;
        let outcome:
          | { readonly frame: number; readonly state?: Probe; readonly moved?: string; readonly top: number; readonly atEnd: boolean }
          | undefined;
        for (let call = 0; call < 40; call++) {
          outcome = (await session.call('POST', '/execute/async', {
            script: `const [name, from, done] = arguments;
              const list = document.querySelector('ul[aria-label="' + name + '"]');
              let node = list;
              while (node !== null && !(['auto', 'scroll'].includes(getComputedStyle(node).overflowY) && node.scrollHeight > node.clientHeight)) node = node.parentElement;
              const scroller = node ?? document.scrollingElement;
              let frame = 0;
              let still = 0;
              let previous = from;
              // A row the step brought to the top of the view, and where it should be now.
              let followed;
              const rowAt = (index) => list.querySelector(':scope > li[data-index="' + index + '"]');
              const step = () => {
                const state = window.__probe(name);
                const top = scroller.scrollTop;
                const atEnd = top + scroller.clientHeight >= scroller.scrollHeight - 1;
                if (state.blank !== null || state.misplaced !== null || state.errors.length > 0) return done({ frame, state, top, atEnd });
                const row = followed === undefined ? null : rowAt(followed.index);
                if (row !== null && Math.abs(row.getBoundingClientRect().top - followed.top) > 2) {
                  return done({ frame, top, atEnd, moved: 'row ' + followed.index + ' is ' + Math.round(row.getBoundingClientRect().top - followed.top) + ' px off where the scroll put it' });
                }
                still = top > previous ? 0 : still + 1;
                previous = Math.max(previous, top);
                if (atEnd || still > 10 || frame++ >= 60) return done({ frame, top, atEnd });
                const frameTop = scroller === document.scrollingElement ? 0 : scroller.getBoundingClientRect().top + scroller.clientTop;
                const by = Math.max(1, Math.floor(scroller.clientHeight * 0.8));
                const target = [...list.querySelectorAll(':scope > li[data-index]')].find((candidate) => {
                  const box = candidate.getBoundingClientRect();
                  return box.top <= frameTop + by && box.bottom > frameTop + by;
                });
                scroller.scrollTop = top + by;
                followed = target === undefined ? undefined : { index: target.dataset.index, top: target.getBoundingClientRect().top };
                requestAnimationFrame(step);
              };
              requestAnimationFrame(step);`,
            args: [label, last],
          })) as typeof outcome;
          if (outcome === undefined || outcome.state !== undefined || outcome.moved !== undefined || outcome.atEnd || outcome.top <= last) break;
          last = outcome.top;
        }
        expect({ state: outcome?.state, moved: outcome?.moved, atEnd: outcome?.atEnd }).toEqual({ state: undefined, moved: undefined, atEnd: true });
        const end = await session.run(
          (name: string) => document.querySelector(`ul[aria-label="${name}"] > li[aria-posinset="2000"]`) !== null,
          label,
        );
        expect(end).toBe(true);
        await expectFilled(label, 'at the end');
      },
      240_000,
    );

    it.each(lists)(
      '%s: Home, End, Page Down and the arrows put the focus on a shown row',
      async (page, label, first) => {
        await session.setWindowSize(width, viewport.height);
        await openList(page, label, first);
        await session.run((name: string) => {
          const row = document.querySelector(`ul[aria-label="${name}"] > li[aria-posinset="1"]`) as HTMLElement;
          (row.querySelector('button') as HTMLButtonElement).focus();
        }, label);

        // Presses the key and waits for the focus to sit on another row, all of it in view.
        const land = async (key: string, step: string): Promise<number> => {
          const before = (await settled(label)).focus?.position ?? 0;
          await press(key);
          const moved = await waitFor(
            session,
            `the focus after ${step}`,
            (name: string, from: number) => {
              const focus = (window as unknown as { __probe: (label: string) => Probe }).__probe(name).focus;
              return focus !== null && focus.position !== from && focus.shown ? focus.position : null;
            },
            label,
            before,
          );
          const state = await expectFilled(label, step);
          expect(state.focus).toEqual({ position: moved, shown: true });
          return moved;
        };

        expect(await land('\uE010', 'End')).toBe(size);
        expect(await land('\uE011', 'Home')).toBe(1);
        expect(await land('\uE015', 'ArrowDown')).toBe(2);
        const paged = await land('\uE00F', 'Page Down');
        expect(paged).toBeGreaterThan(3);

        // Page Down a press a frame, checking every step in the page: through the whole list in
        // the wide window, a few hundred rows in the narrow one. A call of the driver takes 25
        // presses at most, well inside its time limit on a busy machine.
        const until = layout === 'wide' ? size : 400;
        let reached = paged;
        for (let call = 0; call < 60 && reached < until; call++) {
          const sweep = (await session.call('POST', '/execute/async', {
            script: `const [name, done] = arguments;
              let previous = 0;
              let presses = 0;
              const step = () => {
                const state = window.__probe(name);
                const focus = state.focus;
                if (state.blank !== null || state.misplaced !== null || state.errors.length > 0) return done({ state });
                if (focus === null || !focus.shown || focus.position <= previous) return done({ previous, focus });
                if (focus.position === ${size} || presses++ === 25) return done({ reached: focus.position });
                previous = focus.position;
                document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageDown', bubbles: true, cancelable: true }));
                requestAnimationFrame(step);
              };
              step();`,
            args: [label],
          })) as { readonly reached?: number };
          expect(sweep).toEqual({ reached: expect.any(Number) });
          reached = sweep.reached ?? 0;
        }
        expect(reached).toBeGreaterThanOrEqual(until);
        if (reached < size) expect(await land('\uE010', 'End again')).toBe(size);

        expect(await land('\uE013', 'ArrowUp')).toBe(size - 1);
        const up = await land('\uE00E', 'Page Up');
        expect(up).toBeLessThan(size - 2);
        expect(await land('\uE015', 'ArrowDown')).toBe(up + 1);
      },
      240_000,
    );
  });

  it.each([
    ['Topics', 'Topics', 'Topic 0001', '.topic-rail-body'],
    ['Direct messages', 'Direct messages', 'Person 0001', 'ul.room-list'],
  ])('%s: the open conversation’s row stays rendered and marked current wherever the list is scrolled', async (page, label, first, scroller) => {
    await openList(page, label, first);
    await session.click(await element(session, 'the fourth row', `ul[aria-label="${label}"] > li[aria-posinset="4"] button`));
    await waitFor(
      session,
      'the row marked current',
      (name: string) => document.querySelector(`ul[aria-label="${name}"] > li[aria-posinset="4"] [aria-current="true"]`),
      label,
    );
    // The focus moves to the conversation, so only the current mark keeps the row.
    await session.run(() => (document.activeElement as HTMLElement | null)?.blur());
    for (const where of ['the middle', 'the end']) {
      await session.run(
        (selector: string, end: boolean) => {
          const node = document.querySelector(selector) as HTMLElement;
          node.scrollTop = end ? node.scrollHeight : node.scrollHeight / 2;
        },
        scroller,
        where === 'the end',
      );
      await expectFilled(label, where);
      const kept = await session.run((name: string) => {
        const list = document.querySelector(`ul[aria-label="${name}"]`) as HTMLElement;
        const current = list.querySelector('[aria-current="true"]')?.closest('li');
        return {
          current: current?.getAttribute('aria-posinset') ?? null,
          rendered: list.querySelectorAll(':scope > li[aria-posinset]').length,
        };
      }, label);
      expect({ where, current: kept.current }).toEqual({ where, current: '4' });
      expect(kept.rendered).toBeLessThan(100);
    }
  });
});
