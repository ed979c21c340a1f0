import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  calls,
  fail,
  keepScreenshot,
  launch,
  ok,
  openPage,
  ops,
  pageShown,
  scriptsOf,
  REVISION,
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

async function toolbar(page: Page) {
  const nav = page.getByRole('navigation', { name: 'Workspace navigation' });
  await nav.waitFor();
  return nav;
}

// Only here: the handshake and refresh ticks are timed by the page's stopped clock, which
// only this harness installs.
describe('document handshake', () => {
  it('reports the document first with no revision, then once per document and revision', async () => {
    const page = await openPage(browser, workspaceScript(), { document: '7' });
    await toolbar(page);
    const all = await ops(page);
    expect(all.slice(0, 2)).toEqual(['shell_ready', 'session']);
    await page.clock.runFor(3 * 8000);
    await settle(page);
    expect(await calls(page, 'shell_ready')).toEqual([
      { op: 'shell_ready', document: '7', revision: null },
      { op: 'shell_ready', document: '7', revision: REVISION },
    ]);
    expect((await calls(page, 'session')).length).toBeGreaterThanOrEqual(4);

    // A new session revision is reported once more.
    await page.evaluate(() =>
      window.__fake.reply('session', { ok: { revision: 'rev-2', signing_out: false, version: '0.2.67' } }),
    );
    await page.clock.runFor(2 * 8000);
    await expect.poll(async () => (await calls(page, 'shell_ready')).map((call) => call.revision)).toEqual([
      null,
      REVISION,
      'rev-2',
    ]);
    await page.context().close();
  });

  it('reports document "0" when the URL has none', async () => {
    const page = await openPage(browser, workspaceScript({ session: session(null) }), { document: null });
    await page.getByRole('heading', { name: 'Sign in to TOLVI' }).waitFor();
    expect((await calls(page))[0]).toEqual({ op: 'shell_ready', document: '0', revision: null });
    await page.context().close();
  });

  it('repeats a refused handshake on the next tick until it is accepted', async () => {
    const page = await openPage(
      browser,
      workspaceScript({ session: session(null), shell_ready: [fail(503, 'window_unavailable'), ok(null)] }),
    );
    await page.getByRole('heading', { name: 'Sign in to TOLVI' }).waitFor();
    await page.clock.runFor(8000);
    await expect.poll(async () => (await calls(page, 'shell_ready')).length).toBe(2);
    await page.clock.runFor(2 * 8000);
    await settle(page);
    expect(await calls(page, 'shell_ready')).toHaveLength(2);
    await page.context().close();
  });
});

describe('refresh loop', () => {
  it('sends nothing while the document is hidden and refreshes at once when it shows again', async () => {
    const page = await openPage(browser, workspaceScript());
    await toolbar(page);
    await pageShown(page);
    await settle(page);
    await page.evaluate(() => window.__fake.setHidden(true));
    await settle(page);
    const before = (await calls(page)).length;

    await page.clock.runFor(5 * 8000);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await settle(page);
    expect((await calls(page)).slice(before)).toEqual([]);

    await page.evaluate(() => window.__fake.setHidden(false));
    await expect.poll(async () => (await calls(page)).slice(before).map((call) => call.op)).toContain('session');
    await page.context().close();
  });

  it('refreshes every 8 seconds and on focus while visible', async () => {
    const page = await openPage(browser, workspaceScript());
    await toolbar(page);
    await settle(page);
    const sessions = async () => (await calls(page, 'session')).length;
    const start = await sessions();
    await page.clock.runFor(7900);
    await settle(page);
    expect(await sessions()).toBe(start);
    await page.clock.runFor(200);
    await expect.poll(sessions).toBe(start + 1);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(sessions).toBe(start + 2);
    await page.context().close();
  });
});

