import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeTranslator } from '../../core/i18n';
import type { HistoryPage, Message, Room } from '../../core/records';
import type { View } from '../../core/store/view';
import { entry, fakeStore, topic, workspaceView, type FakeStore } from './fixtures';
import { TopicDocument } from './TopicDocument';

// jsdom lays nothing out: the visible sequence is what the test says it is.
const layout = vi.hoisted(() => ({ visible: 0 }));
vi.mock('../visibleSequence', () => ({
  visibleSequence: (_list: unknown, sequence?: number) =>
    sequence === undefined ? layout.visible : sequence <= layout.visible ? sequence : 0,
}));
vi.mock('../composer', () => ({
  TopicComposer: () => <form aria-label="composer" />,
}));

const t = makeTranslator('en');

beforeEach(() => {
  layout.visible = 0;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function history(rows: Message[], patch: Partial<HistoryPage> = {}): HistoryPage {
  return { rows, revision: 0, ...patch };
}

function viewWith(room: Room, rows?: Message[], patch: Partial<View> = {}): View {
  const histories = new Map<string, HistoryPage>();
  if (rows !== undefined) histories.set(room.id, history(rows));
  return workspaceView({ topics: [room], selected: { topic: room.id }, histories, ...patch });
}

function show(room: Room, view: View, desktop: FakeStore = fakeStore()) {
  const onBack = vi.fn();
  const utils = render(<TopicDocument room={room} desktop={desktop} view={view} t={t} locale="en" onBack={onBack} />);
  const rerender = (nextRoom: Room, next: View) =>
    utils.rerender(<TopicDocument room={nextRoom} desktop={desktop} view={next} t={t} locale="en" onBack={onBack} />);
  return { desktop, onBack, rerender };
}

// Text a reader hears: decorative parts (avatar initials, icons) left out.
function spoken(element: Element): string {
  const copy = element.cloneNode(true) as Element;
  for (const hidden of Array.from(copy.querySelectorAll('[aria-hidden="true"]'))) hidden.remove();
  return copy.textContent ?? '';
}

function entryOf(sequence: number): HTMLElement {
  return document.querySelector(`[data-sequence="${sequence}"]`) as HTMLElement;
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
}

describe('the premise', () => {
  it('lists the known facts in order', () => {
    const room = topic('a', {
      name: 'Launch plan',
      ownerName: 'Mira',
      participantCount: 1234,
      messageCount: 200,
      githubLinked: true,
      topicState: 'paused',
      canSend: false,
    });
    show(room, viewWith(room, []));
    const facts = screen.getByRole('list', { name: 'Conversation details' });
    expect(within(facts).getAllByRole('listitem').map(spoken)).toEqual([
      'Started by Mira',
      'Public',
      'Discussion',
      'Paused',
      '1,234 participants',
      '200 entries',
      'GitHub linked',
    ]);
    expect(screen.getByRole('heading', { level: 1, name: 'Launch plan' })).toBeTruthy();
  });

  it.each([
    ['own, read-only, GitHub writes', { ownerId: 'usr_me', canSend: false, githubLinked: true, githubWrites: true }, ['Started by you', 'Open', 'Read-only', 'GitHub writes']],
    ['closed and read-only', { canSend: false, topicState: 'closed' }, ['Closed']],
  ] as const)('%s', (_name, patch, expected) => {
    const room = topic('a', patch as Partial<Room>);
    show(room, viewWith(room, [], { account: { id: 'usr_me', name: 'Me' } }));
    const texts = within(screen.getByRole('list', { name: 'Conversation details' }))
      .getAllByRole('listitem')
      .map(spoken);
    for (const text of expected) expect(texts).toContain(text);
    if ('topicState' in patch) expect(texts).not.toContain('Read-only');
  });

  it.each([
    ['four short lines', 'one\ntwo\nthree\nfour', true],
    ['71 ideographs', '字'.repeat(71), true],
    ['70 ideographs', '字'.repeat(70), false],
  ])('a brief of %s collapses: %s', (_name, description, long) => {
    const room = topic('a', { description });
    show(room, viewWith(room, []));
    const brief = document.querySelector('.topic-brief') as HTMLElement;
    const toggle = screen.queryByRole('button', { name: 'Show full brief' });
    expect(brief.dataset.collapsed !== undefined).toBe(long);
    expect(toggle !== null).toBe(long);
    if (toggle !== null) {
      fireEvent.click(toggle);
      expect(brief.dataset.collapsed).toBeUndefined();
      expect(screen.getByRole('button', { name: 'Collapse brief' }).getAttribute('aria-expanded')).toBe('true');
    }
  });
});

describe('the stream', () => {
  it('heads a window of the latest entries with its share of the total', () => {
    const rows = Array.from({ length: 50 }, (_, index) => entry(151 + index));
    const room = topic('a', { messageCount: 200 });
    show(room, viewWith(room, rows));
    expect(screen.getByText('Showing latest 50 of 200')).toBeTruthy();
    expect(within(screen.getByRole('list', { name: room.name })).getAllByRole('listitem')).toHaveLength(50);
  });

  it.each([
    ['the list counts one fewer than the stream shows', 5, 6, '6 entries', '6 entries'],
    ['the list and the stream agree', 6, 6, '6 entries', '6 entries'],
    ['the stream shows the latest part', 200, 50, '200 entries', 'Showing latest 50 of 200'],
  ])('the header and the stream count alike: %s', (_name, messageCount, shown, header, stream) => {
    const rows = Array.from({ length: shown }, (_, index) => entry(index + 1));
    const room = topic('a', { messageCount });
    show(room, viewWith(room, rows));
    const facts = within(screen.getByRole('list', { name: 'Conversation details' })).getAllByRole('listitem');
    expect(facts.map(spoken)).toContain(header);
    expect(screen.getAllByText(stream).length).toBeGreaterThan(0);
    // No other count of entries anywhere on the page.
    const counts = screen.queryAllByText(/^\d[\d,]* entries$/).map((node) => node.textContent?.trim());
    expect(new Set(counts)).toEqual(new Set([header]));
  });

  it.each([
    ['never read', 0, undefined],
    ['read up to 11', 11, 12],
    ['read before the window', 3, 10],
  ])('places the unread rule: %s', (_name, readThrough, before) => {
    const rows = [entry(10), entry(11), entry(12)];
    const room = topic('a', { readThrough, unread: 2 });
    show(room, viewWith(room, rows));
    const rule = screen.queryByRole('separator', { name: 'Unread messages' });
    if (before === undefined) {
      expect(rule).toBeNull();
    } else {
      expect((rule?.nextElementSibling as HTMLElement).dataset.sequence).toBe(String(before));
    }
  });

  it.each([
    ['not loaded', undefined, true, 'Messages not loaded yet · You can retry without leaving the conversation.'],
    ['empty, can send', [], true, 'Write a message below to start the conversation.'],
    ['empty, read-only', [], false, 'New messages will appear here when they’re available.'],
  ])('%s', (_name, rows, canSend, text) => {
    const room = topic('a', { canSend });
    const { desktop } = show(room, viewWith(room, rows as Message[] | undefined));
    expect(screen.getByText(text)).toBeTruthy();
    const retry = screen.queryByRole('button', { name: 'Try again' });
    expect(retry !== null).toBe(rows === undefined);
    if (retry !== null) {
      fireEvent.click(retry);
      expect(desktop.refresh).toHaveBeenCalledWith(true);
    }
  });

  it('renders authors, badges, quotes and requests', () => {
    const rows = [
      entry(1, { actorType: 'human', actor: 'usr_me', actorName: 'Me' }),
      entry(2, {
        actorType: 'agent',
        actor: 'agtc_gone',
        actorName: 'Scout',
        owner: 'Ana',
        replyTo: 'msg_1',
        replyActor: 'Me',
        replyPreview: { id: 'msg_1', actorName: 'Me', text: 'the **question** about $e_i$' },
      }),
      entry(3, {
        replyTo: 'msg_old',
        replyPreview: { id: 'msg_old', actorName: 'Bot', actorType: 'agent' },
        replyRequest: { type: 'agent', id: 'agtc_x', name: 'Scout', owner: 'Ana', presence: 'online' },
      }),
    ];
    const { text: _omit, ...noText } = entry(4);
    rows.push(noText as Message);
    const room = topic('a');
    show(room, viewWith(room, rows, { account: { id: 'usr_me', name: 'Me' }, removed: new Set(['agtc_gone']) }));
    expect(within(entryOf(1)).getByText('You')).toBeTruthy();
    expect(entryOf(1).dataset.own).toBe('true');
    const agent = entryOf(2);
    expect(agent.dataset.actor).toBe('agent');
    expect(agent.querySelector('.topic-presence-offline')?.textContent).toBe('Offline');
    expect(agent.querySelector('.topic-badge-agent')?.textContent).toBe('Agent · for Ana · Offline');
    expect(within(agent).getByRole('button', { name: /Replying to Me/ }).className).toContain('topic-quote-link');
    expect(agent.querySelector('.topic-quote-excerpt')?.textContent).toBe('the question about e_i');
    const third = entryOf(3);
    expect(third.querySelector('blockquote')?.textContent).toBe('Replying to Bot · Agent');
    expect(within(third).getByText('Reply requested from @Scout')).toBeTruthy();
    expect(within(entryOf(4)).getByText('Non-text message')).toBeTruthy();
    expect(within(entryOf(4)).queryByRole('button', { name: 'Copy message' })).toBeNull();
    expect(within(third).getByText('#3')).toBeTruthy();
  });

  it('replies to an entry through the draft', () => {
    const long = 'x'.repeat(200);
    const rows = [entry(1, { text: long, actorName: 'Ana' })];
    const room = topic('a');
    const { desktop } = show(room, viewWith(room, rows));
    fireEvent.click(screen.getByRole('button', { name: 'Reply · Ana' }));
    expect(desktop.editDraft).toHaveBeenCalledWith(room, {
      reply: 'msg_1',
      replyPreview: { actor: 'Ana', text: 'x'.repeat(160) },
    });
  });

  it('offers no reply while the draft is sending or the topic is read-only', () => {
    const room = topic('a');
    show(room, viewWith(room, [entry(1)], { drafts: new Map([['a', { text: 'hi', phase: 'sending' }]]) }));
    expect(screen.queryByRole('button', { name: /^Reply ·/ })).toBeNull();
  });

  it('jumps to a quoted entry and flashes it for 1.6 s', async () => {
    vi.useFakeTimers();
    const rows = [entry(1), entry(2, { replyTo: 'msg_1', replyActor: 'Person 1' })];
    const room = topic('a');
    show(room, viewWith(room, rows));
    fireEvent.click(screen.getByRole('button', { name: /Replying to Person 1/ }));
    expect(entryOf(1).dataset.highlighted).toBe('true');
    act(() => vi.advanceTimersByTime(1599));
    expect(entryOf(1).dataset.highlighted).toBe('true');
    act(() => vi.advanceTimersByTime(1));
    expect(entryOf(1).dataset.highlighted).toBeUndefined();
  });

  it('marks only the latest copy', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const room = topic('a');
    show(room, viewWith(room, [entry(1), entry(2)]));
    fireEvent.click(within(entryOf(1)).getByRole('button', { name: 'Copy message' }));
    await settle();
    expect(within(entryOf(1)).getByRole('button', { name: 'Copied' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.click(within(entryOf(2)).getByRole('button', { name: 'Copy message' }));
    await settle();
    expect(within(entryOf(1)).getByRole('button', { name: 'Copy message' })).toBeTruthy();
    expect(within(entryOf(2)).getByRole('button', { name: 'Copied' })).toBeTruthy();
    expect(writeText).toHaveBeenLastCalledWith('Message number 2');
    act(() => vi.advanceTimersByTime(1500));
    expect(within(entryOf(2)).getByRole('button', { name: 'Copy message' })).toBeTruthy();
  });

  it('shows agents preparing a reply under the entry they answer', () => {
    const rows = [entry(1)];
    const room = topic('a');
    const prep = (agent: string, name: string) => ({
      kind: 'topic' as const,
      conversation: room.conversation,
      message: 'msg_1',
      agent,
      name,
      expires: Date.now() + 60_000,
    });
    show(
      room,
      viewWith(room, rows, {
        preparations: [prep('agtc_1', 'Scout'), prep('agtc_2', 'Lark'), prep('agtc_3', 'Gone')],
        removed: new Set(['agtc_3']),
      }),
    );
    expect(screen.getByRole('status', { name: 'Scout and Lark is preparing a reply' })).toBeTruthy();
  });
});

describe('read marking', () => {
  const rows = [entry(1), entry(2), entry(3)];

  it('marks through the last visible entry and reports a failure', async () => {
    layout.visible = 2;
    const room = topic('a', { unread: 3, readThrough: 0 });
    const desktop = fakeStore(false);
    show(room, viewWith(room, rows), desktop);
    const button = screen.getByRole('button', { name: 'Mark as read' }) as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    fireEvent.click(button);
    await settle();
    expect(desktop.markRead).toHaveBeenCalledWith(room, 2);
    expect(screen.getByRole('status').textContent).toBe('Could not mark this conversation as read.');
    desktop.markRead.mockResolvedValue(true);
    fireEvent.click(within(entryOf(1)).getByRole('button', { name: 'Mark as read through this message' }));
    await settle();
    expect(desktop.markRead).toHaveBeenLastCalledWith(room, 1);
    expect(screen.queryByText('Could not mark this conversation as read.')).toBeNull();
  });

  it('shows a failed mark in the language chosen afterwards', async () => {
    layout.visible = 2;
    const room = topic('a', { unread: 3, readThrough: 0 });
    const desktop = fakeStore(false);
    const view = viewWith(room, rows);
    const { rerender } = render(<TopicDocument room={room} desktop={desktop} view={view} t={t} locale="en" onBack={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Mark as read' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Could not mark this conversation as read.');
    const zh = makeTranslator('zh-CN');
    rerender(<TopicDocument room={room} desktop={desktop} view={view} t={zh} locale="zh-CN" onBack={vi.fn()} />);
    expect(screen.getByRole('status').textContent).toBe('无法将此会话标记为已读。');
  });

  it('drops a failed mark once the room has nothing unread, read here or elsewhere', async () => {
    layout.visible = 2;
    const room = topic('a', { unread: 3, readThrough: 0 });
    const desktop = fakeStore(false);
    const { rerender } = render(<TopicDocument room={room} desktop={desktop} view={viewWith(room, rows)} t={t} locale="en" onBack={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Mark as read' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Could not mark this conversation as read.');
    const still = topic('a', { unread: 1, readThrough: 2 });
    rerender(<TopicDocument room={still} desktop={desktop} view={viewWith(still, rows)} t={t} locale="en" onBack={vi.fn()} />);
    expect(screen.getByText('Could not mark this conversation as read.')).toBeTruthy();
    const read = topic('a', { unread: 0, readThrough: 3 });
    rerender(<TopicDocument room={read} desktop={desktop} view={viewWith(read, rows)} t={t} locale="en" onBack={vi.fn()} />);
    expect(screen.queryByText('Could not mark this conversation as read.')).toBeNull();
  });

  it('allows no mark while nothing unread is visible', () => {
    layout.visible = 1;
    const room = topic('a', { unread: 2, readThrough: 1 });
    show(room, viewWith(room, rows));
    expect((screen.getByRole('button', { name: 'Mark as read' }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(entryOf(1)).queryByRole('button', { name: 'Mark as read through this message' })).toBeNull();
    expect(within(entryOf(2)).getByRole('button', { name: 'Mark as read through this message' })).toBeTruthy();
  });

  it('shows the unread pill with a cap and the exact count in its name', () => {
    const room = topic('a', { unread: 150, readThrough: 0 });
    show(room, viewWith(room, rows));
    const pill = screen.getByRole('button', { name: '150 unread · Jump to unread messages' });
    expect(pill.textContent).toBe('99+ unread');
  });

  it('sends one mark at a time', async () => {
    layout.visible = 3;
    const room = topic('a', { unread: 3 });
    const desktop = fakeStore();
    let finish: (value: boolean) => void = () => {};
    desktop.markRead.mockImplementation(() => new Promise<boolean>((resolve) => (finish = resolve)));
    show(room, viewWith(room, rows), desktop);
    fireEvent.click(screen.getByRole('button', { name: 'Mark as read' }));
    await settle();
    expect((screen.getByRole('button', { name: 'Mark as read' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(entryOf(2)).getByRole('button', { name: 'Mark as read through this message' }));
    expect(desktop.markRead).toHaveBeenCalledTimes(1);
    await act(async () => finish(true));
  });
});

describe('preparations polling', () => {
  it('polls an open topic every 2 s after each tick', async () => {
    vi.useFakeTimers();
    const room = topic('a');
    const { desktop } = show(room, viewWith(room, []));
    expect(desktop.refreshPreparations).toHaveBeenCalledTimes(1);
    await settle();
    act(() => vi.advanceTimersByTime(1999));
    expect(desktop.refreshPreparations).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(1));
    expect(desktop.refreshPreparations).toHaveBeenCalledTimes(2);
  });

  it('does not poll a topic that is not open', () => {
    const room = topic('a', { topicState: 'closed' });
    const { desktop } = show(room, viewWith(room, []));
    expect(desktop.refreshPreparations).not.toHaveBeenCalled();
  });
});

describe('an inbox request', () => {
  const rows = [entry(5), entry(6, { actorName: 'Ana', text: 'Can you review?' })];

  it('highlights the request once it is loaded, again for a new request', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((run) => frames.push(run));
    const room = topic('a');
    const source = { topic: 'a', id: 'msg_6', state: 'ready' as const };
    const { rerender } = show(room, viewWith(room, rows, { inboxSource: source }));
    act(() => frames.splice(0).forEach((run) => run(0)));
    expect(entryOf(6).dataset.highlighted).toBe('true');
    rerender(room, viewWith(room, rows, { inboxSource: source, syncing: true }));
    expect(frames).toHaveLength(0);
    rerender(room, viewWith(room, rows, { inboxSource: { ...source } }));
    expect(frames.length).toBeGreaterThan(0);
    expect(screen.queryByText('This request is earlier than the messages shown here.')).toBeNull();
  });

  it('explains a request older than the window and still lets the user reply', () => {
    const room = topic('a');
    const message = entry(2, { id: 'msg_2', actorName: 'Ana', text: 'Older question' });
    const { desktop } = show(room, viewWith(room, rows, { inboxSource: { topic: 'a', id: 'msg_2', state: 'ready', message } }));
    expect(screen.getByText('This request is earlier than the messages shown here.')).toBeTruthy();
    expect(document.querySelector('.topic-source-summary')?.textContent).toBe('Ana · Older question');
    fireEvent.click(screen.getByRole('button', { name: 'Reply to this request' }));
    expect(desktop.editDraft).toHaveBeenCalledWith(room, {
      reply: 'msg_2',
      replyPreview: { actor: 'Ana', text: 'Older question' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Back to Inbox' }));
    expect(desktop.navigate).toHaveBeenCalledWith('inbox');
  });

  it.each([
    ['retry', 'Couldn’t verify the original request.', ['Try again', 'Back to Inbox']],
    ['missing', 'The original request is no longer available.', ['Back to Inbox']],
    ['loading', 'Opening the original request…', []],
  ] as const)('in the state %s', (state, title, buttons) => {
    const room = topic('a');
    const source = { topic: 'a', id: 'msg_9', state };
    const { desktop } = show(room, viewWith(room, rows, { inboxSource: source }));
    const panel = screen.getByText(title).closest('section') as HTMLElement;
    expect(within(panel).queryAllByRole('button').map((button) => button.textContent)).toEqual(buttons);
    if (state === 'retry') {
      fireEvent.click(within(panel).getByRole('button', { name: 'Try again' }));
      expect(desktop.openInboxSource).toHaveBeenCalledWith(source);
    }
  });
});
