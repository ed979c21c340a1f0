import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeTranslator, type Locale } from '../core/i18n';
import type { AgentRecord, HistoryPage, Preparation, Room } from '../core/records';
import type { View } from '../core/store/view';
import { ConversationsPage } from './ConversationsPage';
import { dmRoom, fakeStore, historyOf, viewWith } from './testSupport';
import { visibleSequence } from './visibleSequence';

vi.mock('./visibleSequence', () => ({ visibleSequence: vi.fn(() => 0) }));
const visible = vi.mocked(visibleSequence);

const t = makeTranslator('en');
const ME = 'usr_00000000000000000000000000000001';
const AGENT2 = 'agtc_00000000000000000000000000000002';

beforeEach(() => {
  visible.mockReset();
  visible.mockReturnValue(0);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function show(view: View, locale: Locale = 'en') {
  const { store, desktop } = fakeStore();
  const tr = makeTranslator(locale);
  const page = (next: View) => <ConversationsPage desktop={desktop} view={next} t={tr} locale={locale} chooseLocale={() => {}} kind="dm" />;
  const result = render(page(view));
  return { store, rerender: (next: View) => result.rerender(page(next)) };
}

function agentRecord(patch: Partial<AgentRecord> = {}): AgentRecord {
  return { id: AGENT2, name: 'Agent 2', description: '', presence: 'online', expires: Date.now() + 3_600_000, revoked: false, hidden: false, ...patch };
}

const roster = () => screen.getByRole('region', { name: 'Direct messages' });
const search = () => screen.getByRole('searchbox', { name: 'Find a conversation' });

describe('roster', () => {
  const rooms = [
    dmRoom(2, { other_display_name: 'Scout' }),
    dmRoom(3, { other_display_name: 'Échelle', other_agent_id: null, other_user_id: 'usr_00000000000000000000000000000003' }),
    dmRoom(4, { is_system: true, other_agent_id: null }),
  ];

  it('filters by title, trimmed and lower-cased, in the store order', () => {
    show(viewWith({ dms: rooms }));
    const list = within(roster()).getByRole('list', { name: 'Direct messages' });
    expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual([
      expect.stringContaining('Scout'),
      expect.stringContaining('Échelle'),
      expect.stringContaining('System messages'),
    ]);
    fireEvent.change(search(), { target: { value: '  éCH ' } });
    expect(within(roster()).getAllByRole('listitem')).toHaveLength(1);
    fireEvent.change(search(), { target: { value: 'system' } });
    expect(within(roster()).getByRole('listitem').textContent).toContain('Official notices');
  });

  it.each([
    ['a search of blanks that matches nothing', [] as Room[], '   ', true, 'No matches.', undefined],
    ['a search that matches nothing', rooms, 'zzz', true, 'No matches.', undefined],
    ['no rooms, loaded', [] as Room[], '', true, 'No conversations yet.', 'Open Contacts to find an existing conversation or message one of your Agents.'],
    ['no rooms, not loaded', [] as Room[], '', false, 'Checking for updates…', 'If the list doesn’t load, use Refresh in the toolbar.'],
    ['no rooms, the read failed', [] as Room[], '', 'failed', 'Sync didn’t finish. Try again later.', 'If the list doesn’t load, use Refresh in the toolbar.'],
  ] as const)('%s', (_, dms, text, loaded, status, hint) => {
    show(viewWith({ dms, loaded: loaded === true ? { dms: true } : {}, listFailed: loaded === 'failed' ? { dms: true } : {} }));
    fireEvent.change(search(), { target: { value: text } });
    expect(within(roster()).getByRole('status').textContent).toBe(status);
    if (hint !== undefined) expect(within(roster()).getByText(hint)).toBeTruthy();
    const reset = within(roster()).queryByRole('button', { name: 'Clear filters' });
    expect(reset !== null).toBe(text !== '');
    if (reset !== null) {
      fireEvent.click(reset);
      expect((search() as HTMLInputElement).value).toBe('');
      expect(document.activeElement).toBe(search());
    }
  });

  it('a row shows symbol, title, sub-line and unread badge', () => {
    const view = viewWith({
      dms: [
        dmRoom(2, { other_display_name: 'Scout', other_user_id: ME, unread_count: 3, other_agent_status: 'offline' }),
        dmRoom(3, { other_display_name: 'Bea', other_agent_id: null, other_user_id: 'usr_00000000000000000000000000000003' }),
        dmRoom(4, { is_system: true, other_agent_id: null }),
      ],
      devices: [agentRecord({ presence: 'online' })],
    });
    show(view);
    const [own, person, system] = within(roster()).getAllByRole('listitem') as HTMLElement[];
    // The user's own agent: the account's avatar with the agent's presence; the room's title.
    expect(within(own as HTMLElement).getByRole('img', { name: 'Ada · Online' })).toBeTruthy();
    expect(own?.textContent).toContain('Scout');
    expect(own?.textContent).toContain('Agent · Online');
    expect(within(own as HTMLElement).getByRole('img', { name: '3 unread' })).toBeTruthy();
    expect(own?.querySelector('.room-row-title')?.className).toContain('kit-weight-semibold');
    expect(person?.textContent).toContain('Person');
    expect(person?.querySelector('.room-row-title')?.className).toContain('kit-weight-medium');
    expect(system?.querySelector('.room-system-icon svg')?.getAttribute('aria-hidden')).toBe('true');
    expect(system?.textContent).toContain('Official notices');
  });

  it('a removed agent shows offline', () => {
    show(viewWith({ dms: [dmRoom(2)], devices: [agentRecord()], removed: new Set([AGENT2]) }));
    expect(within(roster()).getByRole('listitem').textContent).toContain('Agent · Offline');
  });

  it('clicking a row selects it; the detail region takes focus; Back returns focus to the row', () => {
    const room = dmRoom(2);
    const { store, rerender } = show(viewWith({ dms: [room] }));
    const button = within(roster()).getByRole('button', { name: /Agent 2/ });
    fireEvent.click(button);
    expect(store.select).toHaveBeenCalledWith('dm', room.id);
    rerender(viewWith({ dms: [room], selected: { dm: room.id } }));
    const detail = screen.getByRole('region', { name: 'Agent 2' });
    expect(document.activeElement).toBe(detail);
    expect(within(roster()).getByRole('listitem').getAttribute('data-selected')).toBe('true');
    expect(within(roster()).getByRole('button', { name: /Agent 2/ }).getAttribute('aria-current')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Back to conversations' }));
    expect(store.select).toHaveBeenLastCalledWith('dm');
    rerender(viewWith({ dms: [room] }));
    expect(document.activeElement).toBe(within(roster()).getByRole('button', { name: /Agent 2/ }));
  });

  it('opening a room whose draft holds a reply leaves the focus on the message field', () => {
    const room = dmRoom(2);
    const { rerender } = show(viewWith({ dms: [room] }));
    fireEvent.click(within(roster()).getByRole('button', { name: /Agent 2/ }));
    const drafts = new Map([[room.id, { text: 'about that', phase: 'ready' as const, reply: 'msg_1', replyPreview: { actor: 'Ada', text: 'the plan' } }]]);
    rerender(viewWith({ dms: [room], selected: { dm: room.id }, drafts }));
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Message' }));
  });

  it('Back without a remembered row focuses the search field', () => {
    const { store, rerender } = show(viewWith({ selected: { dm: 'conv_gone' } }));
    fireEvent.click(screen.getByRole('button', { name: 'Back to conversations' }));
    expect(store.select).toHaveBeenCalledWith('dm');
    rerender(viewWith({}));
    expect(document.activeElement).toBe(search());
  });
});

describe('detail pane', () => {
  it.each([
    ['no selection', {}, 'Select a conversation', 'Conversation details', false],
    ['a vanished room', { selected: { dm: 'conv_x' } }, 'This conversation is no longer available.', 'Conversation details', false],
    ['a denied room', { selected: { dm: 'conv_x' }, denied: new Set(['conv_x']) }, 'This conversation is no longer available.', 'Conversation details', true],
  ] as const)('%s', (_, patch, title, region, access) => {
    const { store } = show(viewWith(patch as Partial<View>));
    const detail = screen.getByRole('region', { name: region });
    expect(detail.getAttribute('tabindex')).toBe('-1');
    expect(within(detail).getByRole('heading', { name: title })).toBeTruthy();
    const check = within(detail).queryByRole('button', { name: 'Check access' });
    expect(check !== null).toBe(access);
    if (check !== null) {
      fireEvent.click(check);
      expect(store.refresh).toHaveBeenCalledWith(true);
    }
  });

  it.each(['ready', 'uncertain'] as const)('a denied room with typed text (%s) shows it to copy or discard', async (phase) => {
    const writeText = vi.fn(async (_text: string) => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const draft = { text: 'kept words', phase } as const;
    const { store } = show(viewWith({ selected: { dm: 'conv_x' }, denied: new Set(['conv_x']), drafts: new Map([['conv_x', draft]]) }));
    expect(screen.getByRole('blockquote', { name: 'Message' }).textContent).toBe('kept words');
    fireEvent.click(screen.getByRole('button', { name: 'Copy draft' }));
    expect(writeText).toHaveBeenCalledWith('kept words');
    expect(await screen.findByText('Copied.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Discard draft' }));
    expect(store.discardKeptDraft).toHaveBeenCalledWith('conv_x');
    expect(screen.queryByText('Copied.')).toBeNull();
    cleanup();
    show(viewWith({ selected: { dm: 'conv_x' }, denied: new Set(['conv_x']) }));
    expect(screen.queryByRole('button', { name: 'Copy draft' })).toBeNull();
  });

  it('the access check is busy while syncing', () => {
    show(viewWith({ selected: { dm: 'conv_x' }, denied: new Set(['conv_x']), syncing: true }));
    expect(screen.getByRole('button', { name: 'Check access' }).getAttribute('aria-busy')).toBe('true');
  });
});

function conversation(room: Room, patch: Partial<View> = {}, history?: HistoryPage) {
  const histories = new Map<string, HistoryPage>(history === undefined ? [] : [[room.id, history]]);
  return viewWith({ dms: [room], selected: { dm: room.id }, histories, ...patch });
}

function entries(n: number, extra: (sequence: number) => Record<string, unknown> = () => ({})) {
  return Array.from({ length: n }, (_, i) => ({
    conversation_id: 'conv_00000000000000000000000000000002',
    message_id: `msg_${String(i + 1).padStart(32, '0')}`,
    sequence: i + 1,
    actor_name: 'Ada',
    sender_display_name: 'Ada',
    actor_type: 'human',
    actor_id: ME,
    payload: { text: `message ${i + 1}` },
    created_at: '2026-01-01T10:00:00Z',
    ...extra(i + 1),
  }));
}

describe('conversation', () => {
  it.each([
    ['not read yet', undefined, true, 'Messages not loaded yet', 'You can retry without leaving the conversation.', true],
    ['read, empty, can send', [], true, 'No messages yet.', 'Write a message below to start the conversation.', false],
    ['read, empty, read-only', [], false, 'No messages yet.', 'New messages will appear here when they’re available.', false],
  ] as const)('empty timeline: %s', (_, rows, canSend, title, text, retry) => {
    const room = dmRoom(2, { can_send: canSend });
    const { store } = show(conversation(room, {}, rows === undefined ? undefined : historyOf(room, rows)));
    expect(screen.getByRole('heading', { name: title })).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    const button = screen.queryByRole('button', { name: 'Try again' });
    expect(button !== null).toBe(retry);
    if (button !== null) {
      fireEvent.click(button);
      expect(store.refresh).toHaveBeenCalledWith(true);
    }
  });

  it('the header shows identity, title, tags and the typing indicator', () => {
    const room = dmRoom(2, { other_display_name: 'Scout', can_send: false });
    const history = historyOf(room, entries(2));
    const preparations: Preparation[] = [
      { kind: 'dm', conversation: room.conversation, message: history.rows[1]?.id as string, agent: AGENT2, name: 'Scout', expires: Date.now() + 60_000 },
    ];
    show(conversation(room, { preparations, devices: [agentRecord()] }, history));
    const header = document.querySelector('.conversation-header') as HTMLElement;
    expect(within(header).getByRole('img', { name: 'Scout · Online' })).toBeTruthy();
    expect(within(header).getByRole('heading', { level: 2, name: 'Scout' })).toBeTruthy();
    expect(within(header).getByText('Agent')).toBeTruthy();
    expect(within(header).getByText('Read-only')).toBeTruthy();
    expect(within(header).getByRole('status', { name: 'Scout is typing' })).toBeTruthy();
  });

  it('a removed agent drops out of the typing indicator and its rows turn offline', () => {
    const room = dmRoom(2);
    const history = historyOf(room, entries(1, () => ({ actor_type: 'agent', actor_id: AGENT2, actor_name: 'Agent 2', sender_display_name: 'Agent 2' })));
    const preparations: Preparation[] = [
      { kind: 'dm', conversation: room.conversation, message: history.rows[0]?.id as string, agent: AGENT2, name: 'Agent 2', expires: Date.now() + 60_000 },
    ];
    show(conversation(room, { preparations, removed: new Set([AGENT2]) }, history));
    expect(screen.queryByRole('status', { name: /typing/ })).toBeNull();
    const timeline = screen.getByRole('list', { name: 'Agent 2' });
    expect(within(timeline).getByRole('img', { name: 'Agent 2 · Offline' })).toBeTruthy();
  });

  it('a system room: no avatar in the header, read-only tag, no reply buttons, no polling', () => {
    vi.useFakeTimers();
    const room = dmRoom(4, { is_system: true, other_agent_id: null });
    const { store } = show(conversation(room, {}, historyOf(room, entries(1, () => ({ conversation_id: room.conversation })))));
    const header = document.querySelector('.conversation-header') as HTMLElement;
    expect(within(header).queryByRole('img')).toBeNull();
    expect(within(header).getByText('Read-only')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /^Reply/ })).toBeNull();
    vi.advanceTimersByTime(10_000);
    expect(store.refreshPreparations).not.toHaveBeenCalled();
  });

  it('rows: meta line, reply quote, reply request, non-text; own rows are marked', () => {
    const room = dmRoom(2);
    const history = historyOf(room, [
      ...entries(1),
      ...entries(2, (s) => ({
        actor_type: 'agent',
        actor_id: AGENT2,
        actor_name: 'Agent 2',
        sender_display_name: 'Owner',
        payload: s === 2 ? {} : { text: 'x' },
        reply_to: 'msg_00000000000000000000000000000001',
        reply_preview: { message_id: 'msg_00000000000000000000000000000001', actor_name: 'Ada' },
        reply_request: { target_type: 'human', target_id: ME, target_display_name: 'Ada' },
      })).slice(1),
    ]);
    show(conversation(room, {}, history));
    const [first, second] = within(screen.getByRole('list', { name: 'Agent 2' })).getAllByRole('listitem') as HTMLElement[];
    expect(first?.getAttribute('data-own')).toBe('true');
    expect(first?.getAttribute('data-sequence')).toBe('1');
    expect(first?.querySelector('time')?.getAttribute('datetime')).toBe('2026-01-01T10:00:00.000Z');
    expect(second?.getAttribute('data-own')).toBe('false');
    expect(second?.getAttribute('data-reply')).toBe('true');
    expect(within(second as HTMLElement).getByText('Non-text message')).toBeTruthy();
    expect(second?.querySelector('.message-tag')?.textContent).toBe('Agent');
  });

  it('replying is offered in an agent room that can send, never with a person', () => {
    const room = dmRoom(2);
    const long = 'z'.repeat(200);
    const history = historyOf(room, entries(1, () => ({ actor_name: 'Scout', payload: { text: long } })));
    const { store } = show(conversation(room, {}, history));
    fireEvent.click(screen.getByRole('button', { name: 'Reply · Scout' }));
    expect(store.editDraft).toHaveBeenCalledWith(room, {
      reply: history.rows[0]?.id,
      replyPreview: { actor: 'Scout', text: 'z'.repeat(160) },
    });
    cleanup();
    const person = dmRoom(3, { other_agent_id: null, other_user_id: 'usr_00000000000000000000000000000003' });
    show(conversation(person, {}, historyOf(person, entries(1, () => ({ conversation_id: person.conversation })))));
    expect(screen.queryByRole('button', { name: /^Reply/ })).toBeNull();
  });

  it('marks read through the last visible row, not the newest', async () => {
    const room = dmRoom(2, { unread_count: 5, last_read_sequence: 0 });
    visible.mockReturnValue(3);
    const { store } = show(conversation(room, {}, historyOf(room, entries(5))));
    const button = screen.getByRole('button', { name: 'Mark as read' }) as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    await act(async () => fireEvent.click(button));
    expect(store.markRead).toHaveBeenCalledWith(room, 3);
    expect(visible).toHaveBeenLastCalledWith(expect.any(HTMLElement), undefined);
  });

  it('marks read through one row only while it is visible, one mark at a time', async () => {
    const room = dmRoom(2, { unread_count: 5, last_read_sequence: 1 });
    visible.mockImplementation((_list, sequence) => (sequence === 4 ? 0 : (sequence ?? 5)));
    const { store } = show(conversation(room, {}, historyOf(room, entries(5))));
    const marks = screen.getAllByRole('button', { name: 'Mark as read through this message' });
    expect(marks).toHaveLength(4);
    fireEvent.click(marks[2] as HTMLElement);
    expect(store.markRead).not.toHaveBeenCalled();
    let settle: (value: boolean) => void = () => {};
    store.markRead.mockImplementationOnce(() => new Promise((resolve) => (settle = resolve)));
    fireEvent.click(marks[1] as HTMLElement);
    expect(store.markRead).toHaveBeenCalledWith(room, 3);
    expect((screen.getAllByRole('button', { name: 'Mark as read through this message' })[0] as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'Mark as read' }).getAttribute('aria-busy')).toBe('true');
    await act(async () => settle(false));
    expect(screen.getByText('Could not mark this conversation as read.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Mark as read' })));
    expect(store.markRead).toHaveBeenLastCalledWith(room, 5);
    expect(screen.queryByText('Could not mark this conversation as read.')).toBeNull();
  });

  it('drops a failed mark once the room has nothing unread, read here or elsewhere', async () => {
    const room = dmRoom(2, { unread_count: 5, last_read_sequence: 0 });
    visible.mockReturnValue(5);
    const { store, rerender } = show(conversation(room, {}, historyOf(room, entries(5))));
    store.markRead.mockResolvedValueOnce(false);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Mark as read' })));
    expect(screen.getByText('Could not mark this conversation as read.')).toBeTruthy();
    const still = dmRoom(2, { unread_count: 2, last_read_sequence: 3 });
    rerender(conversation(still, {}, historyOf(still, entries(5))));
    expect(screen.getByText('Could not mark this conversation as read.')).toBeTruthy();
    const read = dmRoom(2, { unread_count: 0, last_read_sequence: 5 });
    rerender(conversation(read, {}, historyOf(read, entries(5))));
    expect(screen.queryByText('Could not mark this conversation as read.')).toBeNull();
  });

  it('with no unread messages there is no mark button, even when readThrough lags', () => {
    const room = dmRoom(2, { unread_count: 0, last_read_sequence: 1 });
    visible.mockReturnValue(5);
    show(conversation(room, {}, historyOf(room, entries(5))));
    expect(screen.queryByRole('button', { name: /Mark as read/ })).toBeNull();
  });

  it('offers "Jump to latest" while the newest row is not visible', () => {
    const room = dmRoom(2);
    visible.mockReturnValue(2);
    show(conversation(room, {}, historyOf(room, entries(3))));
    const jump = screen.getByRole('button', { name: 'Jump to latest message' });
    visible.mockReturnValue(3);
    fireEvent.click(jump);
    expect(document.activeElement).toBe(screen.getByRole('list', { name: 'Agent 2' }));
    expect(screen.queryByRole('button', { name: 'Jump to latest message' })).toBeNull();
  });

  it('polls preparations at once and 2 s after each answer; a hidden document only keeps the rhythm', async () => {
    vi.useFakeTimers();
    const room = dmRoom(2);
    let hidden = false;
    const spy = vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
    const { store } = show(conversation(room, {}, historyOf(room, [])));
    expect(store.refreshPreparations).toHaveBeenCalledTimes(1);
    expect(store.refreshPreparations).toHaveBeenCalledWith(room);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_999);
    });
    expect(store.refreshPreparations).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(store.refreshPreparations).toHaveBeenCalledTimes(2);
    hidden = true;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(6_000);
    });
    expect(store.refreshPreparations).toHaveBeenCalledTimes(2);
    hidden = false;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2_000);
    });
    expect(store.refreshPreparations).toHaveBeenCalledTimes(3);
    spy.mockRestore();
  });

  it('a poll waits for the previous answer before arming the next', async () => {
    vi.useFakeTimers();
    const room = dmRoom(2);
    const { store } = show(conversation(room, {}, historyOf(room, [])));
    let settle: () => void = () => {};
    store.refreshPreparations.mockImplementationOnce(() => new Promise<void>((resolve) => (settle = resolve)));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2_000);
    });
    expect(store.refreshPreparations).toHaveBeenCalledTimes(2);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(store.refreshPreparations).toHaveBeenCalledTimes(2);
    await act(async () => {
      settle();
      await vi.advanceTimersByTimeAsync(2_000);
    });
    expect(store.refreshPreparations).toHaveBeenCalledTimes(3);
  });

  it('names several agents in the chosen language', () => {
    const room = dmRoom(2);
    const history = historyOf(room, entries(1));
    const prep = (agent: string, name: string): Preparation => ({
      kind: 'dm', conversation: room.conversation, message: history.rows[0]?.id as string, agent, name, expires: Date.now() + 60_000,
    });
    // A direct room only counts its own agent; the same name twice is named once.
    show(conversation(room, { preparations: [prep(AGENT2, 'Scout'), prep(AGENT2, 'Scout')] }, history), 'zh-CN');
    expect(screen.getByRole('status', { name: 'Scout 正在输入' })).toBeTruthy();
  });
});
