import { describe, expect, it } from 'vitest';
import { topicEntry } from '../../core/store/fakeDesktop';
import { ok, workspaceScript } from '../harness';
import { viewport } from './driver';
import { browser, click, keepScreenshot, openPage, waitFor } from './page';

const session = browser();

function shown(selector: string): boolean {
  const element = document.querySelector(selector);
  return element !== null && element.getClientRects().length > 0;
}

describe('topics workspace in WebKitGTK', () => {
  it('shows one pane at a time in a narrow window and returns to the row with Back', async () => {
    await openPage(
      session,
      workspaceScript({
        topics: ok({
          items: [topicEntry(1, { title: 'Spring release plan' }), topicEntry(2, { title: 'Design review', unread_count: 2, last_read_sequence: 1 })],
          has_more: false,
        }),
      }),
    );
    await session.setWindowSize(700, viewport.height);
    try {
      await waitFor(session, 'the narrow window', () => window.innerWidth <= 700);
      await click(session, 'the Topics button', 'nav[aria-label="Workspace navigation"] button', 'Topics');
      await click(session, 'Design review', 'ul.topic-list[aria-label="Topics"] button', 'Design review');
      await waitFor(session, 'the topic document', shown, '.topic-doc');
      const stage = await waitFor(session, 'the focus on the document', () =>
        document.activeElement?.classList.contains('topic-stage') ? { rail: document.querySelector('.topic-rail')?.getClientRects().length ?? 0 } : null,
      );
      expect(stage.rail).toBe(0);
      await keepScreenshot(session, 'topics-narrow');
      await click(session, 'Back to topics', '.topic-bar button', 'Back to topics');
      const back = await waitFor(session, 'the list again', () => {
        const row = document.activeElement;
        if (!(row instanceof HTMLButtonElement) || row.closest('ul.topic-list') === null) return null;
        const stageShown = (document.querySelector('.topic-stage')?.getClientRects().length ?? 0) > 0;
        return { row: (row.textContent ?? '').includes('Design review'), stageShown };
      });
      expect(back).toEqual({ row: true, stageShown: false });
    } finally {
      await session.setWindowSize(viewport.width, viewport.height);
    }
  });
});
