import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ids } from '../core/store/fakeDesktop';
import { agentScript as script } from './agentScript';
import { calls, keepScreenshot, launch, ok, openPage, pageShown, settle, type OpenOptions } from './harness';

let browser: Browser;

beforeAll(async () => {
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
});

const scout = ids.agent(2);

async function openInspector(options: OpenOptions = {}): Promise<Page> {
  const page = await openPage(browser, script, options);
  await pageShown(page);
  await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Devices' }).first().click();
  await pageShown(page);
  await page.locator(`#device-${scout}`).click();
  await page.getByRole('heading', { name: 'Scout', level: 1 }).waitFor();
  await page.getByRole('form', { name: 'Agent settings' }).waitFor();
  return page;
}

describe('agent inspector', () => {
  for (const colorScheme of ['light', 'dark'] as const) {
    it(`lays out header, scrolling body and footer (${colorScheme})`, async () => {
      const page = await openInspector({ colorScheme });
      await page.getByText('/Users/ada/Projects/tolvi-copies/scout').waitFor();
      await keepScreenshot(page, `agent-inspector-${colorScheme}`);
      const layout = await page.evaluate(() => {
        const body = document.querySelector('.agent-body') as HTMLElement;
        const footer = document.querySelector('.agent-footer') as HTMLElement;
        const header = document.querySelector('.agent-header') as HTMLElement;
        const form = document.querySelector('.agent-settings') as HTMLElement;
        return {
          overflow: getComputedStyle(body).overflowY,
          footerBelow: footer.getBoundingClientRect().top >= body.getBoundingClientRect().bottom - 1,
          headerAbove: header.getBoundingClientRect().bottom <= body.getBoundingClientRect().top + 1,
          footerBottom: Math.round(footer.getBoundingClientRect().bottom),
          viewport: window.innerHeight,
          tracks: getComputedStyle(form).gridTemplateColumns.split(' ').length,
          switchWidth: (document.querySelector('.agent-switch') as HTMLElement).getBoundingClientRect().width,
        };
      });
      expect(layout.overflow).toBe('auto');
      expect(layout.footerBelow).toBe(true);
      expect(layout.headerAbove).toBe(true);
      expect(layout.footerBottom).toBeLessThanOrEqual(layout.viewport);
      expect(layout.tracks).toBe(2);
      expect(layout.switchWidth).toBe(40);
      await page.getByRole('button', { name: 'Expand editor' }).click();
      expect(
        await page.evaluate(() => getComputedStyle(document.querySelector('.agent-settings') as HTMLElement).gridTemplateColumns.split(' ').length),
      ).toBe(1);
      await page.context().close();
    });
  }

  it('saves with Ctrl+S from a field and shows the result in the footer', async () => {
    const page = await openInspector();
    const name = page.getByLabel('Agent name');
    await name.fill('Scout the reviewer');
    await expect.poll(() => page.locator('.agent-save-status').textContent()).toBe('Unsaved changes · Ctrl+S to save');
    await keepScreenshot(page, 'agent-inspector-dirty');
    await name.press('Control+s');
    await settle(page);
    await expect.poll(() => page.locator('.agent-save-status').textContent()).toBe('Settings saved.');
    const sent = await calls(page, 'save_settings');
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ id: scout, settings: { name: 'Scout the reviewer' }, expected: { name: 'Scout' } });
    await page.context().close();
  });

  it('asks before a toolbar page change with unsaved settings', async () => {
    const page = await openInspector();
    await page.getByLabel('Agent name').fill('Scout 2');
    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Contacts' }).first().click();
    const dialog = page.getByRole('alertdialog', { name: 'Leave without saving?' });
    await dialog.waitFor();
    await keepScreenshot(page, 'agent-inspector-discard');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect(await page.getByLabel('Agent name').inputValue()).toBe('Scout 2');
    await page.context().close();
  });

  it('opens the access dialog with its choices', async () => {
    const page = await openInspector();
    await page.getByRole('button', { name: 'Change access' }).click();
    const dialog = page.getByRole('dialog', { name: 'Change file access for Scout?' });
    await dialog.waitFor();
    expect(await dialog.getByRole('radio').count()).toBe(2);
    expect(await dialog.getByRole('radio', { name: 'Read/write' }).isChecked()).toBe(true);
    await keepScreenshot(page, 'agent-workspace-dialog');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.context().close();
  });
});

