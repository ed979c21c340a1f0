import { describe, expect, it } from 'vitest';
import { dmEntry, ids, ME, messageEntry } from '../../core/store/fakeDesktop';
import { ok, workspaceScript } from '../harness';
import { viewport } from './driver';
import { browser, calls, click, openPage, scrollBy, waitFor } from './page';

const session = browser();
const conversation = ids.conv(2);
const agent = ids.agent(2);

function history(count: number) {
  return Array.from({ length: count }, (_, i) => {
    const sequence = i + 1;
    const fromAgent = sequence % 2 === 0;
    return messageEntry(conversation, sequence, {
      message_id: ids.msg(sequence),
      actor_type: fromAgent ? 'agent' : 'human',
      actor_id: fromAgent ? agent : ME,
      actor_name: fromAgent ? 'Agent 2' : 'Ada',
      created_at: new Date(Date.UTC(2026, 2, 2, 8, sequence)).toISOString(),
      payload: { text: `Message ${sequence}: can you look at the release notes before the build goes out?` },
    });
  });
}

async function openConversation(): Promise<void> {
  await openPage(
    session,
    workspaceScript({
      dms: ok({ items: [dmEntry(2, { unread_count: 30, last_read_sequence: 0 })], has_more: false }),
      history: ok({ conversation_id: conversation, items: history(30) }),
      read: ok({ ok: true }),
    }),
  );
  await click(session, 'the Direct messages button', 'nav[aria-label="Workspace navigation"] button', 'Direct messages');
  await click(session, 'the conversation', '.room-list button');
  await waitFor(session, 'the newest row', () => document.querySelector('.timeline li[data-sequence="30"]'));
}

describe('direct messages in WebKitGTK', () => {
  it('marks read only through the last row in view', async () => {
    await openConversation();
    await scrollBy(session, 'ol.timeline', () => -(document.querySelector('ol.timeline') as HTMLElement).scrollTop);
    const lastInView = await session.run(() => {
      const list = document.querySelector('ol.timeline') as HTMLElement;
      const box = list.getBoundingClientRect();
      const bottom = box.top + list.clientTop + list.clientHeight;
      let last = 0;
      for (const row of Array.from(list.children)) {
        const rect = row.getBoundingClientRect();
        if (rect.top < bottom && rect.bottom > box.top + list.clientTop) last = Number(row.getAttribute('data-sequence'));
      }
      return last;
    });
    expect(lastInView).toBeGreaterThan(0);
    expect(lastInView).toBeLessThan(30);
    await click(session, 'Mark as read', 'button', 'Mark as read');
    const reads = await waitFor(session, 'the read mark', () => {
      const sent = window.__fake.calls.filter((call) => call.op === 'read');
      return sent.length > 0 ? sent : null;
    });
    expect(reads).toEqual([expect.objectContaining({ op: 'read', id: conversation, sequence: lastInView })]);
    expect(await calls(session, 'read')).toHaveLength(1);
  });

  it('in a narrow window shows the conversation alone and goes back to the list', async () => {
    await openConversation();
    await session.setWindowSize(700, viewport.height);
    try {
      await waitFor(session, 'the roster to hide', () => {
        const roster = document.querySelector('.conversation-roster') as HTMLElement | null;
        return roster !== null && roster.getClientRects().length === 0 ? true : null;
      });
      await click(session, 'Back to conversations', 'button', 'Back to conversations');
      const shown = await waitFor(session, 'the roster', () => {
        const roster = document.querySelector('.conversation-roster') as HTMLElement | null;
        return roster !== null && roster.getClientRects().length > 0 ? roster.getBoundingClientRect().width : null;
      });
      expect(shown).toBeGreaterThan(0);
      expect(await session.run(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth)).toBe(true);
    } finally {
      await session.setWindowSize(viewport.width, viewport.height);
    }
  });
});
