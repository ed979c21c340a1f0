import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { makeTranslator } from '../core/i18n';
import type { View } from '../core/store/view';
import { ContactsPage } from './ContactsPage';
import { agent, contact, fakeStore, makeView, PAST, room } from './testFixtures';

afterEach(cleanup);

const t = makeTranslator('en');
const account = { id: 'usr_me', name: 'Ada' };
const loaded = { contacts: true, dms: true, devices: true } as const;

function show(view: View) {
  const desktop = fakeStore();
  const result = render(<ContactsPage desktop={desktop} view={view} t={t} locale="en" />);
  const rerender = (next: View) => result.rerender(<ContactsPage desktop={desktop} view={next} t={t} locale="en" />);
  return { desktop, rerender };
}

function row(name: string): HTMLElement {
  const rows = [...document.querySelectorAll<HTMLElement>('.contact-row')];
  const found = rows.find((node) => node.querySelector('.contact-name')?.textContent === name);
  if (found === undefined) throw new Error(`no row ${name}`);
  return found;
}

function names(): string[] {
  return [...document.querySelectorAll('.contact-name')].map((node) => node.textContent ?? '');
}

describe('ContactsPage people', () => {
  const cases = [
    {
      name: 'friend without a conversation',
      view: { dms: [] },
      detail: 'friends',
      sub: 'Friend · No conversation yet',
      hint: 'Start a new conversation in TOLVI on the web.',
      action: 'Open web Contacts · Bo',
    },
    {
      name: 'friend before the conversations load',
      view: { loaded: { contacts: true, devices: true } },
      detail: 'friends',
      sub: 'Friend · Checking for updates…',
      hint: 'If the list doesn’t load, use Refresh in the toolbar.',
      action: undefined,
    },
    {
      name: 'friend when the conversations could not be read',
      view: { loaded: { contacts: true, devices: true }, listFailed: { dms: true } },
      detail: 'friends',
      sub: 'Friend · Sync didn’t finish. Try again later.',
      hint: 'If the list doesn’t load, use Refresh in the toolbar.',
      action: undefined,
    },
    {
      // The conversation may lie past the cap: neither "none yet" nor "still checking".
      name: 'friend not among the conversations of a list cut at the cap',
      view: { listsCut: { dms: true } },
      detail: 'friends',
      sub: 'Friend',
      hint: undefined,
      action: 'Open web Contacts · Bo',
    },
    {
      name: 'incoming request',
      view: {},
      detail: 'incoming',
      sub: 'Incoming request',
      hint: 'Open Contacts on the web to respond to this request.',
      action: 'Open web Contacts · Bo',
    },
    {
      name: 'outgoing request',
      view: {},
      detail: 'outgoing',
      sub: 'Request sent',
      hint: 'Waiting for them to accept. Check the request in TOLVI on the web.',
      action: 'Open web Contacts · Bo',
    },
    {
      name: 'friend whose conversation is denied',
      view: { dms: [room('dm', 'conv_1', { user: 'usr_bo' })], denied: new Set(['conv_1']) },
      detail: 'friends',
      sub: 'Friend · No conversation yet',
      hint: 'Start a new conversation in TOLVI on the web.',
      action: 'Open web Contacts · Bo',
    },
  ] as const;
  it.each(cases)('$name', ({ view, detail, sub, hint, action }) => {
    show(makeView({ loaded, account, contacts: [contact('usr_bo', detail, 'Bo')], ...view }));
    const person = row('Bo');
    expect(person.querySelector('.contact-sub')?.textContent).toBe(sub);
    expect(person.querySelector('.contact-hint')?.textContent).toBe(hint);
    const buttons = within(person).queryAllByRole('button').map((button) => button.getAttribute('aria-label'));
    expect(buttons).toEqual(action === undefined ? [] : [action]);
  });

  it('opens a friend’s conversation, never an agent room with the same user', () => {
    const dms = [
      room('dm', 'conv_agent', { agent: 'agtc_x', user: 'usr_bo' }),
      room('dm', 'conv_bo', { user: 'usr_bo' }),
    ];
    const { desktop } = show(makeView({ loaded, account, dms, contacts: [contact('usr_bo', 'friends', 'Bo')] }));
    const person = row('Bo');
    expect(person.querySelector('.contact-sub')?.textContent).toBe('Friend');
    expect(person.querySelector('.contact-hint')).toBeNull();
    fireEvent.click(within(person).getByRole('button', { name: 'Open conversation · Bo' }));
    expect(desktop.select).toHaveBeenCalledWith('dm', 'conv_bo');
  });
});