describe('revoked agent', () => {
  for (const colorScheme of ['light', 'dark'] as const) {
    it(`offers reconnecting, hiding and removing (${colorScheme})`, async () => {
      const page = await openPage(browser, { ...script, remove_agent: { hold: true } }, { colorScheme });
      await pageShown(page);
      await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Devices' }).first().click();
      await pageShown(page);
      await page.locator(`#device-${ids.agent(7)}`).click();
      await page.getByRole('heading', { name: 'Retired', level: 1 }).waitFor();
      await page.getByText('Reconnect the Agent').waitFor();
      await keepScreenshot(page, `agent-revoked-${colorScheme}`);
      await page.getByRole('button', { name: 'Remove revoked Agent record' }).click();
      const dialog = page.getByRole('dialog', { name: 'Remove the local record for Retired?' });
      await dialog.waitFor();
      await dialog.getByRole('button', { name: 'Remove local record' }).click();
      await dialog.getByText('Waiting for confirmation…').waitFor();
      await keepScreenshot(page, `agent-remove-pending-${colorScheme}`);
      await page.keyboard.press('Escape');
      expect(await dialog.isVisible()).toBe(true);
      await page.context().close();
    });
  }
});

describe('local model dialog', () => {
  for (const colorScheme of ['light', 'dark'] as const) {
    it(`lists models and picks one (${colorScheme})`, async () => {
      const page = await openPage(browser, script, { colorScheme });
      await pageShown(page);
      const cell = page.locator('[data-cell="model"]');
      await cell.getByText('claude-sonnet-4').waitFor();
      expect(await cell.locator('.provider-logo').getAttribute('data-provider')).toBe('claude');
      await cell.click();
      const dialog = page.getByRole('dialog', { name: 'Model configuration' });
      await dialog.waitFor();
      await keepScreenshot(page, `model-dialog-${colorScheme}`);
      await dialog.getByRole('button', { name: 'Get model list' }).click();
      await dialog.getByText('Choose a returned model, then save and apply.').waitFor();
      await dialog.getByRole('combobox', { name: 'Model' }).click();
      await dialog.getByRole('option', { name: 'Claude Opus 4 · claude-opus-4' }).waitFor();
      await keepScreenshot(page, `model-dialog-list-${colorScheme}`);
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      expect(await dialog.getByRole('combobox', { name: 'Model' }).textContent()).toContain('Claude Opus 4');
      const listed = await calls(page, 'list_local_models');
      expect(listed[0]?.connection).toEqual({ format: 'anthropic', base_url: 'https://api.anthropic.com' });
      await page.context().close();
    });
  }

  it('keeps the largest catalogue searchable', async () => {
    const models = Array.from({ length: 5000 }, (_, index) => ({ id: `gpt-4o-${index}`, name: `Model ${index}` }));
    const page = await openPage(browser, { ...script, list_local_models: ok({ models }) });
    await pageShown(page);
    await page.locator('[data-cell="model"]').click();
    const dialog = page.getByRole('dialog', { name: 'Model configuration' });
    await dialog.getByRole('button', { name: 'Get model list' }).click();
    await dialog.getByText('Choose a returned model, then save and apply.').waitFor();
    await dialog.getByRole('combobox', { name: 'Model' }).click();
    expect(await dialog.getByRole('option').count()).toBe(5000);
    const search = dialog.getByRole('combobox', { name: 'Search models' });
    await search.fill('Model 4999');
    expect(await dialog.getByRole('option').count()).toBe(1);
    await search.press('ArrowDown');
    await search.press('Enter');
    expect(await dialog.getByRole('combobox', { name: 'Model' }).textContent()).toContain('Model 4999 · gpt-4o-4999');
    expect(await dialog.getByRole('button', { name: 'Save and apply' }).isEnabled()).toBe(true);
    await page.context().close();
  });
});
