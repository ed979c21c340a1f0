import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { agentEntry, dmEntry, ids, ME, messageEntry } from '../core/store/fakeDesktop';
import { calls, fail, keepScreenshot, launch, ok, openPage, pageShown, settle, workspaceScript, type OpenOptions } from './harness';

let browser: Browser;

beforeAll(async () => {
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
});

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
      payload: {
        text: fromAgent
          ? `Here is step ${sequence} of the plan. I checked the **build** and the tests; \`npm test\` passes.`
          : `Message ${sequence}: can you look at the release notes?`,
      },
      ...(sequence === 6 ? { reply_to: ids.msg(5), reply_preview: { message_id: ids.msg(5), actor_name: 'Ada' } } : {}),
    });
  });
}

function script() {
  return workspaceScript({
    dms: ok({
      items: [
        dmEntry(2, { unread_count: 30, last_read_sequence: 0, other_agent_status: 'online' }),
        dmEntry(3, { other_agent_id: null, other_user_id: ids.user(3), other_display_name: 'Bea Marsh' }),
        dmEntry(4, { other_agent_id: null, is_system: true, unread_count: 2 }),
      ],
      has_more: false,
    }),
    devices: ok({ items: [agentEntry(2)], has_more: false }),
    history: ok({ conversation_id: conversation, items: history(30) }),
    preparations: ok({
      items: [
        {
          conversation_id: conversation,
          message_id: ids.msg(29),
          agent_id: agent,
          agent_name: 'Agent 2',
          expires_at: '2026-03-02T10:00:00Z',
        },
      ],
    }),
    read: ok({ ok: true }),
  });
}

async function openConversation(options: OpenOptions = {}): Promise<Page> {
  const page = await openPage(browser, script(), options);
  const nav = page.getByRole('navigation', { name: 'Workspace navigation' });
  await nav.getByRole('button', { name: 'Direct messages', exact: true }).click();
  await pageShown(page);
  await page.getByRole('list', { name: 'Direct messages' }).getByRole('button', { name: /Agent 2/ }).click();
  await page.locator('.timeline li[data-sequence="30"]').waitFor();
  await settle(page);
  return page;
}

const timeline = (page: Page) => page.getByRole('list', { name: 'Agent 2', exact: true });

async function distanceFromBottom(page: Page): Promise<number> {
  return timeline(page).evaluate((list) => list.scrollHeight - list.scrollTop - list.clientHeight);
}

