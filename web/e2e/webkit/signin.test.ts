import { describe, expect, inject, it } from 'vitest';
import { fail, ok, REVISION, session as sessionReply, workspaceScript } from '../harness';
import { browser, calls, click, element, keepScreenshot, openPage, refuseFiles, reply, waitFor } from './page';

const session = browser();

// The page's clock runs here: a short interval keeps the polls quick.
const challenge = { code: 'WDJB-MJHT', interval: 1, expires_in: 900 };

function heading(name: string): boolean {
  return Array.from(document.querySelectorAll('h1, h2, h3')).some((element) => (element.textContent ?? '').trim() === name);
}

function workspaceShown(): boolean {
  return document.querySelector('nav[aria-label="Workspace navigation"]') !== null;
}

describe('sign-in in WebKitGTK', () => {
  it('signs in through the approval page and opens the workspace', async () => {
    await openPage(
      session,
      workspaceScript({
        session: sessionReply(null),
        begin_login: ok(challenge),
        open_login: ok(null),
        poll_login: [fail(428, 'authorization_pending'), fail(428, 'authorization_pending'), ok(null)],
      }),
      '3',
    );
    await waitFor(session, 'the sign-in heading', heading, 'Sign in to TOLVI');
    expect(await session.run(workspaceShown)).toBe(false);
    await keepScreenshot(session, 'signin');

    await click(session, 'Get sign-in code', 'button', 'Get sign-in code');
    await waitFor(session, 'the code', heading, 'Approve this computer');
    expect(await session.run(() => document.querySelector('.device-code code')?.textContent)).toBe('WDJB-MJHT');
    await keepScreenshot(session, 'signin-code');

    await click(session, 'Open approval in browser', 'button', 'Open approval in browser');
    await waitFor(session, 'the approval page to open', () => window.__fake.calls.some((call) => call.op === 'open_login'));

    // The runtime still waits for approval: the page keeps polling and shows no workspace.
    await waitFor(session, 'a second poll', () => window.__fake.calls.filter((call) => call.op === 'poll_login').length >= 2);
    expect(await session.run(workspaceShown)).toBe(false);

    // Approved: the next poll succeeds and its session check opens the workspace.
    await reply(session, 'session', sessionReply(REVISION));
    await waitFor(session, 'the workspace', workspaceShown);
    expect((await calls(session, 'shell_ready')).map((call) => [call.document, call.revision])).toEqual([
      ['3', null],
      ['3', REVISION],
    ]);
  });

  it('changes the language on the sign-in screen and keeps it for the next page load', async () => {
    await openPage(session, workspaceScript({ session: sessionReply(null) }));
    await waitFor(session, 'the sign-in heading', heading, 'Sign in to TOLVI');
    await session.click(await element(session, 'the Chinese option', 'select option[value="zh-CN"]'));
    await waitFor(session, 'the Chinese heading', heading, '登录 TOLVI');
    expect(await session.run(() => document.documentElement.lang)).toBe('zh-CN');
    await session.call('POST', '/refresh', {});
    await waitFor(session, 'the Chinese heading after the reload', heading, '登录 TOLVI');
    expect(await session.run(() => (document.querySelector('select') as HTMLSelectElement).value)).toBe('zh-CN');
  });

  it('says so with a way out when the workspace’s code cannot load, after reporting its document', async () => {
    await refuseFiles('/assets/workspace-');
    try {
      // Under a host name of its own: the browser keeps the scripts an earlier test loaded in
      // its memory cache, whatever their headers say, and would never ask for them again.
      await openPage(session, workspaceScript(), '4', inject('baseUrl').replace('127.0.0.1', 'localhost'));
      await waitFor(session, 'the failure screen', heading, 'This page stopped working');
      expect(await session.run(workspaceShown)).toBe(false);
      // The document reported itself before its session check, so the shell can reveal it.
      expect(await calls(session, 'shell_ready')).toEqual([{ op: 'shell_ready', document: '4', revision: null }]);
      await keepScreenshot(session, 'workspace-load-failed');
      // Reload starts the same document again, which reports itself again.
      await session.run(() => {
        Object.assign(window, { beforeReload: true });
      });
      await click(session, 'Reload', 'button', 'Reload');
      await waitFor(session, 'a new document', () => !('beforeReload' in window) && window.__fake.calls.some((call) => call.op === 'shell_ready'));
      expect(await calls(session, 'shell_ready')).toEqual([{ op: 'shell_ready', document: '4', revision: null }]);
    } finally {
      await refuseFiles(null);
    }
  });
});
