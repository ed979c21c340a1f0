import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeTranslator, type Locale } from '../core/i18n';
import type { View } from '../core/store/view';
import { Dashboard } from './Dashboard';
import { activityTime } from '../core/i18n';
import { agent, fakeStore, makeView, PAST, room } from './testFixtures';

afterEach(cleanup);

function show(view: View, locale: Locale = 'en') {
  const desktop = fakeStore();
  const chooseLocale = vi.fn();
  const t = makeTranslator(locale);
  const result = render(<Dashboard desktop={desktop} view={view} t={t} locale={locale} chooseLocale={chooseLocale} />);
  const rerender = (next: View) =>
    result.rerender(<Dashboard desktop={desktop} view={next} t={t} locale={locale} chooseLocale={chooseLocale} />);
  return { desktop, chooseLocale, rerender };
}

function feedTitles(): string[] {
  const list = document.querySelector('.overview-feed-list');
  if (list === null) return [];
  return [...list.querySelectorAll('.feed-title')].map((node) => node.textContent ?? '');
}

function cell(name: string): HTMLElement {
  return document.querySelector(`[data-cell="${name}"]`) as HTMLElement;
}

const loaded = { topics: true, dms: true, devices: true } as const;

describe('Dashboard feed', () => {
  const topics = [
    room('topic', 't1', { activity: 10 }),
    room('topic', 't2', { activity: 50, unread: 2 }),
    room('topic', 't3', { activity: 30 }),
    room('topic', 't4', { activity: 20 }),
    room('topic', 't5', { activity: 5 }),
  ];
  const dms = [
    room('dm', 'd1', { activity: 40, unread: 1 }),
    room('dm', 'd2', { activity: 60 }),
    room('dm', 'd3', { activity: 30 }),
    room('dm', 'denied', { activity: 99, unread: 9 }),
  ];
  const view = makeView({ topics, dms, loaded, denied: new Set(['denied']) });

  const tabs = [
    { tab: 'All', rows: ['t2', 'd1', 'd2', 't3', 'd3', 't4', 't1'] },
    { tab: 'Unread', rows: ['t2', 'd1'] },
    { tab: 'Topics', rows: ['t2', 't3', 't4', 't1', 't5'] },
    { tab: 'Direct messages', rows: ['d2', 'd1', 'd3'] },
  ];
  it.each(tabs)('the $tab tab lists $rows', ({ tab, rows }) => {
    show(view);
    const group = screen.getByRole('group', { name: 'Filter recent discussions' });
    fireEvent.click(within(group).getByRole('button', { name: new RegExp(`^${tab}`) }));
    expect(within(group).getByRole('button', { pressed: true }).textContent).toMatch(new RegExp(`^${tab}`));
    expect(feedTitles()).toEqual(rows);
  });

  it('names the unread list and counts rooms, not messages, on the unread tab', () => {
    show(makeView({ topics: [room('topic', 'a', { unread: 150 })], loaded }));
    expect(screen.getByRole('heading', { name: 'Recent discussions' })).toBeTruthy();
    const group = screen.getByRole('group', { name: 'Filter recent discussions' });
    const unreadTab = within(group).getByRole('button', { name: /^Unread/ });
    expect(unreadTab.querySelector('.topic-filter-count')?.textContent).toBe('1');
    fireEvent.click(unreadTab);
    expect(screen.getByRole('heading', { name: 'Unread conversations' })).toBeTruthy();
    expect(cell('unread').querySelector('.overview-cell-value')?.textContent).toBe('99+');
    expect(screen.getByRole('img', { name: '150 unread' }).textContent).toBe('99+');
  });

  it('never counts a denied room', () => {
    show(makeView({ dms: [room('dm', 'x', { unread: 4 })], denied: new Set(['x']), loaded }));
    expect(cell('unread').querySelector('.overview-cell-value')?.textContent).toBe('0');
    expect(cell('dms').querySelector('.overview-cell-value')?.textContent).toBe('0');
    expect(feedTitles()).toEqual([]);
  });

  it('says which lists the refresh could not read', () => {
    show(makeView({ loaded: { dms: true }, listFailed: { topics: true } }));
    expect(cell('topics').querySelector('.overview-cell-value')?.textContent).toBe('—');
    expect(cell('topics').querySelector('.overview-cell-sub')?.textContent).toBe('Sync didn’t finish. Try again later.');
    expect(cell('dms').querySelector('.overview-cell-sub')?.textContent).toBe('No conversations yet.');
    cleanup();
    show(makeView({ listFailed: { dms: true } }));
    expect(cell('unread').querySelector('.overview-cell-sub')?.textContent).toBe('Sync didn’t finish. Try again later.');
    expect(cell('topics').querySelector('.overview-cell-sub')?.textContent).toBe('Checking for updates…');
    expect(screen.getByRole('list', { name: 'Checking for updates…' }).getAttribute('aria-busy')).toBe('true');
    cleanup();
    show(makeView({ listFailed: { topics: true, dms: true } }));
    expect(screen.queryByRole('list', { name: 'Checking for updates…' })).toBeNull();
    const empty = screen.getByRole('heading', { name: 'Sync didn’t finish. Try again later.' }).parentElement;
    expect(empty?.textContent).toContain('If the list doesn’t load, use Refresh in the toolbar.');
  });

  it('shows skeleton rows until a list loads, then the empty state', () => {
    const { rerender } = show(makeView());
    expect(cell('unread').querySelector('.overview-cell-value')?.textContent).toBe('—');
    expect(cell('unread').querySelector('.overview-cell-sub')?.textContent).toBe('Checking for updates…');
    const busy = screen.getByRole('list', { name: 'Checking for updates…' });
    expect(busy.getAttribute('aria-busy')).toBe('true');
    expect(busy.querySelectorAll('li')).toHaveLength(4);
    rerender(makeView({ loaded: { dms: true } }));
    expect(screen.queryByRole('list', { name: 'Checking for updates…' })).toBeNull();
    expect(screen.getByRole('heading', { name: 'No topics yet.' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Clear filters' })).toBeNull();
  });

  const empties = [
    { tab: 'Unread', title: 'No unread conversations right now.', copy: 'All caught up' },
    { tab: 'Topics', title: 'No topics yet.', copy: 'Topics you join will appear here.' },
    { tab: 'Direct messages', title: 'No conversations yet.', copy: 'Open Contacts to find an existing conversation or message one of your Agents.' },
  ];
  it.each(empties)('an empty $tab tab explains and offers to clear the filter', ({ tab, title, copy }) => {
    show(makeView({ loaded }));
    const group = screen.getByRole('group', { name: 'Filter recent discussions' });
    fireEvent.click(within(group).getByRole('button', { name: tab }));
    expect(screen.getByRole('heading', { name: title })).toBeTruthy();
    expect(document.querySelector('.overview-empty .topic-muted')?.textContent).toBe(copy);
    fireEvent.click(screen.getByRole('button', { name: 'Clear filters' }));
    expect(within(group).getByRole('button', { pressed: true }).textContent).toBe('All');
  });
});

describe('Dashboard feed rows', () => {
  it.each([
    {
      name: 'excerpt first',
      entry: room('topic', 'a', { description: '# Plan **now** [docs](https://x)', visibility: 'public' }),
      sub: 'Plan now docs',
    },
    {
      name: 'facts without an excerpt',
      entry: room('topic', 'a', {
        description: '```\ncode\n```',
        visibility: 'private',
        topicType: 'social',
        participantCount: 1200,
      }),
      sub: 'Private · Social · 1,200 participants',
    },
    { name: 'direct message', entry: room('dm', 'a'), sub: 'Direct message' },
    { name: 'system room', entry: room('dm', 'a', { system: true }), sub: 'Official notices' },
  ])('sub-line: $name', ({ entry, sub }) => {
    show(makeView({ topics: entry.kind === 'topic' ? [entry] : [], dms: entry.kind === 'dm' ? [entry] : [], loaded }));
    expect(document.querySelector('.feed-excerpt')?.textContent).toBe(sub);
  });

  it('shows the state chip for a topic that is not open, the GitHub tag, the time, and opens the room', () => {
    const activity = Date.UTC(2020, 4, 3, 10, 0);
    const topic = room('topic', 'topic_1', { name: 'Launch', topicState: 'paused', githubLinked: true, activity });
    const { desktop } = show(makeView({ topics: [topic], loaded }));
    const chip = document.querySelector('.topic-state-chip');
    expect(chip?.textContent).toBe('Paused');
    expect(chip?.getAttribute('data-state')).toBe('paused');
    expect(screen.getByText('GitHub')).toBeTruthy();
    expect(document.querySelector('time')?.getAttribute('datetime')).toBe('2020-05-03T10:00:00.000Z');
    fireEvent.click(screen.getByRole('button', { name: /Launch/ }));
    expect(desktop.select).toHaveBeenCalledWith('topic', 'topic_1');
  });

  it('titles a system room with its localised name', () => {
    show(makeView({ dms: [room('dm', 'sys', { system: true, name: 'whatever' })], loaded }), 'zh-CN');
    expect(feedTitles()).toEqual(['系统消息']);
  });
});

describe('Dashboard controls', () => {
  const unreadTopic = room('topic', 'tu', { unread: 3, activity: 5 });
  const unreadDM = room('dm', 'du', { unread: 1, activity: 1 });
  const cases = [
    { name: 'resume unread', view: { topics: [unreadTopic] }, press: () => screen.getByRole('button', { name: 'Resume unread' }), call: ['select', 'topic', 'tu'] },
    { name: 'header to topics', view: {}, press: () => document.querySelector('.home-toolbar button') as HTMLElement, call: ['navigate', 'topics'] },
    { name: 'unread cell with a room', view: { dms: [unreadDM] }, press: () => cell('unread'), call: ['select', 'dm', 'du'] },
    { name: 'unread cell without', view: {}, press: () => cell('unread'), call: ['navigate', 'topics'] },
    { name: 'topics cell', view: {}, press: () => cell('topics'), call: ['navigate', 'topics'] },
    { name: 'dm cell with unread', view: { dms: [unreadDM] }, press: () => cell('dms'), call: ['select', 'dm', 'du'] },
    { name: 'dm cell without', view: {}, press: () => cell('dms'), call: ['navigate', 'dms'] },
    { name: 'foot unread dm', view: { dms: [unreadDM] }, press: () => screen.getByRole('button', { name: 'Open an unread DM' }), call: ['select', 'dm', 'du'] },
    { name: 'foot dms', view: {}, press: () => within(document.querySelector('.overview-panel-foot') as HTMLElement).getByRole('button', { name: 'Direct messages' }), call: ['navigate', 'dms'] },
    { name: 'manage devices', view: {}, press: () => screen.getByRole('button', { name: 'Manage' }), call: ['navigate', 'devices'] },
    { name: 'sign out', view: {}, press: () => screen.getByRole('button', { name: 'Sign out' }), call: ['logout'] },
  ] as const;
  it.each(cases)('$name', ({ view, press, call }) => {
    const { desktop } = show(makeView({ loaded, ...view }));
    fireEvent.click(press());
    const [op, ...args] = call;
    expect(desktop[op]).toHaveBeenCalledWith(...args);
  });

  it('chooses the language; the option names never change', () => {
    const { chooseLocale } = show(makeView({ loaded }), 'zh-CN');
    const select = screen.getByRole('combobox', { name: '语言' }) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.textContent, o.lang])).toEqual([
      ['English', 'en'],
      ['简体中文', 'zh-CN'],
    ]);
    expect(select.value).toBe('zh-CN');
    fireEvent.change(select, { target: { value: 'en' } });
    expect(chooseLocale).toHaveBeenCalledWith('en');
  });

  it('shows the account and version once known', () => {
    const { rerender } = show(makeView({ version: '' }));
    expect(screen.getByText('Checking your account…')).toBeTruthy();
    expect(screen.queryByText('Version')).toBeNull();
    rerender(makeView({ account: { id: 'usr_1', name: 'Ada' }, version: '2.0.1' }));
    expect(document.querySelector('.overview-account-name')?.textContent).toBe('Ada');
    expect(document.querySelector('.overview-account-version code')?.textContent).toBe('2.0.1');
  });

  it('opens the local-model dialog from its cell and keeps it while a request is pending', () => {
    const { rerender } = show(makeView({ loaded, localModel: { pending: 'list_local_models' } }));
    fireEvent.click(cell('model'));
    const dialog = screen.getByRole('dialog', { name: 'Model configuration' });
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeTruthy();
    rerender(makeView({ loaded }));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('Dashboard local-model dialog with unsaved edits', () => {
  const report = {
    env_file: '/home/ada/.config/orvak/env',
    default_model: 'gpt-4o',
    manual: { source: 'desktop', format: 'openai', base_url: 'https://api.openai.com/v1', model: 'gpt-4o' },
    provider: { source: 'desktop', format: 'openai', base_url: 'https://api.openai.com/v1', model: 'gpt-4o' },
    status: 'connected',
  } as const;
  const open = () => {
    show(makeView({ loaded, localModel: { report } }));
    fireEvent.click(cell('model'));
    return screen.getByRole('dialog', { name: 'Model configuration' });
  };
  const press = {
    escape: (dialog: HTMLElement) => fireEvent.keyDown(dialog, { key: 'Escape' }),
    close: (dialog: HTMLElement) => fireEvent.click(within(dialog).getByRole('button', { name: 'Close' })),
  };

  it.each(Object.entries(press))('closes at once on %s without edits', (_name, dismiss) => {
    dismiss(open());
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it.each(Object.entries(press))('asks first on %s, keeps the edits on Cancel, closes on Discard', (_name, dismiss) => {
    const dialog = open();
    fireEvent.change(within(dialog).getByLabelText('API key'), { target: { value: 'sk-typed' } });
    dismiss(dialog);
    const ask = screen.getByRole('alertdialog', { name: 'Leave without saving?' });
    expect(document.activeElement).toBe(within(ask).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect((within(dialog).getByLabelText('API key') as HTMLInputElement).value).toBe('sk-typed');
    dismiss(dialog);
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Discard and leave' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    // Opened again, the form starts afresh and closes without asking.
    fireEvent.click(cell('model'));
    press.escape(screen.getByRole('dialog', { name: 'Model configuration' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('Dashboard agents', () => {
  const devices = [
    agent('a1', { name: 'Echo', presence: 'online' }),
    agent('a2', { name: 'Bravo', presence: 'offline' }),
    agent('a3', { name: 'Alpha', presence: 'offline', device: { name: 'Laptop', presence: 'online' } }),
    agent('a4', { name: 'Delta', presence: 'unknown' }),
    agent('a5', { name: 'Charlie', presence: 'online' }),
    agent('a6', { name: 'Foxtrot', presence: 'offline' }),
    agent('gone', { name: 'Expired', presence: 'online', expires: PAST }),
    agent('rev', { name: 'Revoked', presence: 'online', revoked: true }),
  ];

  it('sorts offline, online, unknown, shows five, counts the rest, and explains unknown', () => {
    const { desktop } = show(makeView({ devices, loaded, synced: true, settings: { hidden: [], items: { a6: { name: 'Zulu', introduction: '', newMessages: 'topic-policy', replyPolicy: 'automatic', lazyLoading: false, contextMessages: 10 } } } }));
    const names = [...document.querySelectorAll('.overview-agent-name')].map((n) => n.textContent);
    expect(names).toEqual(['Alpha', 'Bravo', 'Zulu', 'Charlie', 'Echo']);
    expect(document.querySelector('.overview-agent-device')?.textContent).toBe('Laptop');
    expect(screen.getAllByText('No linked device')).toHaveLength(4);
    const bar = screen.getByRole('group', { name: 'Reported Agent status' });
    expect([...bar.querySelectorAll('.overview-presence-count')].map((n) => n.textContent)).toEqual(['2', '3', '1']);
    expect(screen.getByText('2 of 6 authorized Agents report online')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '+1 more in Devices' }));
    expect(desktop.navigate).toHaveBeenCalledWith('devices');
    expect(screen.getByText('Some Agents haven’t reported a status. Open Devices for details.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Review offline Agent: Alpha/ }));
    expect(desktop.selectDevice).toHaveBeenCalledWith('a3');
    fireEvent.click(screen.getByRole('button', { name: /^Echo/ }));
    expect(desktop.selectDevice).toHaveBeenCalledWith('a1');
  });

  it('claims no agent online while the runtime is out of reach', () => {
    show(makeView({ devices, loaded, synced: false, inbox: { cursors: [], failed: true } }));
    const bar = screen.getByRole('group', { name: 'Reported Agent status' });
    expect([...bar.querySelectorAll('.overview-presence-count')].map((n) => n.textContent)).toEqual(['0', '3', '3']);
    expect(screen.getByText('0 of 6 authorized Agents report online')).toBeTruthy();
    expect(document.querySelectorAll('.presence-pill[data-presence="online"]')).toHaveLength(0);
  });

  it('says one authorized Agent in the singular', () => {
    show(makeView({ devices: devices.slice(0, 1), loaded, synced: true }));
    expect(screen.getByText('1 of 1 authorized Agent reports online')).toBeTruthy();
  });

  it('before the devices load: dashes and the recovery note; then the empty state', () => {
    const { rerender, desktop } = show(makeView());
    expect(screen.getByText('Catch up on conversations and see which Agents are online.')).toBeTruthy();
    const bar = screen.getByRole('group', { name: 'Reported Agent status' });
    expect([...bar.querySelectorAll('.overview-presence-count')].map((n) => n.textContent)).toEqual(['—', '—', '—']);
    expect(screen.getByText('If the list doesn’t load, use Refresh in the toolbar.')).toBeTruthy();
    rerender(makeView({ loaded: { devices: true }, devices: [agent('x', { expires: PAST })] }));
    expect(screen.getAllByText('No authorized Agents yet')).toHaveLength(2);
    expect(bar.querySelector('.overview-presence-dot')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'View devices' }));
    expect(desktop.navigate).toHaveBeenCalledWith('devices');
  });
});

describe('activityTime', () => {
  const now = new Date(2026, 11, 17, 15, 0);
  it.each([
    [new Date(2026, 11, 17, 7, 5), 'en', '07:05'],
    [new Date(2026, 2, 4, 23, 0), 'en', 'Mar 4'],
    [new Date(2024, 2, 4, 23, 0), 'en', 'Mar 4, 2024'],
    [new Date(2026, 11, 17, 21, 9), 'zh-CN', '21:09'],
  ] as const)('%s in %s reads %s', (when, locale, text) => {
    expect(activityTime(when.getTime(), locale, now)).toBe(text);
  });
});
