import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { accountReply, agentEntry, dmEntry, ids, ME } from '../core/store/fakeDesktop';
import { keepScreenshot, launch, ok, openPage, pageShown, session, workspaceScript } from './harness';

let browser: Browser;

beforeAll(async () => {
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
});

// Two-letter initials, which the agent mark used to cover.
const script = workspaceScript({
  account: ok({ ...accountReply(), user: { display_name: 'Mira Lindqvist' } }),
  dms: ok({ items: [dmEntry(2, { other_display_name: 'Atlas', other_user_id: ME })], has_more: false }),
  devices: ok({
    items: [
      agentEntry(2, { name: 'Atlas', runtime: { status: 'online' } }),
      agentEntry(3, { name: 'Sentry', runtime: { status: 'offline' } }),
    ],
    has_more: false,
  }),
});

interface MarkGeometry {
  readonly initials: string;
  readonly clearance: number;
  readonly overlap: number;
}

// For every avatar with an agent mark: how far the mark's disc stays from the initials'
// text box (negative when it covers them) and how far it reaches into the avatar's disc
// (positive while it sits on the avatar's edge rather than floating beside it).
function markGeometry(page: Page): Promise<MarkGeometry[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll('.identity[data-presence]')].map((identity) => {
      const initials = identity.querySelector('.kit-avatar-initials') as HTMLElement;
      const range = document.createRange();
      range.selectNodeContents(initials);
      const text = range.getBoundingClientRect();
      const avatar = (identity.querySelector('.kit-avatar') as HTMLElement).getBoundingClientRect();
      const mark = (identity.querySelector('.agent-mark') as HTMLElement).getBoundingClientRect();
      const radius = mark.width / 2;
      const cx = mark.left + radius;
      const cy = mark.top + mark.height / 2;
      const dx = Math.max(text.left - cx, 0, cx - text.right);
      const dy = Math.max(text.top - cy, 0, cy - text.bottom);
      const centres = Math.hypot(cx - (avatar.left + avatar.width / 2), cy - (avatar.top + avatar.height / 2));
      return {
        initials: initials.textContent ?? '',
        clearance: Math.hypot(dx, dy) - radius,
        overlap: avatar.width / 2 + radius - centres,
      };
    }),
  );
}

async function goTo(page: Page, name: string, heading: string): Promise<void> {
  await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name }).first().click();
  await pageShown(page);
  await page.getByRole('heading', { name: heading }).first().waitFor();
}

function expectClear(marks: readonly MarkGeometry[], initials: readonly string[]): void {
  expect(marks.map((mark) => mark.initials)).toEqual(initials);
  for (const mark of marks) {
    expect(mark.clearance).toBeGreaterThanOrEqual(0);
    expect(mark.overlap).toBeGreaterThan(0);
  }
}

// Every select of the page draws its own frame and arrow: a native control inside our
// border shows a second frame.
function selectLooks(page: Page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('select')].map((select) => {
      const style = getComputedStyle(select);
      return { appearance: style.appearance, arrow: style.backgroundImage.includes('gradient') };
    }),
  );
}

describe('look', () => {
  it('keeps the agent mark off the initials on every page', async () => {
    const page = await openPage(browser, script);
    await pageShown(page);
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.locator('.identity[data-presence]').first().waitFor();
    expectClear(await markGeometry(page), ['S', 'A']);

    await goTo(page, 'Devices', 'Devices');
    await page.locator('.device-row').first().waitFor();
    expectClear(await markGeometry(page), ['ML', 'ML']);
    await keepScreenshot(page, 'look-devices');

    await page.locator(`#device-${ids.agent(2)}`).click();
    await page.getByRole('heading', { name: 'Atlas' }).waitFor();
    expectClear(await markGeometry(page), ['ML']);

    await goTo(page, 'Contacts', 'Contacts');
    await page.locator('.contact-row').first().waitFor();
    expectClear(await markGeometry(page), ['ML', 'ML']);

    await goTo(page, 'Direct messages', 'Direct messages');
    await page.locator('.room-list .identity').first().waitFor();
    expectClear(await markGeometry(page), ['ML']);
    await page.context().close();
  });

  for (const colorScheme of ['light', 'dark'] as const) {
    it(`draws its own arrow on every language select (${colorScheme})`, async () => {
      const page = await openPage(browser, script, { colorScheme });
      await pageShown(page);
      await page.getByRole('combobox', { name: 'Language' }).waitFor();
      expect(await selectLooks(page)).toEqual([{ appearance: 'none', arrow: true }]);
      await page.locator('.overview-account').scrollIntoViewIfNeeded();
      await keepScreenshot(page, `look-dashboard-${colorScheme}`);
      await page.context().close();

      const guest = await openPage(browser, workspaceScript({ session: session(null) }), { colorScheme, document: '3' });
      await guest.getByRole('heading', { name: 'Sign in to TOLVI' }).waitFor();
      expect(await selectLooks(guest)).toEqual([{ appearance: 'none', arrow: true }]);
      await keepScreenshot(guest, `look-signin-${colorScheme}`);
      await guest.context().close();
    });
  }
});