describe('direct-message conversation in the browser', () => {
  it('opens at the newest message, shows who is typing and keeps a picture', async () => {
    const page = await openConversation();
    expect(await distanceFromBottom(page)).toBeLessThanOrEqual(2);
    expect(await page.getByRole('status', { name: 'Agent 2 is typing' }).count()).toBe(1);
    expect(await page.getByRole('button', { name: 'Jump to latest message' }).count()).toBe(0);
    await keepScreenshot(page, 'dms-light');
    await page.context().close();
  });

  it('marks read only through the last row that is visible, and jumps back to the end', async () => {
    const page = await openConversation();
    await timeline(page).evaluate((list) => {
      list.scrollTop = 0;
    });
    await settle(page);
    await page.getByRole('button', { name: 'Jump to latest message' }).waitFor();
    const lastVisible = await timeline(page).evaluate((list) => {
      const box = list.getBoundingClientRect();
      const bottom = Math.min(box.bottom, box.top + list.clientTop + list.clientHeight);
      let last = 0;
      for (const row of Array.from(list.children)) {
        const rect = row.getBoundingClientRect();
        if (rect.top < bottom && rect.bottom > box.top + list.clientTop) last = Number(row.getAttribute('data-sequence'));
      }
      return last;
    });
    expect(lastVisible).toBeGreaterThan(0);
    expect(lastVisible).toBeLessThan(30);
    await page.getByRole('button', { name: 'Mark as read', exact: true }).click();
    await settle(page);
    const reads = await calls(page, 'read');
    expect(reads).toEqual([expect.objectContaining({ op: 'read', id: conversation, sequence: lastVisible })]);

    await page.getByRole('button', { name: 'Jump to latest message' }).click();
    await settle(page);
    expect(await distanceFromBottom(page)).toBeLessThanOrEqual(2);
    expect(await timeline(page).evaluate((list) => document.activeElement === list)).toBe(true);
    await page.context().close();
  });

  it('reads the same in the dark and in a narrow window', async () => {
    const page = await openConversation({ colorScheme: 'dark' });
    await page.getByRole('textbox', { name: 'Message' }).fill('Could you also check the packaging step?');
    await keepScreenshot(page, 'dms-dark');
    await page.setViewportSize({ width: 700, height: 760 });
    await settle(page);
    expect(await page.locator('.conversation-roster').isVisible()).toBe(false);
    await page.getByRole('button', { name: 'Back to conversations' }).click();
    await settle(page);
    expect(await page.locator('.conversation-roster').isVisible()).toBe(true);
    await keepScreenshot(page, 'dms-narrow-dark');
    await page.context().close();
  });

  it('keeps an unconfirmed message, checks the history and sends the same request again', async () => {
    const page = await openConversation();
    await page.evaluate(() => window.__fake.reply('send', [{ error: { status: 503, code: 'request_unconfirmed' } }, { ok: { message_id: 'msg_00000000000000000000000000000099' } }]));
    const field = page.getByRole('textbox', { name: 'Message' });
    await field.fill('Ship it after the checks pass.');
    await field.press('Control+Enter');
    await settle(page);
    await page.getByText('Send not confirmed. Check the conversation first. Draft kept.').waitFor();
    expect(await page.getByRole('blockquote', { name: 'Message' }).textContent()).toBe('Ship it after the checks pass.');
    await page.getByRole('button', { name: 'Check for message' }).click();
    await settle(page);
    await page.getByText('History updated. Compare the conversation with your draft.').waitFor();
    const again = page.getByRole('button', { name: 'Send again…' });
    await again.click();
    await settle(page);
    const dialog = page.getByRole('dialog', { name: 'Send again…' });
    await dialog.waitFor();
    await keepScreenshot(page, 'dms-resend-light');
    await page.keyboard.press('Escape');
    await settle(page);
    expect(await dialog.count()).toBe(0);
    expect(await again.evaluate((button) => document.activeElement === button)).toBe(true);
    await again.click();
    await settle(page);
    await dialog.getByRole('button', { name: 'Send anyway' }).click();
    await settle(page);
    const sends = await calls(page, 'send');
    expect(sends).toHaveLength(2);
    expect(sends[1]).toEqual(sends[0]);
    await page.context().close();
  });

  it('topic composer: "@" looks participants up, the menu chooses with the keyboard', async () => {
    const topicConversation = ids.conv(101);
    const page = await openPage(
      browser,
      workspaceScript({
        history: ok({ conversation_id: topicConversation, items: [messageEntry(topicConversation, 1, { payload: { text: 'Kick-off notes are in.' } })] }),
        mentions: ok({
          items: [
            { type: 'agent', id: agent, name: 'Scout', owner_display_name: 'Ada', online_status: 'online' },
            { type: 'human', id: ids.user(3), name: 'Bea Marsh' },
          ],
        }),
      }),
    );
    const nav = page.getByRole('navigation', { name: 'Workspace navigation' });
    await nav.getByRole('button', { name: 'Topics', exact: true }).click();
    await pageShown(page);
    await page.getByRole('button', { name: /Topic 1/ }).first().click();
    const field = page.getByRole('textbox', { name: 'Message' });
    await field.waitFor();
    await field.pressSequentially('Can you review this @');
    await settle(page);
    await page.getByText('Finding mentions… · Esc to dismiss').waitFor();
    await page.clock.runFor(160);
    await settle(page);
    const menu = page.getByRole('list', { name: 'Mention a participant' });
    await menu.waitFor();
    expect(await menu.getByRole('listitem').count()).toBe(2);
    await keepScreenshot(page, 'topic-mentions-light');
    await field.press('ArrowDown');
    await field.press('Enter');
    await settle(page);
    expect(await field.inputValue()).toBe('Can you review this @Bea Marsh ');
    expect(await menu.count()).toBe(0);
    expect(await field.evaluate((element) => document.activeElement === element)).toBe(true);
    const mentionCalls = await calls(page, 'mentions');
    expect(mentionCalls.map((call) => call.query)).toEqual(['']);
    await page.context().close();
  });
});
