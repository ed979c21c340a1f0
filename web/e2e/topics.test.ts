import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { agentEntry, ids, ME, messageEntry, topicEntry } from '../core/store/fakeDesktop';
import { calls, keepScreenshot, launch, ok, openPage, pageShown, settle, workspaceScript, type OpenOptions } from './harness';

let browser: Browser;

beforeAll(async () => {
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
});

const conversation = ids.conv(101);
const agent = ids.agent(2);

function entries(first: number, last: number) {
  const rows = [];
  for (let sequence = first; sequence <= last; sequence += 1) {
    const fromAgent = sequence % 3 === 0;
    rows.push(
      messageEntry(conversation, sequence, {
        actor_type: fromAgent ? 'agent' : 'human',
        actor_id: fromAgent ? agent : ME,
        actor_name: fromAgent ? 'Agent 2' : 'Ada',
        sender_display_name: fromAgent ? 'Ada' : 'Ada',
        created_at: new Date(Date.UTC(2026, 2, 1, 8, sequence)).toISOString(),
        payload: {
          text: fromAgent
            ? `Step ${sequence}: I compared the **two drafts**; the second keeps \`retry\` bounded.\n\n- fewer moving parts\n- one owner`
            : `Entry ${sequence}. Could we settle the wording of the release note before Friday?`,
        },
        ...(sequence % 7 === 0
          ? {
              reply_to: ids.msg(sequence - 1),
              reply_preview: { message_id: ids.msg(sequence - 1), actor_name: 'Ada', text: 'Could we settle the wording?' },
            }
          : {}),
      }),
    );
  }
  return rows;
}

const brief =
  'Plan the **spring release**: scope, owners and the order of the work.\n\nWe keep the notes here and decide in the thread.\n\nEverything else goes to the tracker.\n\nAsk before changing the date.';

function discussionReply(sequence: number) {
  return ok({
    topic: topicEntry(1, { title: 'Spring release plan' }),
    head_sequence: 200,
    items: [],
    focus: entries(sequence, sequence)[0],
  });
}

function script(historyReplies = [ok({ conversation_id: conversation, items: entries(151, 200) })]) {
  return workspaceScript({
    topics: ok({
      items: [
        topicEntry(1, {
          title: 'Spring release plan',
          description: brief,
          type: 'discussion',
          owner_display_name: 'Mira Holt',
          participant_count: 6,
          message_count: 200,
          github_linked: true,
          unread_count: 150,
          last_read_sequence: 0,
          last_message_at: '2026-03-02T08:40:00Z',
        }),
        topicEntry(2, { title: 'Design review', visibility: 'private', type: 'social', unread_count: 2, last_read_sequence: 1, last_message_at: '2026-02-20T10:00:00Z' }),
        topicEntry(3, { title: 'Onboarding notes', state: 'closed', last_message_at: '2025-11-03T10:00:00Z' }),
        topicEntry(4, { title: 'Hidden experiments', visibility: 'unlisted', type: 'activity', last_message_at: '2026-03-01T10:00:00Z' }),
      ],
      has_more: false,
    }),
    devices: ok({ items: [agentEntry(2)], has_more: false }),
    history: historyReplies,
    read: ok({ ok: true }),
    topic_discussion: discussionReply(190),
    inbox: ok({
      items: [
        {
          message_id: ids.msg(190),
          topic_id: ids.topic(1),
          topic_title: 'Spring release plan',
          actor_name: 'Agent 2',
          actor_type: 'agent',
          preview: 'Can you confirm the release date?',
          created_at: '2026-03-02T08:30:00Z',
        },
        {
          message_id: ids.msg(12),
          topic_id: ids.topic(2),
          topic_title: 'Design review',
          actor_name: 'Bea Marsh',
          actor_type: 'human',
          preview: '',
          created_at: '2026-02-20T10:00:00Z',
        },
      ],
      pending_count: 30,
      has_more: true,
      next_cursor: 'c1',
    }),
  });
}

async function openTopic(options: OpenOptions = {}, replies?: Parameters<typeof script>[0]): Promise<Page> {
  const page = await openPage(browser, script(replies), options);
  const nav = page.getByRole('navigation', { name: 'Workspace navigation' });
  await nav.getByRole('button', { name: 'Topics', exact: true }).click();
  await pageShown(page);
  await page.getByRole('list', { name: 'Topics' }).getByRole('button', { name: /Spring release plan/ }).click();
  await page.locator('.topic-stream li[data-sequence="200"]').waitFor();
  await settle(page);
  return page;
}

const scroller = (page: Page) => page.locator('.topic-scroll');

function lastVisibleSequence(page: Page): Promise<number> {
  return scroller(page).evaluate((box) => {
    const rect = box.getBoundingClientRect();
    let last = 0;
    for (const row of Array.from(box.querySelectorAll<HTMLElement>('.topic-stream > [data-sequence]'))) {
      const r = row.getBoundingClientRect();
      if (r.top < rect.top + box.clientHeight && r.bottom > rect.top) last = Number(row.dataset.sequence);
    }
    return last;
  });
}

