import { describe, expect, it } from 'vitest';
import { ids } from '../../core/store/fakeDesktop';
import { agentScript } from '../agentScript';
import { elementKey, type ElementRef } from './driver';
import { browser, calls, click, keepScreenshot, openPage, waitFor } from './page';

const session = browser();
const scout = ids.agent(2);
const control = '\uE009';
const escape = '\uE00C';

// Presses the keys together, then lets them go in reverse order.
async function press(...keys: string[]): Promise<void> {
  await session.call('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))],
      },
    ],
  });
  await session.call('DELETE', '/actions');
}

function heading(name: string): boolean {
  return Array.from(document.querySelectorAll('h1')).some((element) => (element.textContent ?? '').trim() === name);
}

async function openInspector(): Promise<void> {
  await openPage(session, agentScript);
  await click(session, 'Devices', 'nav[aria-label="Workspace navigation"] button', 'Devices');
  await click(session, 'the agent row', `#device-${scout}`);
  await waitFor(session, 'the inspector', heading, 'Scout');
  await waitFor(session, 'the settings form', () => document.querySelector('form[aria-label="Agent settings"]'));
}

function nameField(): HTMLInputElement | undefined {
  return Array.from(document.querySelectorAll('input')).find(
    (input) =>
      input.getAttribute('aria-label') === 'Agent name' ||
      Array.from(input.labels ?? []).some((label) => (label.textContent ?? '').trim().startsWith('Agent name')),
  );
}

// Replaces the agent's name as a person would: the field is emptied, then typed into.
async function rename(name: string): Promise<void> {
  const field = (await waitFor(session, 'the name field', nameField)) as unknown as ElementRef;
  await session.call('POST', `/element/${field[elementKey]}/clear`, {});
  await session.type(field, name);
}

function saveStatus(): string | null {
  return document.querySelector('.agent-save-status')?.textContent ?? null;
}

describe('agent inspector in WebKitGTK', () => {
  it('lays out header, scrolling body and footer', async () => {
    await openInspector();
    await waitFor(session, 'the working directory', () => document.body.textContent?.includes('/Users/ada/Projects/tolvi-copies/scout'));
    await keepScreenshot(session, 'agent-inspector');
    const layout = await session.run(() => {
      const body = document.querySelector('.agent-body') as HTMLElement;
      const footer = document.querySelector('.agent-footer') as HTMLElement;
      const header = document.querySelector('.agent-header') as HTMLElement;
      const form = document.querySelector('.agent-settings') as HTMLElement;
      return {
        overflow: getComputedStyle(body).overflowY,
        footerBelow: footer.getBoundingClientRect().top >= body.getBoundingClientRect().bottom - 1,
        headerAbove: header.getBoundingClientRect().bottom <= body.getBoundingClientRect().top + 1,
        footerInside: Math.round(footer.getBoundingClientRect().bottom) <= window.innerHeight,
        tracks: getComputedStyle(form).gridTemplateColumns.split(' ').length,
        switchWidth: (document.querySelector('.agent-switch') as HTMLElement).getBoundingClientRect().width,
      };
    });
    expect(layout).toEqual({ overflow: 'auto', footerBelow: true, headerAbove: true, footerInside: true, tracks: 2, switchWidth: 40 });
    await click(session, 'Expand editor', 'button', 'Expand editor');
    await waitFor(session, 'one column', () =>
      getComputedStyle(document.querySelector('.agent-settings') as HTMLElement).gridTemplateColumns.split(' ').length === 1,
    );
  });

  it('saves with Ctrl+S from a field and shows the result in the footer', async () => {
    await openInspector();
    await rename('Scout the reviewer');
    expect(await waitFor(session, 'the unsaved note', saveStatus)).toBe('Unsaved changes · Ctrl+S to save');
    await press(control, 's');
    await waitFor(session, 'the saved note', () => document.querySelector('.agent-save-status')?.textContent === 'Settings saved.');
    const sent = await calls(session, 'save_settings');
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ id: scout, settings: { name: 'Scout the reviewer' }, expected: { name: 'Scout' } });
  });

  it('asks before a toolbar page change with unsaved settings', async () => {
    await openInspector();
    await rename('Scout 2');
    await waitFor(session, 'the unsaved note', () => document.querySelector('.agent-save-status')?.textContent?.startsWith('Unsaved'));
    await click(session, 'Contacts', 'nav[aria-label="Workspace navigation"] button', 'Contacts');
    await waitFor(session, 'the question', () => document.querySelector('[role="alertdialog"]')?.textContent?.includes('Leave without saving?'));
    await keepScreenshot(session, 'agent-inspector-discard');
    await click(session, 'Cancel', '[role="alertdialog"] button', 'Cancel');
    await waitFor(session, 'the question to close', () => document.querySelector('[role="alertdialog"]') === null);
    expect(await session.run((field: HTMLInputElement) => field.value, (await session.run(nameField)) as HTMLInputElement)).toBe('Scout 2');
  });

  it('opens the access dialog with its choices and closes it with Escape', async () => {
    await openInspector();
    await click(session, 'Change access', 'button', 'Change access');
    const radios = await waitFor(session, 'the access dialog', () => {
      const dialog = document.querySelector('[role="dialog"]');
      if (dialog === null) return null;
      return Array.from(dialog.querySelectorAll('input[type="radio"], [role="radio"]')).map((radio) => ({
        label: (radio.closest('label')?.textContent ?? radio.getAttribute('aria-label') ?? '').trim(),
        checked: radio instanceof HTMLInputElement ? radio.checked : radio.getAttribute('aria-checked') === 'true',
      }));
    });
    expect(radios).toHaveLength(2);
    expect(radios.filter((radio) => radio.checked).map((radio) => radio.label.startsWith('Read/write'))).toEqual([true]);
    await keepScreenshot(session, 'agent-workspace-dialog');
    await press(escape);
    await waitFor(session, 'the dialog to close', () => document.querySelector('[role="dialog"]') === null);
  });
});
