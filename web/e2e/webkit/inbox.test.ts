import { describe, expect, it } from 'vitest';
import { ids, messageEntry, topicEntry } from '../../core/store/fakeDesktop';
import { ok, workspaceScript } from '../harness';
import { browser, click, keepScreenshot, openPage, waitFor } from './page';

const session = browser();

function entries(topic: number, first: number, last: number) {
  const conversation = ids.conv(100 + topic);
  return Array.from({ length: last - first + 1 }, (_, i) => {
    const sequence = first + i;
    return messageEntry(conversation, sequence, {
      message_id: ids.msg(topic * 1000 + sequence),
      created_at: new Date(Date.UTC(2026, 2, 1, 8, sequence)).toISOString(),
      payload: {
        text:
          sequence % 3 === 0
            ? `Step ${sequence}: I compared the **two drafts**.\n\n- fewer moving parts\n- one owner`
            : `Entry ${sequence} of topic ${topic}. Could we settle the wording of the release note?`,
      },
    });
  });
}

const requested = entries(1, 170, 170)[0] as { message_id: string };

function script() {
  return workspaceScript({
    topics: ok({
      items: [
        topicEntry(1, { title: 'Spring release plan', message_count: 200 }),
        topicEntry(2, { title: 'Design review', message_count: 50 }),
      ],
      has_more: false,
    }),
    history: {
      by: 'id',
      answers: {
        [ids.topic(1)]: ok({ conversation_id: ids.conv(101), items: entries(1, 151, 200) }),
        [ids.topic(2)]: ok({ conversation_id: ids.conv(102), items: entries(2, 1, 50) }),
      },
    },
    topic_discussion: ok({
      topic: topicEntry(1, { title: 'Spring release plan', message_count: 200 }),
      head_sequence: 200,
      items: [],
      focus: entries(1, 170, 170)[0],
    }),
    inbox: ok({
      items: [
        {
          message_id: requested.message_id,
          topic_id: ids.topic(1),
          topic_title: 'Spring release plan',
          actor_name: 'Agent 2',
          actor_type: 'agent',
          preview: 'Can you confirm the release date?',
          created_at: '2026-03-02T08:30:00Z',
        },
      ],
      pending_count: 1,
      has_more: false,
    }),
  });
}

// Whether the entry is in the document's viewport once scrolling has come to rest.
function restingInView(id: string, last: { top: number; since: number }): boolean | null {
  const scroller = document.querySelector('.topic-scroll') as HTMLElement | null;
  const row = document.querySelector(`.topic-stream li[data-message-id="${id}"]`);
  if (scroller === null || row === null) return null;
  const now = Date.now();
  if (scroller.scrollTop !== last.top) {
    last.top = scroller.scrollTop;
    last.since = now;
  }
  const box = scroller.getBoundingClientRect();
  const rect = row.getBoundingClientRect();
  const inView = rect.bottom > box.top && rect.top < box.bottom;
  // A loaded machine can hold a smooth scroll up for a while: only a long rest away from
  // the entry counts as missing it.
  const still = now - last.since;
  if (inView) return still > 400 ? true : null;
  return still > 2000 ? false : null;
}

describe('inbox in WebKitGTK', () => {
  it('opens a request in its topic on its entry while another topic is selected', async () => {
    await openPage(session, script());
    const nav = 'nav[aria-label="Workspace navigation"] button';
    for (let round = 0; round < 3; round += 1) {
      await click(session, 'the Topics button', nav, 'Topics');
      await click(session, 'the other topic', 'ul.topic-list[aria-label="Topics"] button', 'Design review');
      await waitFor(session, 'the other topic', () => document.querySelector('.topic-stream li[data-sequence="50"]'));
      await click(session, 'the Inbox button', nav, 'Inbox');
      await click(session, 'the request', 'ul.inbox-list button');
      await waitFor(
        session,
        'the highlighted entry',
        (id: string) => document.querySelector(`.topic-stream li[data-message-id="${id}"][data-highlighted]`),
        requested.message_id,
      );
      const inView = await waitFor(
        session,
        'scrolling to come to rest',
        (id: string, checker: string) => {
          const state = ((window as unknown as { __rest?: { top: number; since: number } }).__rest ??= {
            top: -1,
            since: Date.now(),
          });
          const check = new Function(`return (${checker})`)() as typeof restingInView;
          const answer = check(id, state);
          return answer === null ? null : { inView: answer };
        },
        requested.message_id,
        restingInView.toString(),
      );
      await session.run(() => {
        delete (window as unknown as { __rest?: unknown }).__rest;
      });
      expect(inView, `round ${round + 1}`).toEqual({ inView: true });
    }
    await keepScreenshot(session, 'inbox-jump');
  });
});
