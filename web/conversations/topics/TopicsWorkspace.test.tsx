import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { makeTranslator } from '../../core/i18n';
import type { Room } from '../../core/records';
import type { View } from '../../core/store/view';
import { fakeStore, topic, workspaceView } from './fixtures';
import { formatActivityDate } from '../../core/i18n';
import { isLongText, topicStateKey, topicTypeKey } from './topicText';
import { shownTopics, TopicsWorkspace } from './TopicsWorkspace';

const t = makeTranslator('en');

afterEach(cleanup);

function show(view: View, desktop = fakeStore()) {
  const utils = render(<TopicsWorkspace desktop={desktop} view={view} t={t} locale="en" chooseLocale={() => {}} />);
  const rerender = (next: View) =>
    utils.rerender(<TopicsWorkspace desktop={desktop} view={next} t={t} locale="en" chooseLocale={() => {}} />);
  return { desktop, rerender };
}

function rowNames(): string[] {
  const list = screen.getByRole('list', { name: 'Topics' });
  return within(list)
    .getAllByRole('button')
    .map((button) => button.querySelector('.topic-item-name')?.textContent ?? '');
}

describe('the topic rail', () => {
  const topics: Room[] = [
    topic('b', { name: 'Beta', activity: 500, visibility: 'private', unread: 3 }),
    topic('a', { name: 'Alpha', activity: 500, description: 'Roadmap for the quarter' }),
    topic('c', { name: 'Gamma', activity: 0, visibility: 'unlisted', unread: 150 }),
    topic('d', { name: 'Delta', activity: 900, topicState: 'closed' }),
  ];

  it.each([
    ['all', '', ['Delta', 'Alpha', 'Beta', 'Gamma']],
    ['unread', '', ['Beta', 'Gamma']],
    ['public', '', ['Delta', 'Alpha']],
    ['private', '', ['Beta']],
    ['all', '  ROADMAP ', ['Alpha']],
    ['all', 'gam', ['Gamma']],
    // A needle matches within the title or the brief, never across the two.
    ['all', 'alpharoadmap', []],
    ['all', 'alpha roadmap', []],
  ] as const)('filter %s with search "%s"', (filter, search, names) => {
    expect(shownTopics(topics, filter, search, 'en', t).map((room) => room.name)).toEqual(names);
  });

  it('sorts a copy once and searches each list as it is now', () => {
    const given = [...topics];
    expect(shownTopics(given, 'all', '', 'en', t)).toBe(shownTopics(given, 'all', '', 'en', t));
    expect(given).toEqual(topics);
    expect(shownTopics(given, 'all', 'alp', 'en', t).map((room) => room.name)).toEqual(['Alpha']);
    const renamed = given.map((room) => (room.name === 'Alpha' ? { ...room, name: 'Omega' } : room));
    expect(shownTopics(renamed, 'all', 'alp', 'en', t)).toEqual([]);
    expect(shownTopics(renamed, 'all', 'OME', 'en', t).map((room) => room.name)).toEqual(['Omega']);
  });

  it('searches one list again in another language by the titles that language gives', () => {
    const given = [topic('s', { name: 'notices', system: true }), ...topics];
    const zh = makeTranslator('zh-CN');
    const found = (search: string, locale: 'en' | 'zh-CN', translate: typeof t) =>
      shownTopics(given, 'all', search, locale, translate).map((room) => room.id);
    expect(found('system', 'en', t)).toEqual(['s']);
    expect(found('系统', 'en', t)).toEqual([]);
    expect(found('系统', 'zh-CN', zh)).toEqual(['s']);
    expect(found('system', 'zh-CN', zh)).toEqual([]);
    expect(found('system', 'en', t)).toEqual(['s']);
  });

  it('lists by activity then id, with dates, chips and pills', () => {
    show(workspaceView({ topics }));
    expect(rowNames()).toEqual(['Delta', 'Alpha', 'Beta', 'Gamma']);
    const gamma = screen.getByText('Gamma').closest('button') as HTMLElement;
    expect(gamma.querySelector('time')).toBeNull();
    expect(within(gamma).getByRole('img', { name: '150 unread' }).textContent).toBe('99+');
    expect(within(gamma).queryByText('Discussion')).toBeNull();
    expect(gamma.dataset.unread).toBe('true');
    const delta = screen.getByText('Delta').closest('button') as HTMLElement;
    expect(within(delta).getByText('Closed').dataset.state).toBe('closed');
    expect(within(delta).queryByText('Discussion')).toBeNull();
    const alpha = screen.getByText('Alpha').closest('button') as HTMLElement;
    expect(within(alpha).getByText('Discussion')).toBeTruthy();
    expect(within(alpha).queryByText('Open')).toBeNull();
    expect(screen.getByRole('button', { name: /Unread/ }).textContent).toBe('Unread2');
    expect(screen.getByRole('img', { name: '4 Topics' }).textContent).toBe('4');
  });

  it('ends a cut title in an ellipsis, with the whole title its tooltip, and finds a word past the cut', () => {
    const whole = `${'Release planning '.repeat(10)}tail`;
    const cut = topic('long', { name: whole.slice(0, 160), fullName: whole });
    show(workspaceView({ topics: [cut, ...topics] }));
    const name = screen.getByText(`${whole.slice(0, 160)}…`);
    expect(name.getAttribute('title')).toBe(whole);
    expect(screen.getByText('Alpha').getAttribute('title')).toBe('Alpha');
    expect(shownTopics([cut, ...topics], 'all', 'tail', 'en', t)).toEqual([cut]);
  });

  it('says that a list cut at the listing cap shows only part, and nothing of loading or trying again', () => {
    const { rerender } = show(workspaceView({ topics }));
    const cut = 'Only part of this list is shown: TOLVI lists at most 2,000 items.';
    expect(screen.queryByText(cut)).toBeNull();
    rerender(workspaceView({ topics, listsCut: { topics: true } }));
    expect(screen.getByText(cut).getAttribute('role')).toBe('status');
    expect(rowNames()).toHaveLength(4);
  });

  it('selects a topic when its row is clicked', () => {
    const { desktop } = show(workspaceView({ topics }));
    fireEvent.click(screen.getByText('Beta'));
    expect(desktop.select).toHaveBeenCalledWith('topic', 'b');
  });

  it('filters with the pills and resets the filters', () => {
    show(workspaceView({ topics: [topic('a', { name: 'Alpha' })] }));
    const unread = screen.getByRole('button', { name: 'Unread' });
    fireEvent.click(unread);
    expect(unread.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('All caught up. No unread topics.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear filters' }));
    expect(rowNames()).toEqual(['Alpha']);
    expect(document.activeElement).toBe(screen.getByRole('searchbox', { name: 'Find a topic' }));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'zzz' } });
    expect(screen.getByText('No matches.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(rowNames()).toEqual(['Alpha']);
  });

  it.each([
    ['never loaded', workspaceView({ loaded: {} }), 'Checking for updates…', '—', 4],
    ['never loaded, the read failed', workspaceView({ loaded: {}, listFailed: { topics: true } }), 'Sync didn’t finish. Try again later.', '—', 0],
    ['loaded empty', workspaceView(), 'No topics yet.', '0', 0],
  ])('%s', (_name, view, text, count, placeholders) => {
    show(view);
    expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    expect(document.querySelectorAll('.topic-skeleton')).toHaveLength(placeholders);
    expect(screen.getByRole('heading', { level: 2, name: /Topics/ }).textContent).toBe(`Topics${count}`);
  });
});

