import { describe, expect, it } from 'vitest';
import { workspaceScript } from '../harness';
import { browser, click, element, keepScreenshot, openPage, waitFor } from './page';

const session = browser();

describe('search fields in WebKitGTK', () => {
  it.each([
    ['Topics', 'Find a topic'],
    ['Direct messages', 'Find a conversation'],
    ['Contacts', 'Find a contact'],
  ])('%s: one clear button, none of the engine', async (page, label) => {
    await openPage(session, workspaceScript());
    await click(session, `the ${page} button`, 'nav[aria-label="Workspace navigation"] button', page);
    const field = await element(session, 'the search field', 'input', label);
    await session.type(field, 'release');
    const clears = await waitFor(
      session,
      'our clear button',
      (name: string) => {
        const input = document.querySelector(`input[aria-label="${name}"]`) as HTMLInputElement;
        const buttons = Array.from(input.parentElement?.querySelectorAll('button') ?? []);
        const shown = buttons.filter((button) => button.getClientRects().length > 0);
        return shown.length > 0 ? shown.map((button) => button.getAttribute('aria-label')) : null;
      },
      label,
    );
    expect(clears).toEqual(['Clear search']);
    await keepScreenshot(session, `search-${page.toLowerCase().replace(' ', '-')}`);

    // The engine's own cancel button takes room inside the field: a plain text field of the
    // same size and text scrolls exactly as far as the search field does without it.
    const [search, plain] = await session.run((name: string) => {
      const input = document.querySelector(`input[aria-label="${name}"]`) as HTMLInputElement;
      const twin = document.createElement('input');
      twin.type = 'text';
      input.after(twin);
      twin.style.flex = 'none';
      twin.style.width = `${input.offsetWidth}px`;
      const text = 'release notes '.repeat(40);
      input.value = text;
      twin.value = text;
      const widths = [input.scrollWidth, twin.scrollWidth];
      twin.remove();
      return widths;
    }, label);
    expect(search).toBe(plain);
  });
});
