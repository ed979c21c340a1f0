import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ids } from '../core/store/fakeDesktop';
import { keepScreenshot, launch, openPage, pageShown, type OpenOptions } from './harness';
import { homeScript as script } from './homeScript';

let browser: Browser;

beforeAll(async () => {
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
});

async function open(options: OpenOptions = {}): Promise<Page> {
  const page = await openPage(browser, script, options);
  await pageShown(page);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.locator('.feed-row').first().waitFor();
  return page;
}

async function goTo(page: Page, name: string, heading: string): Promise<void> {
  await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name }).first().click();
  await pageShown(page);
  await page.getByRole('heading', { name: heading }).first().waitFor();
}

describe('home pages', () => {
  // Only here: MiniBrowser takes the dark scheme only at launch, and its session is shared.
  for (const colorScheme of ['light', 'dark'] as const) {
    it(`renders the dashboard, contacts and devices (${colorScheme})`, async () => {
      const page = await open({ colorScheme });
      expect(await page.locator('.feed-row').count()).toBe(7);
      await keepScreenshot(page, `home-dashboard-${colorScheme}`);
      await goTo(page, 'Contacts', 'Contacts');
      await page.locator('.contact-row').first().waitFor();
      await keepScreenshot(page, `home-contacts-${colorScheme}`);
      await goTo(page, 'Devices', 'Devices');
      await page.locator('.device-row').first().waitFor();
      await keepScreenshot(page, `home-devices-${colorScheme}`);
      await page.context().close();
    });
  }

  it('scrolls the dashboard as a whole in a centred column, one grid column when narrow', async () => {
    const page = await open();
    const box = await page.evaluate(() => {
      const scroller = document.querySelector('.home-page') as HTMLElement;
      const column = document.querySelector('.home-column') as HTMLElement;
      const grid = document.querySelector('.overview-grid') as HTMLElement;
      return {
        overflow: getComputedStyle(scroller).overflowY,
        columnWidth: column.getBoundingClientRect().width,
        left: column.getBoundingClientRect().left,
        right: window.innerWidth - column.getBoundingClientRect().right,
        tracks: getComputedStyle(grid).gridTemplateColumns.split(' ').length,
      };
    });
    expect(box.overflow).toBe('auto');
    expect(box.columnWidth).toBeLessThanOrEqual(64 * 16);
    expect(Math.abs(box.left - box.right)).toBeLessThan(20);
    expect(box.tracks).toBe(2);
    await page.setViewportSize({ width: 600, height: 760 });
    const narrow = await page.evaluate(() => ({
      tracks: getComputedStyle(document.querySelector('.overview-grid') as HTMLElement).gridTemplateColumns.split(' ').length,
      strip: getComputedStyle(document.querySelector('.overview-strip') as HTMLElement).gridTemplateColumns.split(' ').length,
      hiddenSub: getComputedStyle(document.querySelector('[data-cell="topics"] .overview-cell-sub') as HTMLElement).display,
    }));
    expect(narrow).toEqual({ tracks: 1, strip: 2, hiddenSub: 'none' });
    await keepScreenshot(page, 'home-dashboard-narrow');
    await page.context().close();
  });

  it('returns focus to the agent row after the inspector closes', async () => {
    const page = await open();
    await goTo(page, 'Devices', 'Devices');
    const row = page.locator(`#device-${ids.agent(5)}`);
    await row.click();
    await page.getByRole('heading', { name: 'Builder' }).waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Builder');
    await keepScreenshot(page, 'home-inspector');
    await page.getByRole('button', { name: 'Back to devices' }).click();
    await row.waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe(`device-${ids.agent(5)}`);
    await page.context().close();
  });

  it('switches every text at once when 简体中文 is chosen', async () => {
    const page = await open();
    await page.getByRole('combobox', { name: 'Language' }).selectOption('zh-CN');
    await page.getByRole('heading', { name: '总览' }).waitFor();
    expect(await page.getByRole('group', { name: '筛选近期动态' }).isVisible()).toBe(true);
    expect(await page.getByRole('button', { name: '登出' }).isVisible()).toBe(true);
    const options = await page.locator('.overview-language option').allTextContents();
    expect(options).toEqual(['English', '简体中文']);
    await keepScreenshot(page, 'home-dashboard-zh');
    await page.context().close();
  });
});
