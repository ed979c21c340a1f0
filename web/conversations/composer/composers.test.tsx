import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeTranslator } from '../../core/i18n';
import type { Message, Room } from '../../core/records';
import { emptyDraft, type Draft, type DraftPatch, type PostingAccess } from '../../core/store/draft';
import { dmRoom, fakeStore, participant, row, topicRoom } from '../testSupport';
import { MessageComposer } from './MessageComposer';
import { TopicComposer } from './TopicComposer';

const t = makeTranslator('en');

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function applyPatch(draft: Draft, patch: DraftPatch): Draft {
  const next: Record<string, unknown> = { ...draft };
  if (patch.text !== undefined) next.text = patch.text;
  for (const key of ['reply', 'replyPreview', 'mention'] as const) {
    if (!(key in patch)) continue;
    if (patch[key] === undefined) delete next[key];
    else next[key] = patch[key];
  }
  return next as unknown as Draft;
}

type Kind = 'dm' | 'topic';

// Keeps the draft as the store would, so typing shows up.
function setup(kind: Kind, room: Room, initial: Draft = emptyDraft, timeline: readonly Message[] = []) {
  const { store, desktop } = fakeStore();
  const onSubmitted = vi.fn();
  function Harness() {
    const [draft, setDraft] = useState(initial);
    store.editDraft.mockImplementation((_room: Room, patch: DraftPatch) => setDraft((d) => applyPatch(d, patch)));
    const props = { room, desktop, t, locale: 'en' as const, draft, timeline };
    return kind === 'dm' ? <MessageComposer {...props} /> : <TopicComposer {...props} synced onSubmitted={onSubmitted} />;
  }
  const view = render(<Harness />);
  return { store, onSubmitted, view };
}

const field = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;

function type(text: string, caret = text.length) {
  const box = field();
  fireEvent.change(box, { target: { value: text, selectionStart: caret, selectionEnd: caret } });
}

describe.each(['dm', 'topic'] as const)('%s composer: phases', (kind) => {
  const room = () => (kind === 'dm' ? dmRoom(2) : topicRoom(1));
  const text = 'hello there';
  it.each([
    ['ready', undefined, true, []],
    ['sending', 'Sending…', true, []],
    ['blocked', 'Message not sent. Sending isn’t allowed here. Draft kept.', false, ['Check posting access', 'Copy draft', 'Discard draft']],
    ['uncertain', 'Send not confirmed. Check the conversation first. Draft kept.', false, ['Check for message', 'Copy draft']],
    ['checking', 'Checking for message…', false, ['Check for message', 'Copy draft']],
    ['checkFailed', 'Couldn’t check history. Draft kept.', false, ['Check for message', 'Copy draft']],
    ['checked', 'History updated. Compare the conversation with your draft.', false, ['Check for message', 'Copy draft', 'Clear delivered draft', 'Send again…']],
    ['confirm', 'History updated. Compare the conversation with your draft.', false, ['Copy draft', 'Send again…']],
  ] as const)('%s: status, input and recovery actions', (phase, status, input, actions) => {
    setup(kind, room(), { text, phase });
    const notes = screen.queryAllByRole('status').map((node) => node.textContent);
    if (status === undefined) expect(notes).toEqual([]);
    else expect(notes).toContain(status);
    expect(screen.queryByRole('textbox', { name: 'Message' }) !== null).toBe(input);
    const kept = document.querySelector('.kept-draft');
    expect(kept?.textContent ?? null).toBe(input ? null : text);
    const row = document.querySelector('.composer-recovery');
    const labels = row === null ? [] : within(row as HTMLElement).queryAllByRole('button').map((b) => b.textContent);
    expect(labels).toEqual(actions);
    expect(screen.queryByRole('dialog') !== null).toBe(phase === 'confirm');
  });
});

