import { describe, expect, it } from 'vitest';
import { dmEntry, ids, ME, messageEntry, topicEntry } from '../../core/store/fakeDesktop';
import { ok, workspaceScript } from '../harness';
import { browser, calls, click, keepScreenshot, openPage, refresh, reply, scrollBy, waitFor } from './page';

const session = browser();
const conversation = ids.conv(2);
const agent = ids.agent(2);

// The latest 50 messages up to `last`, of uneven heights.
function latest(last: number) {
  return Array.from({ length: 50 }, (_, i) => {
    const sequence = last - 49 + i;
    const fromAgent = sequence % 2 === 0;
    return messageEntry(conversation, sequence, {
      message_id: ids.msg(sequence),
      actor_type: fromAgent ? 'agent' : 'human',
      actor_id: fromAgent ? agent : ME,
      actor_name: fromAgent ? 'Agent 2' : 'Ada',
      created_at: new Date(Date.UTC(2026, 2, 2, 8, 0, sequence)).toISOString(),
      payload: {
        text:
          sequence % 3 === 0
            ? `Step ${sequence}: the build passes.\n\nThe tests pass too, and the notes are in the tracker.`
            : `Message ${sequence}`,
      },
    });
  });
}

async function openConversation(last: number): Promise<void> {
  await openPage(
    session,
    workspaceScript({
      dms: ok({ items: [dmEntry(2)], has_more: false }),
      history: ok({ conversation_id: conversation, items: latest(last) }),
      read: ok({ ok: true }),
    }),
  );
  await click(session, 'the Direct messages button', 'nav[aria-label="Workspace navigation"] button', 'Direct messages');
  await click(session, 'the conversation', '.room-list button');
  await waitFor(session, 'the newest row', (n: number) => document.querySelector(`.timeline li[data-sequence="${n}"]`), last);
}

// Where a row sits in the timeline's viewport, and how far the viewport is from the end.
function place(sequence: number): { top: number; fromEnd: number } | null {
  const list = document.querySelector('ol.timeline') as HTMLElement | null;
  const row = list?.querySelector(`li[data-sequence="${sequence}"]`);
  if (list == null || row == null) return null;
  return {
    top: row.getBoundingClientRect().top - list.getBoundingClientRect().top,
    fromEnd: list.scrollHeight - list.scrollTop - list.clientHeight,
  };
}

async function arrive(last: number): Promise<void> {
  await reply(session, 'history', ok({ conversation_id: conversation, items: latest(last) }));
  await refresh(session);
  await waitFor(session, `row ${last}`, (n: number) => document.querySelector(`.timeline li[data-sequence="${n}"]`), last);
}