describe('toolbar', () => {
  const cases = [
    { pending: 0, badge: null, label: 'Inbox' },
    { pending: 1, badge: '1', label: 'Inbox · 1 pending request' },
    { pending: 99, badge: '99', label: 'Inbox · 99 pending requests' },
    { pending: 1234, badge: '99+', label: 'Inbox · 1,234 pending requests' },
  ];
  it.each(cases)('shows $pending pending requests as $badge', async ({ pending, badge, label }) => {
    const page = await openPage(
      browser,
      workspaceScript({ inbox: ok({ items: [], pending_count: pending, has_more: false }) }),
    );
    const nav = await toolbar(page);
    const inbox = nav.getByRole('button', { name: label, exact: true });
    await inbox.waitFor();
    const count = inbox.locator('.inbox-count');
    if (badge === null) expect(await count.count()).toBe(0);
    else expect(await count.textContent()).toBe(badge);
    await page.context().close();
  });

  it('shows no count before the inbox has loaded', async () => {
    const page = await openPage(browser, workspaceScript({ inbox: { hold: true } }));
    const nav = await toolbar(page);
    await expect.poll(() => nav.getByRole('button', { name: 'Inbox', exact: true }).count()).toBe(1);
    expect(await nav.locator('.inbox-count').count()).toBe(0);
    await page.context().close();
  });

  it('marks unread conversations on the home button and the sync state on the sync button', async () => {
    const page = await openPage(browser, workspaceScript({ unread: ok({ unread_count: 4 }) }));
    const nav = await toolbar(page);
    await nav.getByRole('img', { name: 'You have unread conversations' }).waitFor();
    await nav.getByRole('button', { name: 'Refresh · Online' }).waitFor();
    expect(await nav.getByRole('button', { name: 'TOLVI · Dashboard' }).getAttribute('aria-current')).toBe('page');
    await page.context().close();
  });

  it('loads each view as its own chunk once the workspace is shown, so a first visit loads nothing', async () => {
    const page = await openPage(browser, workspaceScript());
    const nav = await toolbar(page);
    await pageShown(page);
    const main = scriptsOf(page).filter((path) => /^\/assets\/index-[\w-]+\.js$/.test(path));
    expect(main).toHaveLength(1);
    const views = ['TopicsWorkspace', 'ConversationsPage', 'ContactsPage', 'DevicesPage', 'InboxPage'];
    const chunkOf = (view: string) => scriptsOf(page).find((path) => path.startsWith(`/assets/${view}-`));
    // The page's clock stands still: it is moved for the idle moments the loads wait for.
    await expect
      .poll(async () => {
        await page.clock.runFor(500);
        return views.filter((view) => chunkOf(view) === undefined);
      })
      .toEqual([]);
    const chunks = new Set(views.map(chunkOf));
    for (const path of chunks) {
      expect(path).toMatch(/^\/assets\/[\w-]+\.js$/);
      expect(main).not.toContain(path);
    }
    expect(chunks.size).toBe(views.length);
    for (const button of ['Topics', 'Direct messages', 'Contacts', 'Devices', 'Inbox', 'TOLVI · Dashboard']) {
      const before = scriptsOf(page);
      await nav.getByRole('button', { name: button, exact: true }).click();
      await pageShown(page);
      expect(await nav.getByRole('button', { name: button, exact: true }).getAttribute('aria-current')).toBe('page');
      expect(await page.locator('.page-loading').count()).toBe(0);
      expect(scriptsOf(page).filter((path) => !before.includes(path))).toEqual([]);
    }
    await page.context().close();
  });

  it('shows the workspace notice in a banner', async () => {
    const page = await openPage(
      browser,
      workspaceScript({ sync: [ok({ synced_at: '2026-03-02T09:00:00Z' }), fail(503, 'daemon_unavailable')] }),
    );
    const nav = await toolbar(page);
    await page.clock.runFor(100);
    await nav.getByRole('button', { name: 'Refresh · Online' }).click();
    await expect
      .poll(() => page.locator('.workspace-notice [role=status]').textContent())
      .toBe('Sync didn’t finish. Try again later.');
    await page.context().close();
  });
});

describe('look', () => {
  // The page's colours as sRGB bytes, whatever syntax the engine serialises them in.
  async function shades(page: Page) {
    return page.evaluate(() => {
      const canvas = document.createElement('canvas').getContext('2d') as CanvasRenderingContext2D;
      const rgb = (color: string) => {
        canvas.clearRect(0, 0, 1, 1);
        canvas.fillStyle = color;
        canvas.fillRect(0, 0, 1, 1);
        return [...canvas.getImageData(0, 0, 1, 1).data.slice(0, 3)];
      };
      const style = (selector: string) => getComputedStyle(document.querySelector(selector) as Element);
      return {
        body: rgb(style('body').backgroundColor),
        ink: rgb(style('body').color),
        toolbar: rgb(style('.desktop-toolbar').backgroundColor),
        scheme: document.querySelector('.kit-theme')?.getAttribute('data-kit-scheme'),
      };
    });
  }

  // Only here: MiniBrowser takes the dark scheme only at launch, and its session is shared.
  it('is light by default and dark when the platform prefers dark', async () => {
    for (const scheme of ['light', 'dark'] as const) {
      const page = await openPage(
        browser,
        workspaceScript({ unread: ok({ unread_count: 2 }), inbox: ok({ items: [], pending_count: 3, has_more: false }) }),
        { colorScheme: scheme },
      );
      await toolbar(page);
      await pageShown(page);
      const look = await shades(page);
      expect(look.scheme).toBe(scheme);
      const [body, ink] = [Math.max(...look.body), Math.max(...look.ink)];
      if (scheme === 'dark') {
        expect(body).toBeLessThan(60);
        expect(ink).toBeGreaterThan(230);
      } else {
        expect(body).toBe(255);
        expect(ink).toBeLessThan(40);
      }
      expect(look.toolbar).not.toEqual(look.body);
      await keepScreenshot(page, `workspace-${scheme}`);
      await page.context().close();
    }
  });

  // Only here: the preference change is emulated, which WebKitWebDriver cannot do.
  it('switches when the platform preference changes', async () => {
    const page = await openPage(browser, workspaceScript());
    await toolbar(page);
    expect((await shades(page)).body).toEqual([255, 255, 255]);
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(async () => Math.max(...(await shades(page)).body), { timeout: 5000 }).toBeLessThan(60);
    // The stylesheet follows the media query at once; the theme's attribute after a render.
    await expect.poll(async () => (await shades(page)).scheme, { timeout: 5000 }).toBe('dark');
    await page.context().close();
  });
});
