import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  calls,
  fail,
  keepScreenshot,
  launch,
  ok,
  openPage,
  REVISION,
  scriptsOf,
  session,
  settle,
  workspaceScript,
} from './harness';

let browser: Browser;

beforeAll(async () => {
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
});

const challenge = { code: 'WDJB-MJHT', interval: 5, expires_in: 900 };

describe('sign-in', () => {
  it('signs in through the approval page and opens the workspace', async () => {
    const page = await openPage(
      browser,
      workspaceScript({
        session: session(null),
        begin_login: ok(challenge),
        open_login: ok(null),
        poll_login: [fail(428, 'authorization_pending'), ok(null)],
      }),
      { document: '3' },
    );
    await page.getByRole('heading', { name: 'Sign in to TOLVI' }).waitFor();
    await keepScreenshot(page, 'signin-light');
    expect(await page.getByRole('navigation').count()).toBe(0);
    // A guest runs on the main module alone; starting sign-in fetches the workspace's code.
    await settle(page);
    expect(scriptsOf(page).map((path) => path.replace(/-[\w-]+\.js$/, ''))).toEqual(['/assets/index']);

    await page.getByRole('button', { name: 'Get sign-in code' }).click();
    await page.getByRole('heading', { name: 'Approve this computer' }).waitFor();
    await expect.poll(() => scriptsOf(page).some((path) => /^\/assets\/workspace-[\w-]+\.js$/.test(path))).toBe(true);
    expect(await page.locator('.device-code code').textContent()).toBe('WDJB-MJHT');
    expect(await page.getByText('Expires at 9:15 AM').count()).toBe(1);
    await keepScreenshot(page, 'signin-code-light');

    await page.getByRole('button', { name: 'Open approval in browser' }).click();
    await expect.poll(async () => (await calls(page, 'open_login')).length).toBe(1);

    // The first poll waits one interval; the runtime still waits for approval.
    await page.clock.runFor(4900);
    await settle(page);
    expect(await calls(page, 'poll_login')).toHaveLength(0);
    await page.clock.runFor(100);
    await expect.poll(async () => (await calls(page, 'poll_login')).length).toBe(1);
    await settle(page);

    // The refresh loop's tick at 8 s still finds no session.
    await page.clock.runFor(3000);
    await settle(page);
    expect(await page.getByRole('navigation').count()).toBe(0);

    // Approved: the next poll succeeds and its session check opens the workspace.
    await page.evaluate(() =>
      window.__fake.reply('session', { ok: { revision: 'rev-1', signing_out: false, version: '0.2.67' } }),
    );
    await page.clock.runFor(2000);
    await page.getByRole('navigation', { name: 'Workspace navigation' }).waitFor();
    expect(await calls(page, 'poll_login')).toHaveLength(2);
    expect((await calls(page, 'shell_ready')).map((call) => [call.document, call.revision])).toEqual([
      ['3', null],
      ['3', REVISION],
    ]);
    await page.context().close();
  });

  it('changes the language on the sign-in screen and keeps it for the next page load', async () => {
    const page = await openPage(browser, workspaceScript({ session: session(null) }));
    await page.getByRole('heading', { name: 'Sign in to TOLVI' }).waitFor();
    await page.getByRole('combobox', { name: 'Language' }).selectOption('zh-CN');
    await page.getByRole('heading', { name: '登录 TOLVI' }).waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('zh-CN');
    await page.reload();
    await page.getByRole('heading', { name: '登录 TOLVI' }).waitFor();
    expect(await page.getByRole('combobox', { name: '语言' }).inputValue()).toBe('zh-CN');
    await page.context().close();
  });

  // Only here: MiniBrowser takes the dark scheme only at launch, and its session is shared.
  it('looks right in dark mode', async () => {
    const page = await openPage(
      browser,
      workspaceScript({ session: session(null), begin_login: ok(challenge) }),
      { colorScheme: 'dark' },
    );
    await page.getByRole('heading', { name: 'Sign in to TOLVI' }).waitFor();
    await keepScreenshot(page, 'signin-dark');
    await page.getByRole('button', { name: 'Get sign-in code' }).click();
    await page.getByRole('heading', { name: 'Approve this computer' }).waitFor();
    const panel = await page.evaluate(() => getComputedStyle(document.querySelector('.login-panel') as Element).boxShadow);
    expect(panel).not.toBe('none');
    await keepScreenshot(page, 'signin-code-dark');
    await page.context().close();
  });
});
