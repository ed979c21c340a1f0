import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ids } from '../core/store/fakeDesktop';
import { keepScreenshot, launch, openPage, pageShown, session, workspaceScript } from './harness';
import { expectClear, lookScript as script, markGeometry as marksInPage, selectLooks as selectsInPage } from './lookChecks';

const markGeometry = (page: Page) => page.evaluate(marksInPage);
const selectLooks = (page: Page) => page.evaluate(selectsInPage);

let browser: Browser;

beforeAll(async () => {
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
});

async function goTo(page: Page, name: string, heading: string): Promise<void> {
  await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name }).first().click();
  await pageShown(page);
  await page.getByRole('heading', { name: heading }).first().waitFor();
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

  // Only here: MiniBrowser takes the dark scheme only at launch, and its session is shared.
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
