import { describe, expect, it } from 'vitest';
import { ids, messageEntry } from '../../core/store/fakeDesktop';
import { ok, workspaceScript } from '../harness';
import { browser, calls, click, element, keepScreenshot, openPage, waitFor } from './page';

const session = browser();
const topicConversation = ids.conv(101);

async function press(...keys: string[]): Promise<void> {
  await session.call('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: keys.flatMap((value) => [
          { type: 'keyDown', value },
          { type: 'keyUp', value },
        ]),
      },
    ],
  });
  await session.call('DELETE', '/actions');
}

function mentionItems(): string[] | null {
  const menu = document.querySelector('[aria-label="Mention a participant"]');
  return menu === null ? null : Array.from(menu.querySelectorAll('li')).map((item) => (item.textContent ?? '').trim());
}

describe('topic composer in WebKitGTK', () => {
  it('"@" looks participants up and the menu chooses with the keyboard', async () => {
    await openPage(
      session,
      workspaceScript({
        history: ok({
          conversation_id: topicConversation,
          items: [messageEntry(topicConversation, 1, { payload: { text: 'Kick-off notes are in.' } })],
        }),
        mentions: ok({
          items: [
            { type: 'agent', id: ids.agent(2), name: 'Scout', owner_display_name: 'Ada', online_status: 'online' },
            { type: 'human', id: ids.user(3), name: 'Bea Marsh' },
          ],
        }),
      }),
    );
    await click(session, 'the Topics button', 'nav[aria-label="Workspace navigation"] button', 'Topics');
    await click(session, 'the topic', 'ul.topic-list[aria-label="Topics"] button');
    const field = await element(session, 'the message field', 'textarea[aria-label="Message"]');
    await session.type(field, 'Can you review this @');
    const items = await waitFor(session, 'the mention menu', mentionItems);
    expect(items).toHaveLength(2);
    await keepScreenshot(session, 'topic-mentions');
    await press('\uE015', '\uE007');
    const state = await waitFor(session, 'the chosen mention', () => {
      const textarea = document.querySelector('textarea[aria-label="Message"]') as HTMLTextAreaElement;
      return textarea.value.endsWith('@') ? null : { value: textarea.value, focused: document.activeElement === textarea };
    });
    expect(state).toEqual({ value: 'Can you review this @Bea Marsh ', focused: true });
    expect(await session.run(mentionItems)).toBeNull();
    expect((await calls(session, 'mentions')).map((call) => call.query)).toEqual(['']);
  });
});