describe.each(['dm', 'topic'] as const)('%s composer: the runtime out of reach', (kind) => {
  it('says the local runtime cannot be reached, keeps the text and leaves it editable and sendable', () => {
    setup(kind, kind === 'dm' ? dmRoom(2) : topicRoom(1), { text: 'kept', phase: 'ready', error: 'localUnavailable' });
    const notes = screen.queryAllByRole('status').map((node) => node.textContent);
    expect(notes).toEqual(['Could not reach the local runtime. Try again.']);
    expect(field().value).toBe('kept');
    expect(field().readOnly || field().disabled).toBe(false);
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe.each(['dm', 'topic'] as const)('%s composer: characters that cannot be sent', (kind) => {
  it.each([
    ['a pasted NUL', 'ab\0c', 3, 'abc', 2],
    ['several NULs around the caret', '\0a\0\0b\0', 5, 'ab', 2],
    ['only NULs', '\0\0', 2, '', 0],
  ])('%s is left out and the caret stays', (_name, typed, caret, kept, at) => {
    setup(kind, kind === 'dm' ? dmRoom(2) : topicRoom(1));
    type(typed, caret);
    expect(field().value).toBe(kept);
    expect(field().selectionStart).toBe(at);
    const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    expect(send.disabled).toBe(kept === '');
  });
});

describe('recovery actions', () => {
  it.each(['dm', 'topic'] as const)('%s: check, copy, discard and re-send call the store', async (kind) => {
    const room = kind === 'dm' ? dmRoom(2) : topicRoom(1);
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    const { store, onSubmitted } = setup(kind, room, { text: 'kept', phase: 'checked' });
    fireEvent.click(screen.getByRole('button', { name: 'Check for message' }));
    expect(store.checkDraft).toHaveBeenCalledWith(room);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy draft' })));
    expect(writeText).toHaveBeenCalledWith('kept');
    expect(screen.getByText('Copied.')).toBeTruthy();
    const resend = screen.getByRole('button', { name: 'Send again…' });
    fireEvent.click(resend);
    expect(document.activeElement).toBe(resend);
    expect(store.confirmResend).toHaveBeenCalledWith(room, true);
    fireEvent.click(screen.getByRole('button', { name: 'Clear delivered draft' }));
    expect(store.discardDraft).toHaveBeenCalledWith(room);
    expect(screen.queryByText('Copied.')).toBeNull();
    expect(onSubmitted).not.toHaveBeenCalled();
  });

  it('a refused copy asks to copy by hand', async () => {
    vi.stubGlobal('navigator', {});
    setup('dm', dmRoom(2), { text: 'kept', phase: 'uncertain' });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy draft' })));
    expect(screen.getByText('Could not copy automatically. Select the text and copy it.')).toBeTruthy();
  });

  it.each(['dm', 'topic'] as const)('%s: the re-send dialog sends the same attempt again, or goes back', (kind) => {
    const room = kind === 'dm' ? dmRoom(2) : topicRoom(1);
    const { store, onSubmitted } = setup(kind, room, { text: 'kept', phase: 'confirm' });
    const dialog = screen.getByRole('dialog', { name: 'Send again…' });
    expect(dialog.getAttribute('aria-describedby')).not.toBeNull();
    expect(document.getElementById(dialog.getAttribute('aria-describedby') as string)?.textContent).toBe(
      'Sending again may deliver a duplicate.',
    );
    fireEvent.click(within(dialog).getByRole('button', { name: 'Send anyway' }));
    expect(store.send).toHaveBeenCalledWith(room, true);
    if (kind === 'topic') expect(onSubmitted).toHaveBeenCalledTimes(1);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel resend' }));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(store.confirmResend.mock.calls).toEqual([
      [room, false],
      [room, false],
    ]);
  });

  it('a blocked draft checks posting access and can be discarded', () => {
    const room = dmRoom(2);
    const { store } = setup('dm', room, { text: 'kept', phase: 'blocked' });
    fireEvent.click(screen.getByRole('button', { name: 'Check posting access' }));
    expect(store.checkDraft).toHaveBeenCalledWith(room);
    fireEvent.click(screen.getByRole('button', { name: 'Discard draft' }));
    expect(store.discardDraft).toHaveBeenCalledWith(room);
  });

  it('the check button is busy in the direct-message composer and disabled in the topic one while checking', () => {
    setup('dm', dmRoom(2), { text: 'kept', phase: 'checking' });
    expect(screen.getByRole('button', { name: 'Check for message' }).getAttribute('aria-busy')).toBe('true');
    cleanup();
    setup('topic', topicRoom(1), { text: 'kept', phase: 'checking' });
    const check = screen.getByRole('button', { name: 'Check for message' }) as HTMLButtonElement;
    expect(check.disabled).toBe(true);
    expect(check.getAttribute('aria-busy')).toBeNull();
  });
});

describe('direct-message composer', () => {
  it('types through editDraft and sends with the button or Command/Control+Return', () => {
    const room = dmRoom(2);
    const { store } = setup('dm', room);
    const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    type('hi');
    expect(store.editDraft).toHaveBeenLastCalledWith(room, { text: 'hi', mention: undefined });
    expect(send.disabled).toBe(false);
    expect(field().getAttribute('aria-describedby')).not.toBeNull();
    expect(screen.getByText('Ctrl+Enter to send')).toBeTruthy();
    fireEvent.keyDown(field(), { key: 'Enter', ctrlKey: true });
    fireEvent.keyDown(field(), { key: 'Enter', metaKey: true });
    fireEvent.click(send);
    expect(store.send).toHaveBeenCalledTimes(3);
    fireEvent.keyDown(field(), { key: 'Enter' });
    fireEvent.keyDown(field(), { key: 'Enter', ctrlKey: true, isComposing: true });
    expect(store.send).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['exactly 10,000 code points, some outside the basic plane', '😀'.repeat(10) + 'a'.repeat(9_990), true],
    ['10,001 code points', 'a'.repeat(10_001), false],
    ['blank text', '   ', false],
  ])('%s: sendable %s', (_, text, sendable) => {
    const { store } = setup('dm', dmRoom(2), { text, phase: 'ready' });
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(!sendable);
    fireEvent.keyDown(field(), { key: 'Enter', ctrlKey: true });
    expect(store.send).toHaveBeenCalledTimes(sendable ? 1 : 0);
    const limit = screen.queryByText('Keep the message to 10,000 characters or fewer.');
    expect(limit !== null).toBe(text.length > 10_000 && !sendable);
  });

  it('shows the reply context, cancels it and takes focus for a reply', () => {
    const room = dmRoom(2);
    const rows = [row(room, 4, { actor_name: 'Scout', actor_type: 'agent', actor_id: room.agent })];
    const { store } = setup('dm', room, { text: '', phase: 'ready', reply: rows[0]?.id as string }, rows);
    expect(screen.getByText('Replying to Scout')).toBeTruthy();
    expect(document.activeElement).toBe(field());
    fireEvent.click(screen.getByRole('button', { name: 'Cancel reply' }));
    expect(store.editDraft).toHaveBeenCalledWith(room, { reply: undefined });
  });

  it('falls back to the stored preview for a reply outside the loaded rows', () => {
    setup('dm', dmRoom(2), { text: '', phase: 'ready', reply: 'msg_x', replyPreview: { actor: 'Echo', text: 'x' } });
    expect(screen.getByText('Replying to Echo')).toBeTruthy();
  });

  it('while sending: the field is disabled and the button busy', () => {
    setup('dm', dmRoom(2), { text: 'hi', phase: 'sending' });
    expect(field().disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'Send' }).getAttribute('aria-busy')).toBe('true');
  });

  it('a read-only conversation with no text shows only the read-only line', () => {
    setup('dm', dmRoom(2, { can_send: false }));
    expect(screen.getByRole('status').textContent).toBe('This conversation is read-only.');
    expect(screen.queryAllByRole('button')).toEqual([]);
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('a read-only conversation with kept text offers copying only', () => {
    setup('dm', dmRoom(2, { can_send: false }), { text: 'left over', phase: 'ready' });
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Copy draft']);
    expect(screen.getByRole('blockquote', { name: 'Message' }).textContent).toBe('left over');
  });

  it('a system room shows the system help and no read-only line', () => {
    setup('dm', dmRoom(2, { is_system: true, other_agent_id: null }));
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByText('Official TOLVI messages appear here. Replies aren’t accepted.')).toBeTruthy();
  });

  it('shows the draft error in the phase ready', () => {
    setup('dm', dmRoom(2), { text: 'x', phase: 'ready', error: 'replyInvalid' });
    expect(screen.getByRole('status').textContent).toBe(
      'Reply target is unavailable. Cancel the reply to send without it.',
    );
  });
});

describe('topic composer: mentions', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  const scout = participant({ type: 'agent', id: 'agtc_00000000000000000000000000000009', name: 'Scout', owner_display_name: 'Ada', online_status: 'online' });
  const bob = participant({ type: 'human', id: 'usr_00000000000000000000000000000007', name: 'Bob' });

  async function advance(ms: number) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  }

  it('looks up 160 ms after "@" following a space, shows the menu and chooses with Return', async () => {
    const room = topicRoom(1);
    const { store, onSubmitted } = setup('topic', room);
    store.findMentions.mockResolvedValue([scout, bob]);
    type('hi @');
    await advance(159);
    expect(store.findMentions).not.toHaveBeenCalled();
    expect(screen.getByText('Finding mentions… · Esc to dismiss')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(field(), { key: 'Enter', ctrlKey: true });
    expect(store.send).not.toHaveBeenCalled();
    await advance(1);
    expect(store.findMentions).toHaveBeenCalledWith(room, '');
    const menu = screen.getByRole('list', { name: 'Mention a participant' });
    const items = within(menu).getAllByRole('listitem');
    expect(items.map((item) => item.hasAttribute('data-selected'))).toEqual([true, false]);
    expect(items[0]?.textContent).toContain('Agent · Owner: Ada · Online');
    expect(items[1]?.textContent).toContain('Person');
    expect(screen.getByText('Enter to select · Esc to dismiss')).toBeTruthy();
    fireEvent.keyDown(field(), { key: 'ArrowDown' });
    fireEvent.keyDown(field(), { key: 'ArrowDown' });
    fireEvent.keyDown(field(), { key: 'ArrowUp' });
    expect(within(menu).getAllByRole('button')[1]?.getAttribute('aria-current')).toBe('true');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(store.editDraft).toHaveBeenLastCalledWith(room, { text: 'hi @Bob ', mention: bob });
    expect(screen.queryByRole('list')).toBeNull();
    expect(screen.getByText('Bob')).toBeTruthy();
    expect(onSubmitted).not.toHaveBeenCalled();
  });

  it('no lookup for "@" right after a letter or a 49-character query', async () => {
    const { store } = setup('topic', topicRoom(1));
    type('mail@');
    await advance(500);
    type(`@${'x'.repeat(49)}`);
    await advance(500);
    expect(store.findMentions).not.toHaveBeenCalled();
    expect(screen.getByText('Ctrl+Enter to send')).toBeTruthy();
  });

  it('Escape dismisses the lookup and sending works at once; a new key asks again', async () => {
    const room = topicRoom(1);
    const { store, onSubmitted } = setup('topic', room);
    store.findMentions.mockResolvedValue([scout]);
    type('@Sc');
    fireEvent.keyDown(field(), { key: 'Escape' });
    await advance(500);
    expect(store.findMentions).not.toHaveBeenCalled();
    fireEvent.keyDown(field(), { key: 'Enter', metaKey: true });
    expect(onSubmitted).toHaveBeenCalledTimes(1);
    expect(store.send).toHaveBeenCalledWith(room);
    type('@Sco');
    await advance(160);
    expect(store.findMentions).toHaveBeenCalledWith(room, 'Sco');
  });

  it('an empty answer closes the lookup for that key only', async () => {
    const { store } = setup('topic', topicRoom(1));
    type('@zz');
    await advance(160);
    expect(screen.queryByRole('list')).toBeNull();
    expect(screen.getByText('Ctrl+Enter to send')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false);
    type('@zzz');
    expect(screen.getByText('Finding mentions… · Esc to dismiss')).toBeTruthy();
    await advance(160);
    expect(store.findMentions).toHaveBeenCalledTimes(2);
  });

  it('an answer for an older key is dropped', async () => {
    const { store } = setup('topic', topicRoom(1));
    let answer: (value: unknown[]) => void = () => {};
    store.findMentions.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    type('@S');
    await advance(160);
    type('@Sx');
    await act(async () => answer([scout]));
    expect(screen.queryByRole('list')).toBeNull();
  });

  it('Shift+Return in an open menu is a new line, not a choice; composition leaves keys alone', async () => {
    const { store } = setup('topic', topicRoom(1));
    store.findMentions.mockResolvedValue([scout]);
    type('@S');
    await advance(160);
    const editsBefore = store.editDraft.mock.calls.length;
    expect(fireEvent.keyDown(field(), { key: 'Enter', shiftKey: true })).toBe(true);
    expect(fireEvent.keyDown(field(), { key: 'Enter', isComposing: true })).toBe(true);
    expect(fireEvent.keyDown(field(), { key: 'Enter', keyCode: 229 })).toBe(true);
    expect(store.editDraft.mock.calls.length).toBe(editsBefore);
    expect(screen.getByRole('list')).toBeTruthy();
  });

  it('removing a character of the inserted mention drops it; untag removes it', () => {
    const room = topicRoom(1);
    const { store } = setup('topic', room, { text: 'hi @Scout ', phase: 'ready', mention: scout });
    expect(screen.getByText('Scout')).toBeTruthy();
    type('hi @Scout more');
    expect(store.editDraft).toHaveBeenLastCalledWith(room, { text: 'hi @Scout more', mention: scout });
    type('hi @Scot more');
    expect(store.editDraft).toHaveBeenLastCalledWith(room, { text: 'hi @Scot more', mention: undefined });
    cleanup();
    const again = setup('topic', room, { text: 'hi @Scout ', phase: 'ready', mention: scout });
    fireEvent.click(screen.getByRole('button', { name: 'Remove reply request' }));
    expect(again.store.editDraft).toHaveBeenCalledWith(room, { mention: undefined });
  });
});