describe('ContactsPage filter and search', () => {
  const view = makeView({
    loaded,
    account,
    contacts: [contact('usr_bo', 'friends', 'Bo'), contact('usr_cy', 'incoming', 'Cy')],
    devices: [
      agent('agtc_a', { name: 'Scout' }),
      agent('agtc_b', { name: 'Bolt', expires: PAST }),
      agent('agtc_c', { name: 'Robo', revoked: true }),
    ],
  });

  it.each([
    { filter: 'All', rows: ['Bo', 'Cy', 'Scout'] },
    { filter: 'People', rows: ['Bo', 'Cy'] },
    { filter: 'My Agents', rows: ['Scout'] },
  ])('$filter lists $rows', ({ filter, rows }) => {
    show(view);
    const group = screen.getByRole('group', { name: 'Filter contacts' });
    fireEvent.click(within(group).getByRole('button', { name: filter }));
    expect(within(group).getByRole('button', { pressed: true }).textContent).toBe(filter);
    expect(names()).toEqual(rows);
  });

  it('matches names case-insensitively, clears and resets', () => {
    show(view);
    const input = screen.getByRole('searchbox', { name: 'Find a contact' });
    fireEvent.change(input, { target: { value: '  BO ' } });
    expect(names()).toEqual(['Bo']);
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect((input as HTMLInputElement).value).toBe('');
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: 'zzz' } });
    const empty = screen.getByRole('status');
    expect(empty.querySelector('h2')?.textContent).toBe('No matches.');
    expect(empty.textContent).toContain('Try a different name or switch contact filters.');
    fireEvent.click(within(empty).getByRole('button', { name: 'Clear filters' }));
    expect((input as HTMLInputElement).value).toBe('');
    expect(document.activeElement).toBe(input);
    expect(names()).toEqual(['Bo', 'Cy', 'Scout']);
  });

  it.each([
    { name: 'nothing loaded', view: makeView({ account }), title: 'Checking for updates…', copy: 'If the list doesn’t load' },
    { name: 'the read failed', view: makeView({ account, listFailed: { contacts: true } }), title: 'Sync didn’t finish. Try again later.', copy: 'If the list doesn’t load' },
    { name: 'no contacts', view: makeView({ loaded, account }), title: 'No contacts yet.', copy: 'People you connect with' },
    { name: 'spaces only', view: makeView({ loaded, account }), search: '   ', title: 'No contacts yet.', copy: 'People you connect with' },
    { name: 'no agents', view: makeView({ loaded, account }), filter: 'My Agents', title: 'No authorized Agents yet', copy: 'Set up a managed Agent' },
  ])('empty: $name', ({ view: shown, search, filter, title, copy }) => {
    show(shown);
    if (filter !== undefined) fireEvent.click(screen.getByRole('button', { name: filter }));
    if (search !== undefined) fireEvent.change(screen.getByRole('searchbox'), { target: { value: search } });
    const empty = screen.getByRole('status');
    expect(empty.querySelector('h2')?.textContent).toBe(title);
    expect(empty.textContent).toContain(copy);
    expect(within(empty).queryByRole('button')).toBeNull();
  });

  const partial = 'Showing available contacts while the rest load…';
  const failed = 'Sync didn’t finish. Try again later.';
  const cut = 'Only part of this list is shown: TOLVI lists at most 2,000 items.';
  it.each([
    ['the agents still loading', { loaded: { contacts: true } }, [partial]],
    ['the agents failed to load', { loaded: { contacts: true }, workspaceLoadFailed: true }, [failed]],
    ['the contacts failed, agents shown', { loaded: { devices: true }, listFailed: { contacts: true } }, [failed]],
    ['both read, the contacts cut at the cap', { loaded, listsCut: { contacts: true } }, [cut]],
    ['both read, the agents cut at the cap', { loaded, listsCut: { devices: true } }, [cut]],
    ['both read whole', { loaded }, []],
  ] as const)('says what is true of a list shown in part: %s', (_name, patch, notes) => {
    const bo = contact('usr_bo', 'friends', 'Bo');
    show(makeView({ ...patch, account, contacts: [bo], devices: [agent('agtc_a', { name: 'Scout' })] }));
    expect(screen.queryAllByRole('status').map((node) => node.textContent)).toEqual(notes);
  });

  it('lists no agents while no account is loaded', () => {
    show(makeView({ loaded, devices: [agent('agtc_a', { name: 'Scout' })] }));
    expect(names()).toEqual([]);
  });
});

describe('ContactsPage agents', () => {
  function deferred() {
    let resolve!: (value: boolean) => void;
    const promise = new Promise<boolean>((done) => {
      resolve = done;
    });
    return { promise, resolve };
  }

  const view = makeView({
    loaded,
    account,
    devices: [agent('agtc_a', { name: 'Scout', presence: 'online' }), agent('agtc_b', { name: 'Bolt', presence: 'offline' })],
  });

  it('shows the owner, the presence, and opens the details', () => {
    const { desktop } = show(view);
    expect(row('Scout').querySelector('.contact-sub')?.textContent).toBe('Agent of Ada · Online');
    fireEvent.click(screen.getByRole('button', { name: 'View Agent details · Bolt' }));
    expect(desktop.selectDevice).toHaveBeenCalledWith('agtc_b');
  });

  it('opens one agent conversation at a time and reports a failure', async () => {
    const { desktop } = show(view);
    const reply = deferred();
    desktop.openAgentDM.mockReturnValueOnce(reply.promise);
    const scout = screen.getByRole('button', { name: 'Open conversation · Scout' });
    const bolt = screen.getByRole('button', { name: 'Open conversation · Bolt' });
    fireEvent.click(scout);
    expect(desktop.openAgentDM).toHaveBeenCalledWith('agtc_a');
    expect(scout).toHaveProperty('disabled', true);
    expect(bolt).toHaveProperty('disabled', true);
    fireEvent.click(bolt);
    expect(desktop.openAgentDM).toHaveBeenCalledTimes(1);
    await act(async () => reply.resolve(false));
    expect(screen.getByRole('status').textContent).toBe('Could not complete this action. Check access and try again.');
    expect(bolt).toHaveProperty('disabled', false);
    fireEvent.click(screen.getByRole('button', { name: 'People' }));
    expect(screen.queryByText('Could not complete this action. Check access and try again.')).toBeNull();
  });
});
