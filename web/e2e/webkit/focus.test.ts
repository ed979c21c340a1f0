import { describe, expect, it } from 'vitest';
import { agentEntry, dmEntry, ids, ME, messageEntry } from '../../core/store/fakeDesktop';
import { ok, workspaceScript } from '../harness';
import { browser, click, element, keepScreenshot, openPage, waitFor } from './page';

const session = browser();
const conversation = ids.conv(2);
const agent = ids.agent(2);

async function pressEscape(): Promise<void> {
  await session.call('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: '\uE00C' },
          { type: 'keyUp', value: '\uE00C' },
        ],
      },
    ],
  });
  await session.call('DELETE', '/actions');
}

describe('focus in WebKitGTK', () => {
  it('rings the direct-message timeline after a mouse press on Jump to latest', async () => {
    const rows = Array.from({ length: 30 }, (_, i) =>
      messageEntry(conversation, i + 1, {
        message_id: ids.msg(i + 1),
        actor_type: i % 2 === 0 ? 'human' : 'agent',
        actor_id: i % 2 === 0 ? ME : agent,
        actor_name: i % 2 === 0 ? 'Ada' : 'Agent 2',
        created_at: new Date(Date.UTC(2026, 2, 2, 8, i + 1)).toISOString(),
        payload: { text: `Message ${i + 1}: can you look at the release notes before the build goes out?` },
      }),
    );
    await openPage(
      session,
      workspaceScript({
        dms: ok({ items: [dmEntry(2)], has_more: false }),
        history: ok({ conversation_id: conversation, items: rows }),
        read: ok({ ok: true }),
      }),
    );
    await click(session, 'the Direct messages button', 'nav[aria-label="Workspace navigation"] button', 'Direct messages');
    // The dashboard stays in the document, hidden, while the page loads: only a shown row counts.
    const row = await waitFor(session, 'the Agent 2 row', () =>
      Array.from(document.querySelectorAll('li button')).find(
        (button) => (button.textContent ?? '').includes('Agent 2') && button.getClientRects().length > 0,
      ),
    );
    await session.click(row as never);
    await waitFor(session, 'the newest message', () => document.querySelector('.timeline li[data-sequence="30"]'));
    await session.run(() => {
      (document.querySelector('.timeline') as HTMLElement).scrollTop = 0;
    });
    await click(session, 'Jump to latest', 'button', 'Jump to latest message');
    const ring = await waitFor(session, 'the focused timeline', () => {
      const list = document.querySelector('.timeline') as HTMLElement;
      if (document.activeElement !== list) return null;
      const style = getComputedStyle(list);
      return { style: style.outlineStyle, width: style.outlineWidth };
    });
    expect(ring).toEqual({ style: 'solid', width: '2px' });
    await keepScreenshot(session, 'dm-timeline-ring');
  });

  it('turns the topic typing dots about their own centres', async () => {
    await openPage(session, workspaceScript());
    // The topic styles come with the Topics page.
    await click(session, 'the Topics button', 'nav[aria-label="Workspace navigation"] button', 'Topics');
    await element(session, 'the topic workspace', '.topic-workspace');
    const box = await session.run(() => {
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.setAttribute('class', 'topic-prep-dots');
      const circle = document.createElementNS('http://www.w3.org/2000/svg', 'circle');
      svg.append(circle);
      document.body.append(svg);
      const value = getComputedStyle(circle).getPropertyValue('transform-box');
      svg.remove();
      return value;
    });
    expect(box).toBe('fill-box');
  });

  it('puts the focus on the working-directory card once an access change is confirmed', async () => {
    const scout = ids.agent(2);
    const studio = ids.dev(1);
    await openPage(
      session,
      workspaceScript({
        devices: ok({
          items: [agentEntry(2, { name: 'Scout', runtime: { status: 'online' }, device: { id: studio, name: 'Studio', status: 'online' } })],
          has_more: false,
        }),
        settings: ok({
          settings: {
            [scout]: {
              name: 'Scout',
              introduction: 'Reviews pull requests.',
              newMessages: 'topic-policy',
              replyPolicy: 'automatic',
              lazyLoading: false,
              contextMessages: 10,
            },
          },
          workspaces: {
            [scout]: {
              alias: 'scout',
              deviceId: studio,
              path: '/home/ada/copies/scout',
              mode: 'project',
              access: 'workspace-full',
              harness: 'brenlo',
              revision: '7',
              available: true,
              capability: 'full',
            },
          },
        }),
        // The change stays unanswered: the card shows it waiting.
        workspace_access: { hold: true },
      }),
    );
    await click(session, 'the Devices button', 'nav[aria-label="Workspace navigation"] button', 'Devices');
    await click(session, 'the Scout row', `#device-${scout}`);
    await click(session, 'Revoke file access', 'button', 'Revoke file access');
    await click(session, 'Confirm revocation', '[role="dialog"] button', 'Confirm revocation');
    const focused = await waitFor(session, 'the change to start', () => {
      if (document.querySelector('[role="dialog"]') !== null) return null;
      if (!(document.querySelector('.workspace-card')?.textContent ?? '').includes('Waiting for confirmation')) return null;
      return document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName ?? 'none';
    });
    expect(focused).toBe('Working directory on this device');
  });

  it('keeps the focus in the model dialog through Get model list, and Escape still closes it', async () => {
    const provider = { source: 'desktop', format: 'anthropic', base_url: 'https://api.anthropic.com', model: 'claude-sonnet-4' };
    await openPage(
      session,
      workspaceScript({
        local_model: ok({ env_file: '/home/ada/.config/orvak/env', default_model: 'claude-sonnet-4', manual: provider, provider, status: 'connected' }),
        list_local_models: ok({ models: [{ id: 'claude-sonnet-4', name: 'Claude Sonnet 4' }] }),
      }),
    );
    await waitFor(session, 'the model report', () => (document.querySelector('[data-cell="model"]')?.textContent ?? '').includes('claude-sonnet-4'));
    await click(session, 'the model cell', '[data-cell="model"]');
    await click(session, 'Get model list', '[role="dialog"] button', 'Get model list');
    const inside = await waitFor(session, 'the listed models', () => {
      const dialog = document.querySelector('[role="dialog"]');
      if (!(dialog?.textContent ?? '').includes('Choose a returned model')) return null;
      return { inDialog: dialog?.contains(document.activeElement) === true, label: document.activeElement?.textContent ?? '' };
    });
    expect(inside).toEqual({ inDialog: true, label: 'Refresh model list' });
    await pressEscape();
    await waitFor(session, 'the dialog to close', () => document.querySelector('[role="dialog"]') === null);
  });
});