describe.each(['dm', 'topic'] as const)('%s composer: numbers', (kind) => {
  it('groups the limit as the chosen language does, also where the web view’s own format does not', () => {
    // As under the C locale: the engine's default format writes 10000.
    const Native = Intl.NumberFormat;
    vi.spyOn(Intl, 'NumberFormat').mockImplementation(function (locales?: string | string[], options?: Intl.NumberFormatOptions) {
      return locales === undefined ? new Native('en-US', { ...options, useGrouping: false }) : new Native(locales, options);
    } as unknown as typeof Intl.NumberFormat);
    setup(kind, kind === 'dm' ? dmRoom(2) : topicRoom(1), { text: 'a'.repeat(10_001), phase: 'ready' });
    expect(screen.getByText('Keep the message to 10,000 characters or fewer.')).toBeTruthy();
  });
});

describe('topic composer', () => {
  it.each([
    ['8,500 code points', 'a'.repeat(8_500), 'Ctrl+Enter to send', false],
    ['8,501 code points', 'a'.repeat(8_501), '8,501 / 10,000', false],
    ['8,501 code points in more UTF-16 units', '😀'.repeat(8_501), '8,501 / 10,000', false],
    ['10,001 code points', 'a'.repeat(10_001), 'Keep the message to 10,000 characters or fewer.', true],
  ])('%s: hint', (_, text, hint, invalid) => {
    setup('topic', topicRoom(1), { text, phase: 'ready' });
    const shown = screen.getByText(hint);
    expect(shown.className.includes('kit-tone-error')).toBe(invalid);
    expect(document.querySelector('.topic-composer-box')?.hasAttribute('data-invalid')).toBe(invalid);
    expect(field().getAttribute('aria-invalid') === 'true').toBe(invalid);
    expect(field().getAttribute('aria-describedby')).toBe(shown.id);
  });

  it('reads "Sending…" while sending', () => {
    setup('topic', topicRoom(1), { text: 'x', phase: 'sending' });
    expect((screen.getByRole('button', { name: 'Sending…' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('the reply chip shows the first 80 units of the replied text', () => {
    const room = topicRoom(1);
    const rows = [row(room, 3, { actor_name: 'Scout', payload: { text: 'y'.repeat(120) } })];
    const { store } = setup('topic', room, { text: '', phase: 'ready', reply: rows[0]?.id as string }, rows);
    const chip = document.querySelector('.topic-reply-chip') as HTMLElement;
    expect(chip.textContent).toBe(`Replying to Scout · ${'y'.repeat(80)}`);
    fireEvent.click(within(chip).getByRole('button', { name: 'Cancel reply' }));
    expect(store.editDraft).toHaveBeenCalledWith(room, { reply: undefined });
  });

  it('the reply chip shows the replied text without its Markdown marks', () => {
    const room = topicRoom(1);
    const rows = [row(room, 3, { actor_name: 'Scout', payload: { text: '**RMSE** is $$\\mathrm{2.4}$$' } })];
    setup('topic', room, { text: '', phase: 'ready', reply: rows[0]?.id as string }, rows);
    expect(document.querySelector('.topic-reply-chip')?.textContent).toBe('Replying to Scout · RMSE is \\mathrm{2.4}');
  });

  it.each([
    ['confirmed', 'Checked just now: this topic is still read-only.'],
    ['failed', 'Could not verify posting access. This topic stays read-only. Check your connection and try again.'],
    ['unreachable', 'Could not reach the local runtime. Try again.'],
  ] as const)('posting check answering %s', async (answer, text) => {
    const room = topicRoom(1, { state: 'closed' });
    const { store } = setup('topic', room);
    expect(screen.getByRole('status').textContent).toBe('Read-only topic. Only participants can post while a topic is open.');
    let settle: (value: PostingAccess) => void = () => {};
    store.checkTopicPosting.mockImplementationOnce(() => new Promise((resolve) => (settle = resolve)));
    fireEvent.click(screen.getByRole('button', { name: 'Check posting access' }));
    expect(store.checkTopicPosting).toHaveBeenCalledWith(room);
    expect((screen.getByRole('button', { name: 'Checking posting access…' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => settle(answer));
    expect(screen.getByRole('status').textContent).toBe(text);
    expect(screen.getByRole('button', { name: 'Check posting access' })).toBeTruthy();
  });

  // The room and the sync state as the store holds them, changed by the test while a check runs.
  function liveRoom(initial: Room) {
    const { store, desktop } = fakeStore();
    let setRoom: (room: Room) => void = () => {};
    let setSynced: (synced: boolean) => void = () => {};
    function Harness() {
      const [room, update] = useState(initial);
      const [synced, updateSynced] = useState(true);
      setRoom = update;
      setSynced = updateSynced;
      return (
        <TopicComposer
          room={room}
          desktop={desktop}
          t={t}
          locale="en"
          draft={emptyDraft}
          timeline={[]}
          synced={synced}
          onSubmitted={vi.fn()}
        />
      );
    }
    render(<Harness />);
    return {
      store,
      setRoom: (room: Room) => act(() => setRoom(room)),
      setSynced: (synced: boolean) => act(() => setSynced(synced)),
    };
  }

  it.each([
    ['could not reach the runtime', 'unreachable', 'Could not reach the local runtime. Try again.', false],
    ['could not verify access', 'failed', 'Could not verify posting access. This topic stays read-only. Check your connection and try again.', false],
    ['found the topic still read-only', 'confirmed', 'Checked just now: this topic is still read-only.', true],
  ] as const)('a posting check that %s while out of sync is dropped unless confirmed at the next sync that succeeds', async (_name, answer, text, kept) => {
    const { store, setSynced } = liveRoom(topicRoom(1, { state: 'closed' }));
    store.checkTopicPosting.mockResolvedValueOnce(answer);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Check posting access' })));
    setSynced(false);
    expect(screen.getByRole('status').textContent).toBe(text);
    setSynced(true);
    const readOnly = 'Read-only topic. Only participants can post while a topic is open.';
    expect(screen.getByRole('status').textContent).toBe(kept ? text : readOnly);
  });

  it.each([
    ['opens and closes again', (closed: Room) => [{ ...closed, canSend: true }, closed]],
    ['is another topic', (closed: Room) => [topicRoom(2, { state: 'closed' })]],
  ])('drops a posting check answer that arrives after the topic %s', async (_name, changes) => {
    const closed = topicRoom(1, { state: 'closed' });
    const { store, setRoom } = liveRoom(closed);
    let settle: (value: PostingAccess) => void = () => {};
    store.checkTopicPosting.mockImplementationOnce(() => new Promise((resolve) => (settle = resolve)));
    fireEvent.click(screen.getByRole('button', { name: 'Check posting access' }));
    for (const room of changes(closed)) setRoom(room);
    await act(async () => settle('confirmed'));
    expect(screen.getByRole('status').textContent).toBe('Read-only topic. Only participants can post while a topic is open.');
    expect((screen.getByRole('button', { name: 'Check posting access' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('reads a posting check that throws as a failed check', async () => {
    const { store } = setup('topic', topicRoom(1, { state: 'closed' }));
    store.checkTopicPosting.mockRejectedValueOnce(new Error('bridge gone'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Check posting access' })));
    expect(screen.getByRole('status').textContent).toMatch(/^Could not verify posting access/);
  });
});
