import { describe, expect, it } from 'vitest';
import { agentEntry, dmEntry, ids, topicEntry } from '../../core/store/fakeDesktop';
import { ok, workspaceScript } from '../harness';
import { browser, click, keepScreenshot, openPage, waitFor } from './page';

const session = browser();

const script = workspaceScript({
  topics: ok({
    items: [
      topicEntry(1, { title: 'Quarterly planning', unread_count: 4, description: 'Plan **Q2** together.', type: 'discussion', participant_count: 12 }),
      topicEntry(2, { title: 'Release notes draft', state: 'paused', visibility: 'private', github_linked: true, participant_count: 3 }),
      topicEntry(3, { title: '周五聚会', visibility: 'unlisted', type: 'social', participant_count: 28 }),
    ],
    has_more: false,
  }),
  dms: ok({
    items: [
      dmEntry(2, { other_display_name: 'Scout', unread_count: 2 }),
      dmEntry(3, { other_display_name: '陈米娅', other_agent_id: undefined, other_user_id: ids.user(3) }),
    ],
    has_more: false,
  }),
  contacts: ok({
    items: [
      { id: ids.user(3), display_name: '陈米娅', friendship: 'friends' },
      { id: ids.user(4), display_name: 'Jonas Berg', friendship: 'incoming' },
    ],
  }),
  devices: ok({
    items: [
      agentEntry(2, { name: 'Scout', runtime: { status: 'online' }, device: { id: ids.dev(1), name: 'Studio', status: 'online' } }),
      agentEntry(6, { name: 'Indexer', device: { id: ids.dev(2), name: 'Build server', status: 'offline' } }),
    ],
    has_more: false,
  }),
});

describe('workspace pages in WebKitGTK', () => {
  it.each(['Dashboard', 'Topics', 'Direct messages', 'Inbox', 'Contacts', 'Devices'])(
    '%s renders within the window',
    async (name) => {
      await openPage(session, script);
      // The workspace opens on the dashboard.
      if (name !== 'Dashboard') await click(session, `the ${name} button`, 'nav[aria-label="Workspace navigation"] button', name);
      await waitFor(
        session,
        'the page',
        () =>
          document.querySelector('nav[aria-label="Workspace navigation"]') !== null &&
          document.querySelector('main .page-loading') === null &&
          (document.querySelector('main h1, main h2') !== null || document.querySelector('.render-failed') !== null),
      );
      const shape = await session.run(() => ({
        failed: document.querySelector('.render-failed') !== null,
        overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      }));
      expect(shape.failed).toBe(false);
      expect(shape.overflow).toBeLessThanOrEqual(0);
      await keepScreenshot(session, `page-${name.toLowerCase().replace(' ', '-')}`);
    },
  );
});