describe('direct-message timeline in WebKitGTK', () => {
  it('holds the reading position while new rows arrive and the oldest drop out', async () => {
    await openConversation(60);
    await scrollBy(session, 'ol.timeline', () => {
      const list = document.querySelector('ol.timeline') as HTMLElement;
      const row = list.querySelector('li[data-sequence="30"]') as HTMLElement;
      return row.getBoundingClientRect().top - list.getBoundingClientRect().top - 40;
    });
    const before = await waitFor(session, 'row 30 in place', place, 30);
    expect(before.fromEnd).toBeGreaterThan(100);
    for (const last of [61, 63]) {
      await arrive(last);
      const after = await session.run(place, 30);
      expect(after?.top).toBeCloseTo(before.top, 0);
    }
    await keepScreenshot(session, 'dm-held');
  });

  it('holds the reading position while a row above it grows', async () => {
    await openConversation(60);
    await scrollBy(session, 'ol.timeline', () => {
      const list = document.querySelector('ol.timeline') as HTMLElement;
      const row = list.querySelector('li[data-sequence="30"]') as HTMLElement;
      return row.getBoundingClientRect().top - list.getBoundingClientRect().top - 40;
    });
    const before = await waitFor(session, 'row 30 in place', place, 30);
    const height = await session.run(() => {
      const list = document.querySelector('ol.timeline') as HTMLElement;
      const unchanged = list.scrollHeight;
      (list.querySelector('li[data-sequence="25"]') as HTMLElement).style.paddingBottom = '240px';
      return unchanged;
    });
    // Two frames after the layout for the size report to come in.
    await session.call('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        const unchanged = arguments[0];
        const list = document.querySelector('ol.timeline');
        const wait = () => list.scrollHeight > unchanged
          ? requestAnimationFrame(() => requestAnimationFrame(() => done(null)))
          : requestAnimationFrame(wait);
        wait();`,
      args: [height],
    });
    expect((await session.run(place, 30))?.top).toBeCloseTo(before.top, 0);
  });

  it('follows the end while the reader is at the bottom', async () => {
    await openConversation(60);
    expect((await session.run(place, 60))?.fromEnd).toBeLessThanOrEqual(2);
    for (const last of [61, 64]) {
      await arrive(last);
      expect((await session.run(place, last))?.fromEnd).toBeLessThanOrEqual(2);
    }
  });
});

const topicConversation = ids.conv(101);

function topicEntries(first: number, last: number, without: readonly number[] = []) {
  const rows = [];
  for (let sequence = first; sequence <= last; sequence += 1) {
    if (without.includes(sequence)) continue;
    rows.push(
      messageEntry(topicConversation, sequence, {
        message_id: ids.msg(sequence),
        created_at: new Date(Date.UTC(2026, 2, 1, 8, sequence)).toISOString(),
        payload: {
          text:
            sequence % 3 === 0
              ? `Step ${sequence}: I compared the **two drafts**.\n\n- fewer moving parts\n- one owner`
              : `Entry ${sequence}. Could we settle the wording of the release note?`,
        },
      }),
    );
  }
  return rows;
}

const brief =
  'Plan the **spring release**: scope, owners and the order of the work.\n\nWe keep the notes here and decide in the thread.\n\nEverything else goes to the tracker.\n\nAsk before changing the date.';

async function openTopic(first: number, last: number, extra: Record<string, unknown> = {}): Promise<void> {
  await openPage(
    session,
    workspaceScript({
      topics: ok({
        items: [topicEntry(1, { title: 'Spring release plan', description: brief, ...extra })],
        has_more: false,
      }),
      history: ok({ conversation_id: topicConversation, items: topicEntries(first, last) }),
    }),
  );
  await click(session, 'the Topics button', 'nav[aria-label="Workspace navigation"] button', 'Topics');
  await click(session, 'the topic', 'ul.topic-list[aria-label="Topics"] button');
  await waitFor(session, 'the newest entry', (n: number) => document.querySelector(`.topic-stream li[data-sequence="${n}"]`), last);
}

// Where an element sits in the document's viewport, and the scroll position.
function topicPlace(selector: string): { top: number; scrollTop: number } | null {
  const scroller = document.querySelector('.topic-scroll') as HTMLElement | null;
  const element = scroller?.querySelector(selector);
  if (scroller == null || element == null) return null;
  return { top: element.getBoundingClientRect().top - scroller.getBoundingClientRect().top, scrollTop: scroller.scrollTop };
}

async function topicArrives(first: number, last: number, without: readonly number[] = []): Promise<void> {
  const before = (await calls(session, 'history')).length;
  await reply(session, 'history', ok({ conversation_id: topicConversation, items: topicEntries(first, last, without) }));
  await refresh(session);
  await waitFor(session, 'the history', (count: number) => window.__fake.calls.filter((call) => call.op === 'history').length > count, before);
  await waitFor(
    session,
    'the new list of entries',
    (n: number, gone: readonly number[]) =>
      document.querySelector(`.topic-stream li[data-sequence="${n}"]`) !== null &&
      gone.every((sequence) => document.querySelector(`.topic-stream li[data-sequence="${sequence}"]`) === null),
    last,
    without,
  );
}

describe('topic document in WebKitGTK', () => {
  it('keeps its place after the brief opens or closes and the next refresh', async () => {
    await openTopic(153, 200);
    const toggle = '.topic-brief-toggle';
    expect(await session.run(topicPlace, '.topic-stream li[data-sequence="153"]')).not.toBeNull();
    for (const [label, last] of [
      ['Show full brief', 201],
      ['Collapse brief', 202],
    ] as const) {
      await click(session, label, toggle, label);
      const opened = await waitFor(
        session,
        'the brief to change',
        (name: string) => (document.querySelector('.topic-brief-toggle')?.textContent ?? '').trim() !== name,
        label,
      );
      expect(opened).toBe(true);
      const before = await session.run(topicPlace, toggle);
      await topicArrives(153, last);
      const after = await session.run(topicPlace, toggle);
      expect(after?.scrollTop).toBeCloseTo(before?.scrollTop ?? Number.NaN, 0);
      expect(after?.top).toBeCloseTo(before?.top ?? Number.NaN, 0);
    }
    await keepScreenshot(session, 'topic-brief');
  });

  it('reaches the end after "Jump to latest message" also when an entry arrives on the way', async () => {
    await openTopic(151, 200);
    await reply(session, 'history', ok({ conversation_id: topicConversation, items: topicEntries(152, 201) }));
    await click(session, 'Jump to latest message', 'button', 'Jump to latest message');
    await session.run(() => window.dispatchEvent(new Event('focus')));
    await waitFor(session, 'the new entry', () => document.querySelector('.topic-stream li[data-sequence="201"]'));
    const fromEnd = await waitFor(session, 'scrolling to come to rest', () => {
      const scroller = document.querySelector('.topic-scroll') as HTMLElement;
      const state = ((window as unknown as { __rest?: { top: number; since: number } }).__rest ??= { top: -1, since: Date.now() });
      if (scroller.scrollTop !== state.top) {
        state.top = scroller.scrollTop;
        state.since = Date.now();
        return null;
      }
      // Only a long rest away from the end counts as stopping short on a loaded machine.
      const fromEnd = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
      return Date.now() - state.since > (fromEnd <= 8 ? 400 : 2000) ? { fromEnd } : null;
    });
    expect(fromEnd.fromEnd).toBeLessThanOrEqual(8);
  });

  it('puts the unread divider at the top after "Jump to unread" also when entries change on the way', async () => {
    await openTopic(151, 200, { last_read_sequence: 160, unread_count: 40 });
    // On the way, the oldest entry leaves and a new one arrives.
    await reply(session, 'history', ok({ conversation_id: topicConversation, items: topicEntries(152, 201) }));
    await click(session, 'the unread count', 'button.topic-bar-unread');
    await session.run(() => window.dispatchEvent(new Event('focus')));
    await waitFor(session, 'the new entry', () => document.querySelector('.topic-stream li[data-sequence="201"]'));
    const rest = await waitFor(session, 'scrolling to come to rest', () => {
      const scroller = document.querySelector('.topic-scroll') as HTMLElement;
      const rule = document.querySelector('.topic-unread-rule') as HTMLElement;
      const state = ((window as unknown as { __rest?: { top: number; since: number } }).__rest ??= { top: -1, since: Date.now() });
      if (scroller.scrollTop !== state.top) {
        state.top = scroller.scrollTop;
        state.since = Date.now();
        return null;
      }
      const top = rule.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop;
      const bar = (document.querySelector('.topic-bar') as HTMLElement).getBoundingClientRect().bottom;
      // Only a long rest away from the divider counts as stopping short on a loaded machine.
      const resting = Math.abs(top - 16) <= 1;
      return Date.now() - state.since > (resting ? 400 : 2000) ? { top, belowBar: rule.getBoundingClientRect().top - bar } : null;
    });
    await keepScreenshot(session, 'topic-jump-unread');
    // The whole divider shows, with room between it and the bar above the stream.
    expect(rest.top).toBeCloseTo(16, 0);
    expect(rest.belowBar).toBeGreaterThanOrEqual(16);
    expect(await session.run(topicPlace, '.topic-stream li[data-sequence="161"]')).not.toBeNull();
  });

  it('keeps the next entry in place when the anchored one leaves the list', async () => {
    await openTopic(151, 200);
    await scrollBy(session, '.topic-scroll', () => {
      const scroller = document.querySelector('.topic-scroll') as HTMLElement;
      const row = scroller.querySelector('.topic-stream li[data-sequence="170"]') as HTMLElement;
      return row.getBoundingClientRect().top - scroller.getBoundingClientRect().top + 20;
    });
    const before = await session.run(topicPlace, '.topic-stream li[data-sequence="171"]');
    expect(before).not.toBeNull();
    // The entry at the top is deleted, and one more arrives while the oldest leaves.
    await topicArrives(152, 201, [170]);
    const after = await session.run(topicPlace, '.topic-stream li[data-sequence="171"]');
    expect(after?.top).toBeCloseTo(before?.top ?? Number.NaN, 0);
  });
});
