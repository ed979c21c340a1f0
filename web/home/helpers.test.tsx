import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeTranslator } from '../core/i18n';
import type { AgentRecord, SettingsBundle } from '../core/records';
import { HelpLinkButton } from './HelpLinkButton';
import { isHiddenRecord } from './isHiddenRecord';

const t = makeTranslator('en');

afterEach(cleanup);

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

describe('HelpLinkButton', () => {
  const texts = [
    { target: 'contacts', context: undefined, name: 'Open web Contacts' },
    { target: 'contacts', context: 'Ada', name: 'Open web Contacts · Ada' },
    { target: 'agent_cli_setup', context: undefined, name: 'Open setup guide' },
  ] as const;
  it.each(texts)('names itself for $target with context $context', ({ target, context, name }) => {
    render(<HelpLinkButton desktop={{ openHelp: vi.fn() }} t={t} target={target} context={context} />);
    const button = screen.getByRole('button', { name });
    expect(button.className).toContain('topic-btn-ghost');
  });

  it('takes the primary look when asked', () => {
    render(<HelpLinkButton desktop={{ openHelp: vi.fn() }} t={t} target="contacts" primary />);
    expect(screen.getByRole('button').className).toContain('topic-btn-primary');
  });

  it('is disabled while opening and clears on success', async () => {
    const reply = deferred<boolean>();
    const openHelp = vi.fn(() => reply.promise);
    render(<HelpLinkButton desktop={{ openHelp }} t={t} target="agent_cli_setup" />);
    const button = screen.getByRole('button');
    fireEvent.click(button);
    expect(openHelp).toHaveBeenCalledWith('agent_cli_setup');
    expect(button).toHaveProperty('disabled', true);
    reply.resolve(true);
    await vi.waitFor(() => expect(button).toHaveProperty('disabled', false));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it.each([
    { name: 'answers false', reply: () => Promise.resolve(false) },
    { name: 'rejects', reply: () => Promise.reject(new Error('bridge gone')) },
  ])('reports a browser that did not open when the store $name, and stays usable', async ({ reply }) => {
    const openHelp = vi.fn<() => Promise<boolean>>(reply);
    render(<HelpLinkButton desktop={{ openHelp }} t={t} target="contacts" />);
    fireEvent.click(screen.getByRole('button'));
    expect((await screen.findByRole('status')).textContent).toBe('Couldn’t open the browser. Try again.');
    const button = screen.getByRole('button');
    expect(button).toHaveProperty('disabled', false);
    openHelp.mockResolvedValueOnce(true);
    fireEvent.click(button);
    await vi.waitFor(() => expect(screen.queryByRole('status')).toBeNull());
  });
});

describe('isHiddenRecord', () => {
  const record = (revoked: boolean, hidden = false): AgentRecord => ({
    id: 'agtc_1',
    name: 'Scout',
    description: '',
    presence: 'offline',
    expires: Number.NaN,
    revoked,
    hidden,
  });
  const settings = (hidden: string[]): SettingsBundle => ({ hidden, items: {} });
  const cases = [
    { name: 'revoked, own flag', rec: record(true, true), view: { hidden: new Set<string>() }, hiddenShown: true },
    { name: 'revoked, session hide', rec: record(true), view: { hidden: new Set(['agtc_1']) }, hiddenShown: true },
    {
      name: 'revoked, saved settings',
      rec: record(true),
      view: { hidden: new Set<string>(), settings: settings(['agtc_1']) },
      hiddenShown: true,
    },
    { name: 'revoked, not hidden', rec: record(true), view: { hidden: new Set<string>() }, hiddenShown: false },
    {
      name: 'active, hidden everywhere',
      rec: record(false, true),
      view: { hidden: new Set(['agtc_1']), settings: settings(['agtc_1']) },
      hiddenShown: false,
    },
  ];
  it.each(cases)('$name', ({ rec, view, hiddenShown }) => {
    expect(isHiddenRecord(rec, view)).toBe(hiddenShown);
  });
});
