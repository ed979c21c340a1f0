import { describe, expect, it } from 'vitest';
import { dmEntry, topicEntry } from '../../core/store/fakeDesktop';
import { id } from '../../core/records/testIds';
import { ok, workspaceScript } from '../harness';
import { browser, click, element, keepScreenshot, openPage, refresh, waitFor } from './page';

const session = browser();
const size = 2000;
const range = Array.from({ length: size }, (_, index) => index + 1);

// A workspace at the paged lists' cap: every topic, room and contact list holds 2,000 entries.
const script = workspaceScript({
  // Newest first: "Topic 1" has the latest activity, "Topic 2000" the oldest.
  topics: ok({
    items: range.map((n) => topicEntry(n, { last_message_at: new Date(Date.UTC(2026, 1, 1) - n * 60_000).toISOString() })),
    has_more: false,
  }),
  dms: ok({ items: range.map((n) => dmEntry(n, { other_display_name: `Agent ${String(n).padStart(4, '0')}` })), has_more: false }),
  contacts: ok({
    items: range.map((n) => ({ id: id('usr', 10_000 + n), display_name: `Person ${String(n).padStart(4, '0')}`, friendship: 'incoming' })),
  }),
  // No agents, so the contacts list holds the people alone.
  devices: ok({ items: [], has_more: false }),
});

const keys = { down: '\uE015', up: '\uE013', home: '\uE011', end: '\uE010' };

interface Focused {
  readonly posinset: string | null;
  readonly setsize: string | null;
  readonly visible: boolean;
  readonly rows: number;
  readonly role: string | null;
}

// Where the focus is in the list, whether its row shows inside the scroller, and how many rows
// the document holds.
function focusedRow(label: string): Focused | null {
  const list = document.querySelector(`ul[aria-label="${label}"]`);
  const row = document.activeElement?.closest('li');
  if (list === null || row === null || row === undefined || row.parentElement !== list) return null;
  let scroller: HTMLElement | null = list as HTMLElement;
  while (scroller !== null && !['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
  const box = row.getBoundingClientRect();
  const frame = scroller === null ? { top: 0, bottom: window.innerHeight } : scroller.getBoundingClientRect();
  return {
    posinset: row.getAttribute('aria-posinset'),
    setsize: row.getAttribute('aria-setsize'),
    visible: box.top >= frame.top - 1 && box.bottom <= frame.bottom + 1 && box.height > 0,
    rows: list.querySelectorAll(':scope > li[aria-posinset]').length,
    role: list.getAttribute('role'),
  };
}

function focusedAt(label: string, position: number) {
  return waitFor(
    session,
    `row ${position} focused and shown`,
    (name: string, wanted: string, finder: string) => {
      const find = new Function(`return (${finder})`)() as (label: string) => Focused | null;
      const state = find(name);
      return state !== null && state.posinset === wanted && state.visible ? state : null;
    },
    label,
    String(position),
    focusedRow.toString(),
  );
}

describe('lists at 2,000 rows in WebKitGTK', () => {
  it.each([
    ['Topics', 'Topics', 'Topic 2000'],
    ['Direct messages', 'Direct messages', 'Agent 2000'],
    ['Contacts', 'Contacts', 'Person 2000'],
  ])('%s: the keys reach every row, the focus holds and few rows are rendered', async (page, label, lastName) => {
    await openPage(session, script);
    await click(session, `the ${page} button`, 'nav[aria-label="Workspace navigation"] button', page);
    const first = await element(session, 'the first row', `ul[aria-label="${label}"] > li[aria-posinset="1"]`);
    const control = await session.run(
      (row: Element) => {
        const target = row.querySelector('button') as HTMLButtonElement;
        target.focus();
        return target;
      },
      first as unknown as Element,
    );
    const top = await focusedAt(label, 1);
    expect(top).toMatchObject({ setsize: String(size), role: 'list' });

    await session.type(control as never, keys.end);
    const last = await focusedAt(label, size);
    expect(last.setsize).toBe(String(size));
    expect(last.rows).toBeLessThan(100);
    expect(await session.run(() => document.activeElement?.closest('li')?.textContent ?? '')).toContain(lastName);
    await keepScreenshot(session, `long-list-${page.toLowerCase().replace(' ', '-')}`);

    // A refresh that brings the same rows leaves the focus where it was.
    await refresh(session);
    await focusedAt(label, size);

    const active = () => document.activeElement as Element;
    await session.type((await session.run(active)) as never, keys.up);
    await focusedAt(label, size - 1);

    // Scrolled away by hand, the focused row stays in the document and keeps the focus.
    await session.run((name: string) => {
      let node: HTMLElement | null = document.querySelector(`ul[aria-label="${name}"]`);
      while (node !== null && !['auto', 'scroll'].includes(getComputedStyle(node).overflowY)) node = node.parentElement;
      if (node === null) window.scrollTo(0, 0);
      else node.scrollTop = 0;
    }, label);
    await element(session, 'the first row again', `ul[aria-label="${label}"] > li[aria-posinset="1"]`);
    const kept = await session.run(
      () => document.activeElement?.closest('li')?.getAttribute('aria-posinset') ?? null,
    );
    expect(kept).toBe(String(size - 1));

    await session.type((await session.run(active)) as never, keys.home);
    await focusedAt(label, 1);
    await session.type((await session.run(active)) as never, keys.down);
    const second = await focusedAt(label, 2);
    expect(second.rows).toBeLessThan(100);
  });

  it('a search that narrows the topics to a hundred keeps rendering only the rows near the view', async () => {
    await openPage(session, script);
    await click(session, 'the Topics button', 'nav[aria-label="Workspace navigation"] button', 'Topics');
    const field = await element(session, 'the search field', 'input', 'Find a topic');
    await session.type(field, 'Topic 19');
    // 19, 190 to 199 and 1900 to 1999, newest first.
    const narrowed = await waitFor(session, 'the narrowed list', () => {
      const list = document.querySelector('ul[aria-label="Topics"]');
      const first = list?.querySelector(':scope > li[aria-posinset="1"]');
      if (list === null || list === undefined || first === null || first === undefined) return null;
      if (first.getAttribute('aria-setsize') !== '111') return null;
      return {
        first: first.textContent ?? '',
        rows: list.querySelectorAll(':scope > li[aria-posinset]').length,
        field: (document.querySelector('input[aria-label="Find a topic"]') as HTMLInputElement).value,
      };
    });
    expect(narrowed.first).toContain('Topic 19');
    expect(narrowed.first).not.toContain('Topic 190');
    expect(narrowed.field).toBe('Topic 19');
    expect(narrowed.rows).toBeLessThan(60);
    await keepScreenshot(session, 'long-list-topics-search');
  });
});