describe('topics workspace in the browser', () => {
  it('opens a topic at its premise and keeps pictures', async () => {
    for (const colorScheme of ['light', 'dark'] as const) {
      const page = await openTopic({ colorScheme });
      expect(await scroller(page).evaluate((box) => box.scrollTop)).toBe(0);
      expect(await page.getByText('Showing latest 50 of 200').count()).toBe(1);
      expect(await page.getByRole('button', { name: '150 unread · Jump to unread messages' }).textContent()).toBe('99+ unread');
      await keepScreenshot(page, `topics-${colorScheme}`);
      await scroller(page).evaluate((box) => {
        box.scrollTop = box.scrollHeight / 2;
      });
      await settle(page);
      await page.locator('.topic-crumb').waitFor();
      await keepScreenshot(page, `topics-stream-${colorScheme}`);
      await page.context().close();
    }
  });

  it('marks read only through the last visible entry', async () => {
    const page = await openTopic();
    const visible = await lastVisibleSequence(page);
    expect(visible).toBeGreaterThan(150);
    expect(visible).toBeLessThan(200);
    await page.getByRole('button', { name: 'Mark as read', exact: true }).click();
    await settle(page);
    expect(await calls(page, 'read')).toEqual([expect.objectContaining({ id: conversation, sequence: visible })]);
    await page.context().close();
  });

  it('keeps the entry being read in place when the window of entries moves', async () => {
    const page = await openTopic();
    expect(await page.locator('.topic-stream li[data-sequence="151"]').count()).toBe(1);
    const anchorOf = () =>
      page.evaluate(() => {
        const box = document.querySelector('.topic-scroll') as HTMLElement;
        const row = document.querySelector('.topic-stream > [data-sequence="175"]') as HTMLElement;
        return row.getBoundingClientRect().top - box.getBoundingClientRect().top;
      });
    await page.evaluate(() => {
      const box = document.querySelector('.topic-scroll') as HTMLElement;
      const row = document.querySelector('.topic-stream > [data-sequence="175"]') as HTMLElement;
      box.scrollTop += row.getBoundingClientRect().top - box.getBoundingClientRect().top - 40;
      box.dispatchEvent(new Event('scroll'));
    });
    await settle(page);
    const before = await anchorOf();
    await page.evaluate((items) => window.__fake.reply('history', { ok: items }), {
      conversation_id: conversation,
      items: entries(154, 203),
    });
    for (let tick = 0; tick < 6; tick += 1) {
      await page.clock.runFor(8000);
      await settle(page);
      if ((await page.locator('.topic-stream li[data-sequence="203"]').count()) > 0) break;
    }
    await page.locator('.topic-stream li[data-sequence="203"]').waitFor();
    await settle(page);
    expect(await page.locator('.topic-stream li[data-sequence="151"]').count()).toBe(0);
    expect(Math.abs((await anchorOf()) - before)).toBeLessThanOrEqual(1);
    await page.context().close();
  });

  it('jumps to latest and follows the end', async () => {
    const page = await openTopic();
    await page.getByRole('button', { name: 'Jump to latest message' }).click();
    await page.clock.runFor(1000);
    await expect
      .poll(() => scroller(page).evaluate((box) => box.scrollHeight - box.scrollTop - box.clientHeight), { timeout: 5000 })
      .toBeLessThanOrEqual(8);
    await settle(page);
    expect(await page.getByRole('button', { name: 'Jump to latest message' }).count()).toBe(0);
    await page.context().close();
  });

  it('shows one pane at a time in a narrow window and returns to the row with Back', async () => {
    const page = await openPage(browser, script());
    await page.setViewportSize({ width: 700, height: 760 });
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Topics' }).click();
    await pageShown(page);
    const row = page.getByRole('list', { name: 'Topics' }).getByRole('button', { name: /Design review/ });
    await row.click();
    await page.locator('.topic-doc').waitFor();
    await settle(page);
    expect(await page.locator('.topic-rail').isVisible()).toBe(false);
    expect(await page.evaluate(() => document.activeElement?.classList.contains('topic-stage'))).toBe(true);
    await keepScreenshot(page, 'topics-narrow');
    await page.locator('.topic-bar').getByRole('button', { name: 'Back to topics' }).click();
    await settle(page);
    await page.locator('.topic-rail').waitFor();
    expect(await page.locator('.topic-stage').isVisible()).toBe(false);
    expect(await row.evaluate((button) => document.activeElement === button)).toBe(true);
    await page.context().close();
  });

  it('shows the inbox and keeps pictures', async () => {
    for (const colorScheme of ['light', 'dark'] as const) {
      const page = await openPage(browser, script(), { colorScheme });
      const nav = page.getByRole('navigation', { name: 'Workspace navigation' });
      await nav.getByRole('button', { name: /Inbox/ }).first().click();
      await pageShown(page);
      await page.getByRole('list', { name: 'Inbox' }).waitFor();
      await keepScreenshot(page, `inbox-${colorScheme}`);
      await page.context().close();
    }
  });

  it('opens an inbox request in its topic and highlights it', async () => {
    const page = await openPage(browser, script());
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: /Inbox/ }).first().click();
    await pageShown(page);
    await page.getByRole('button', { name: /Can you confirm the release date/ }).click();
    await pageShown(page);
    const target = page.locator('.topic-stream li[data-message-id="' + (entries(190, 190)[0] as { message_id: string }).message_id + '"]');
    await target.waitFor();
    // Animation frames run on the page's stopped clock too.
    await expect
      .poll(
        async () => {
          await page.clock.runFor(20);
          return target.getAttribute('data-highlighted');
        },
        { timeout: 5000 },
      )
      .toBe('true');
    // The smooth scroll runs on the compositor's time, not the page's clock.
    await expect
      .poll(
        () =>
          target.evaluate((row) => {
            const box = (document.querySelector('.topic-scroll') as HTMLElement).getBoundingClientRect();
            const rect = row.getBoundingClientRect();
            return rect.bottom > box.top && rect.top < box.bottom;
          }),
        { timeout: 5000 },
      )
      .toBe(true);
    await page.clock.runFor(1700);
    await settle(page);
    expect(await target.getAttribute('data-highlighted')).toBeNull();
    await page.context().close();
  });
});