describe('the stage', () => {
  it.each([
    ['nothing selected', workspaceView({ topics: [topic('a')] }), 'Select a topic', false],
    ['a topic that left the list', workspaceView({ selected: { topic: 'gone' } }), 'This conversation is no longer available.', false],
    [
      'a denied topic',
      workspaceView({ selected: { topic: 'gone' }, denied: new Set(['gone']) }),
      'This conversation is no longer available.',
      true,
    ],
  ])('%s', (_name, view, title, access) => {
    const { desktop } = show(view);
    expect(screen.getByRole('heading', { name: title })).toBeTruthy();
    const check = screen.queryByRole('button', { name: 'Check access' });
    expect(check !== null).toBe(access);
    if (check !== null) {
      fireEvent.click(check);
      expect(desktop.refresh).toHaveBeenCalledWith(true);
    }
  });

  it('a topic that left the list shows the text kept from a send whose outcome is unknown, to copy or discard', () => {
    const draft = { text: 'posted?', phase: 'uncertain' } as const;
    const { desktop } = show(workspaceView({ selected: { topic: 'gone' }, drafts: new Map([['gone', draft]]) }));
    expect(screen.getByRole('blockquote', { name: 'Message' }).textContent).toBe('posted?');
    expect(screen.getByRole('button', { name: 'Copy draft' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Discard draft' }));
    expect(desktop.discardKeptDraft).toHaveBeenCalledWith('gone');
  });

  it('disables the access check while syncing', () => {
    show(workspaceView({ selected: { topic: 'gone' }, denied: new Set(['gone']), syncing: true }));
    expect((screen.getByRole('button', { name: 'Check access' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows the inbox request card while its topic is being opened', () => {
    show(workspaceView({ selected: { topic: 'x' }, inboxSource: { topic: 'x', id: 'msg_1', state: 'loading' } }));
    expect(screen.getByText('Opening the original request…')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Back to Inbox' })).toBeNull();
  });

  it('moves focus to the stage on selection and back to the row after Back', () => {
    const topics = [topic('a', { name: 'Alpha' }), topic('b', { name: 'Beta', activity: 1 })];
    const { desktop, rerender } = show(workspaceView({ topics }));
    fireEvent.click(screen.getByText('Beta'));
    rerender(workspaceView({ topics, selected: { topic: 'b' } }));
    expect(document.activeElement).toBe(screen.getByRole('region', { name: 'Beta' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Back to topics' })[0] as HTMLElement);
    expect(desktop.select).toHaveBeenLastCalledWith('topic');
    rerender(workspaceView({ topics }));
    expect(document.activeElement).toBe(screen.getByText('Beta').closest('button'));
  });

  it('leaves the focus on the message field when the opened topic’s draft holds a reply', () => {
    const topics = [topic('a', { name: 'Alpha' }), topic('b', { name: 'Beta', activity: 1 })];
    const { rerender } = show(workspaceView({ topics }));
    fireEvent.click(screen.getByText('Beta'));
    const drafts = new Map([['b', { text: '', phase: 'ready' as const, reply: 'msg_1', replyPreview: { actor: 'Ana', text: 'the plan' } }]]);
    rerender(workspaceView({ topics, selected: { topic: 'b' }, drafts }));
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Message' }));
  });

  it('returns focus to the search field when the clicked row has gone', () => {
    const topics = [topic('a', { name: 'Alpha' })];
    const { rerender } = show(workspaceView({ topics, selected: { topic: 'a' } }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Back to topics' })[0] as HTMLElement);
    rerender(workspaceView({ topics: [] }));
    expect(document.activeElement).toBe(screen.getByRole('searchbox'));
  });
});

describe('topic texts', () => {
  it.each([
    ['open', 'stateOpen'],
    ['archived', 'stateArchived'],
    ['weird', undefined],
    [undefined, undefined],
  ])('state %s', (state, key) => expect(topicStateKey(state)).toBe(key));

  it.each([
    ['social', 'topicTypeSocial'],
    ['toString', undefined],
  ])('type %s', (type, key) => expect(topicTypeKey(type)).toBe(key));

  it('formats activity dates by day and year', () => {
    const now = new Date(2026, 5, 15, 18, 0);
    expect(formatActivityDate(0, 'en', now)).toBe('');
    expect(formatActivityDate(Number.NaN, 'en', now)).toBe('');
    expect(formatActivityDate(new Date(2026, 5, 15, 9, 5).getTime(), 'en', now)).toMatch(/9:05/);
    expect(formatActivityDate(new Date(2026, 2, 3).getTime(), 'en', now)).toBe('Mar 3');
    expect(formatActivityDate(new Date(2024, 2, 3).getTime(), 'en', now)).toBe('Mar 3, 2024');
  });

  it.each([
    ['', false],
    ['a\nb\nc', false],
    ['a\nb\n\nc\nd', true],
    ['字'.repeat(70), false],
    ['字'.repeat(71), true],
    ['x'.repeat(141), true],
  ])('isLongText of %j', (text, long) => expect(isLongText(text)).toBe(long));
});
