import { describe, expect, it } from 'vitest';
import type { DesktopRequest } from '../ipc';
import { DesktopStore } from './DesktopStore';
import {
  answerWorkspace,
  FakeDesktop,
  FIXED_CLOCK,
  flush,
  ids,
  memoryStorage,
  messageEntry,
  topicEntry,
  world,
} from './fakeDesktop';

async function signedIn() {
  const fake = new FakeDesktop();
  const state = answerWorkspace(fake, world());
  const store = new DesktopStore(fake.call, memoryStorage(), FIXED_CLOCK);
  await store.refresh();
  await flush();
  return { fake, state, store };
}

// Answers a post with the message the runtime would store for it.
function echo(sequence: number) {
  return (request: DesktopRequest) => {
    const conversation = request.op === 'send' ? String(request.id) : ids.conv(101);
    return messageEntry(conversation, sequence, {
      payload: { text: request.text },
      ...(request.reply_to !== undefined && { reply_to: request.reply_to, is_quote: true }),
    });
  };
}

describe('sending a direct message', () => {
  it('posts the trimmed text with a fresh key, then adds the message and drops the draft', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: '  hello there  ' });
    fake.answer('send', echo(7));
    await store.send(room);
    const [request] = fake.sent('send');
    expect(request).toMatchObject({ op: 'send', kind: 'dm', id: room.id, text: 'hello there', revision: 'rev-1' });
    expect(request?.key).toMatch(/^[0-9a-f]{32}$/);
    expect(request).not.toHaveProperty('recipient');
    expect(store.get().drafts.has(room.id)).toBe(false);
    expect(store.get().histories.get(room.id)?.rows.map((row) => row.sequence)).toEqual([7]);
  });

  it('a lost answer leaves the draft uncertain; checking and confirming resends the same request and key', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'once only' });
    fake.fail('send', { status: 503, code: 'request_unconfirmed' });
    await store.send(room);
    const draft = store.get().drafts.get(room.id);
    expect(draft).toMatchObject({ phase: 'uncertain', text: 'once only' });
    expect(draft?.attempt?.key).toMatch(/^[0-9a-f]{32}$/);
    // An uncertain draft cannot be sent again as a new attempt.
    await store.send(room);
    expect(fake.sent('send')).toHaveLength(1);

    await store.checkDraft(room);
    expect(fake.sent('history').at(-1)?.snapshot).toBe(false);
    expect(store.get().drafts.get(room.id)?.phase).toBe('checked');
    store.confirmResend(room, true);
    expect(store.get().drafts.get(room.id)?.phase).toBe('confirm');
    fake.answer('send', echo(8));
    await store.send(room, true);
    const [first, second] = fake.sent('send');
    expect(second).toEqual(first);
    expect(store.get().drafts.has(room.id)).toBe(false);
  });

  it('a confirmed resend that fails stays uncertain with the same attempt', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'again' });
    fake.fail('send', { status: 503, code: 'request_unconfirmed' });
    await store.send(room);
    const attempt = store.get().drafts.get(room.id)?.attempt;
    await store.checkDraft(room);
    store.confirmResend(room, true);
    fake.fail('send', { status: 404, code: 'conversation_gone' });
    await store.send(room, true);
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'uncertain', attempt, error: 'sendingBlocked' });
  });

  it('a mapped failure keeps the draft editable and the next send uses a new key', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'try', reply: ids.msg(3) });
    fake.fail('send', { status: 400, code: 'invalid_reply_to' });
    await store.send(room);
    const draft = store.get().drafts.get(room.id);
    expect(draft).toMatchObject({ phase: 'ready', error: 'replyInvalid' });
    expect(draft?.attempt).toBeUndefined();
    expect(fake.sent('send')[0]).toMatchObject({ reply_to: ids.msg(3) });
    store.editDraft(room, { reply: '' });
    expect(store.get().drafts.get(room.id)?.error).toBeUndefined();
    fake.answer('send', echo(4));
    await store.send(room);
    const [first, second] = fake.sent('send');
    expect(second?.key).not.toBe(first?.key);
    expect(second).not.toHaveProperty('reply_to');
  });

  it.each([
    ['its text differs', { payload: { text: 'changed' } }],
    ['another person posted it', { actor_id: ids.user(5) }],
    ['an agent posted it', { actor_type: 'agent', actor_id: ids.agent(2) }],
    ['another conversation holds it', { conversation_id: ids.conv(77) }],
  ])('a reply that does not prove the post is the user own leaves the draft uncertain: %s', async (_name, change) => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'mine' });
    fake.answer('send', messageEntry(room.conversation, 3, { payload: { text: 'mine' }, ...change }));
    await store.send(room);
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'uncertain', text: 'mine' });
    expect(store.get().drafts.get(room.id)?.attempt).toBeDefined();
  });

  it.each([
    ['white space only', ' \n\t '],
    ['10,001 code points', '😀'.repeat(10_001)],
    ['a NUL character', 'a\u0000b'],
  ])('sends nothing for %s', async (_name, text) => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text });
    await store.send(room);
    expect(fake.sent('send')).toHaveLength(0);
    expect(store.get().drafts.get(room.id)?.phase).toBe('ready');
  });

  it('a person without an agent is addressed as recipient', async () => {
    const fake = new FakeDesktop();
    const state = answerWorkspace(fake, world());
    state.dms = [{ id: ids.conv(3), other_display_name: 'Bo', other_user_id: ids.user(3), can_send: true }];
    const store = new DesktopStore(fake.call, memoryStorage());
    await store.refresh();
    await flush();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'hi', reply: ids.msg(1) });
    fake.answer('send', echo(2));
    await store.send(room);
    expect(fake.sent('send')[0]).toMatchObject({ recipient: ids.user(3) });
    expect(fake.sent('send')[0]).not.toHaveProperty('reply_to');
  });

  it('a denial while sending removes the room', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'hi' });
    fake.fail('send', { status: 403, code: 'forbidden' });
    await store.send(room);
    expect(store.get().dms).toEqual([]);
    expect(store.get().denied.has(room.id)).toBe(true);
  });

  it('keeps at most 50 rows, the newest last', async () => {
    const { fake, state, store } = await signedIn();
    const room = store.get().dms[0]!;
    state.history[room.id] = {
      conversation_id: room.conversation,
      items: Array.from({ length: 50 }, (_, i) => messageEntry(room.conversation, i + 1)),
    };
    store.select('dm', room.id);
    await flush();
    store.editDraft(room, { text: 'new' });
    fake.answer('send', echo(51));
    await store.send(room);
    const rows = store.get().histories.get(room.id)?.rows ?? [];
    expect(rows).toHaveLength(50);
    expect(rows[0]?.sequence).toBe(2);
    expect(rows.at(-1)?.sequence).toBe(51);
  });

  it('a result that arrives after the session ended is dropped', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'late' });
    const sending = store.send(room);
    await flush();
    const call = fake.next('send');
    fake.answer('logout', null);
    await store.logout();
    call.resolve(echo(9)(call.request));
    await sending;
    expect(store.get().drafts.size).toBe(0);
    expect(store.get().histories.size).toBe(0);
  });
});

describe('publishing in a topic', () => {
  it('checks posting live, then publishes for the audience the draft was written for', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().topics[0]!;
    store.editDraft(room, { text: 'post' });
    expect(store.get().drafts.get(room.id)?.visibility).toBe('public');
    const before = fake.sent('topics').length;
    fake.answer('publish_topic', echo(12));
    await store.send(room);
    expect(fake.sent('topics')[before]?.snapshot).toBe(false);
    const [request] = fake.sent('publish_topic');
    expect(request).toMatchObject({ op: 'publish_topic', id: room.id, text: 'post', visibility: 'public' });
    expect(Object.keys(request!).sort()).toEqual(['id', 'key', 'op', 'revision', 'text', 'visibility']);
    expect(store.get().drafts.has(room.id)).toBe(false);
  });

  it.each([
    ['the runtime out of reach says so', { status: 503, code: 'daemon_unavailable' }, 'localUnavailable'],
    ['a check answered wrongly says the access is unverified', { status: 502, code: 'invalid_response' }, 'postingCheckFailed'],
  ])('a failed posting check leaves the draft ready with no attempt: %s', async (_name, failure, error) => {
    const { fake, store } = await signedIn();
    const room = store.get().topics[0]!;
    store.editDraft(room, { text: 'post' });
    fake.fail('topics', failure);
    await store.send(room);
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'ready', text: 'post', error });
    expect(store.get().drafts.get(room.id)?.attempt).toBeUndefined();
    expect(fake.sent('publish_topic')).toHaveLength(0);
  });

  it('a changed audience stops the post and shows topicScopeChanged', async () => {
    const { fake, state, store } = await signedIn();
    const room = store.get().topics[0]!;
    store.editDraft(room, { text: 'post' });
    state.topics = [topicEntry(1, { visibility: 'private' })];
    await store.send(room);
    expect(store.get().drafts.get(room.id)).toMatchObject({
      phase: 'ready',
      error: 'topicScopeChanged',
      visibility: 'private',
    });
    expect(fake.sent('publish_topic')).toHaveLength(0);
  });

  it('a topic that no longer allows posting blocks the draft; a check may release it', async () => {
    const { fake, state, store } = await signedIn();
    const room = store.get().topics[0]!;
    store.editDraft(room, { text: 'post' });
    state.topics = [topicEntry(1, { can_send: false })];
    await store.send(room);
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'blocked', error: 'sendingBlocked' });
    state.topics = [topicEntry(1)];
    await store.checkDraft(room);
    expect(store.get().drafts.get(room.id)?.phase).toBe('ready');
    expect(fake.sent('publish_topic')).toHaveLength(0);
  });

  it('a draft whose room changes during the posting check returns to ready: nothing was sent', async () => {
    const { fake, state, store } = await signedIn();
    const room = store.get().topics[0]!;
    store.editDraft(room, { text: 'post' });
    state.topics = [topicEntry(1, { message_deletion_revision: 3 })];
    await store.send(room);
    expect(fake.sent('publish_topic')).toHaveLength(0);
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'ready', text: 'post' });
    fake.answer('publish_topic', echo(4));
    await store.send(store.get().topics[0]!);
    expect(fake.sent('publish_topic')).toHaveLength(1);
  });

  it('a reply reads the thread and carries reply_to, root_id and the mention', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().topics[0]!;
    const conversation = room.conversation;
    const target = ids.msg(3);
    fake.answer('topic_discussion', {
      topic: topicEntry(1),
      head_sequence: 5,
      root: messageEntry(conversation, 1),
      items: [messageEntry(conversation, 3)],
    });
    const mention = { type: 'agent' as const, id: ids.agent(2), name: 'Agent 2', owner: 'Ada', presence: 'online' as const };
    store.editDraft(room, { text: 'see this', reply: target, replyPreview: { actor: 'Ada', text: 'm3' }, mention });
    fake.answer('publish_topic', echo(6));
    await store.send(room);
    expect(fake.sent('topic_discussion')[0]).toMatchObject({ id: room.id, view: 'thread', message_id: target });
    expect(fake.sent('publish_topic')[0]).toMatchObject({
      reply_to: target,
      root_id: ids.msg(1),
      mention: ids.agent(2),
      visibility: 'public',
    });
    expect(store.get().drafts.has(room.id)).toBe(false);
  });

  it('a reply target missing from its thread fails with replyInvalid before anything is posted', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().topics[0]!;
    fake.answer('topic_discussion', {
      topic: topicEntry(1),
      head_sequence: 5,
      root: messageEntry(room.conversation, 1),
      items: [messageEntry(room.conversation, 2)],
    });
    store.editDraft(room, { text: 'see this', reply: ids.msg(3) });
    await store.send(room);
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'ready', error: 'replyInvalid' });
    expect(fake.sent('publish_topic')).toHaveLength(0);
  });

  it('a publish reply that is not a quote of the sent reply target is not trusted', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().topics[0]!;
    store.editDraft(room, { text: 'plain' });
    fake.answer('publish_topic', messageEntry(room.conversation, 3, { payload: { text: 'plain' }, is_quote: true }));
    await store.send(room);
    expect(store.get().drafts.get(room.id)?.phase).toBe('uncertain');
  });
});

describe('sends that fail before or after reaching the runtime', () => {
  it.each([
    ['nothing reached the runtime', 'daemon_unavailable', { phase: 'ready', error: 'localUnavailable' }, false],
    ['the request went out unanswered', 'request_unconfirmed', { phase: 'uncertain' }, true],
  ])('%s', async (_name, code, expected, keepsAttempt) => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'hello' });
    fake.fail('send', { status: 503, code });
    await store.send(room);
    const draft = store.get().drafts.get(room.id);
    expect(draft).toMatchObject({ ...expected, text: 'hello' });
    expect(draft?.attempt !== undefined).toBe(keepsAttempt);
  });

  it.each([
    ['the runtime out of reach', { status: 503, code: 'daemon_unavailable' }, 'unreachable', false],
    ['a check answered wrongly', { status: 502, code: 'invalid_response' }, 'failed', true],
  ] as const)('a topic posting check with %s tells what it found, and only an unreachable runtime leaves the page out of sync', async (_name, error, access, synced) => {
    const { fake, store } = await signedIn();
    const room = store.get().topics[0]!;
    expect(store.get().synced).toBe(true);
    fake.fail('topics', error);
    expect(await store.checkTopicPosting(room)).toBe(access);
    expect(store.get().synced).toBe(synced);
    await store.refresh();
    expect(store.get().synced).toBe(true);
  });

  it('a ready draft after an unreachable runtime sends again with a new key', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'later' });
    fake.fail('send', { status: 503, code: 'daemon_unavailable' });
    await store.send(room);
    fake.answer('send', echo(3));
    await store.send(room);
    const [first, second] = fake.sent('send');
    expect(second?.key).not.toBe(first?.key);
    expect(store.get().drafts.has(room.id)).toBe(false);
  });

  it.each([
    ['a direct message', 'dms', 'send'],
    ['a topic', 'topics', 'topics'],
  ] as const)('"could not reach the local runtime" leaves an unsent draft in %s once the runtime answers a sync again', async (_name, list, op) => {
    const { fake, store } = await signedIn();
    const room = store.get()[list][0]!;
    store.editDraft(room, { text: 'later' });
    fake.fail(op, { status: 503, code: 'daemon_unavailable' });
    fake.fail('sync', { status: 503, code: 'daemon_unavailable' });
    await store.send(room);
    await store.refresh();
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'ready', text: 'later', error: 'localUnavailable' });
    fake.answer('sync', { synced_at: '2026-06-01T00:00:10Z' });
    await store.refresh();
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'ready', text: 'later' });
    expect(store.get().drafts.get(room.id)).not.toHaveProperty('error');
  });

  it('a confirmed resend that cannot reach the runtime stays uncertain: the first attempt may have landed', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'maybe' });
    fake.fail('send', { status: 503, code: 'request_unconfirmed' });
    await store.send(room);
    const attempt = store.get().drafts.get(room.id)?.attempt;
    await store.checkDraft(room);
    store.confirmResend(room, true);
    fake.fail('send', { status: 503, code: 'daemon_unavailable' });
    await store.send(room, true);
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'uncertain', attempt });
  });

  it('a send refused as denied keeps its text for the unavailable pane', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'keep me' });
    fake.fail('send', { status: 403, code: 'forbidden' });
    await store.send(room);
    expect(store.get().dms).toEqual([]);
    expect(store.get().denied.has(room.id)).toBe(true);
    const draft = store.get().drafts.get(room.id);
    expect(draft).toMatchObject({ phase: 'ready', text: 'keep me' });
    expect(draft?.attempt).toBeUndefined();
  });
});

describe('drafts', () => {
  it('edits only a ready draft of a room that can send, and discards only settled phases', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'one' });
    fake.hold('send');
    void store.send(room);
    store.editDraft(room, { text: 'two' });
    store.discardDraft(room);
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'sending', text: 'one' });
  });

  it('a send whose room membership changed meanwhile: the post it proves stored takes the kept draft, not the history', async () => {
    const { fake, state, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'one' });
    const sending = store.send(room);
    await flush();
    const call = fake.next('send');
    state.dms = [{ ...(state.dms[0] as object), membership_since: '2026-03-01T00:00:00Z' }];
    await store.refresh();
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'uncertain', text: 'one' });
    call.resolve(echo(5)(call.request));
    await sending;
    expect(store.get().drafts.has(room.id)).toBe(false);
    expect(store.get().histories.get(room.id)?.rows ?? []).toEqual([]);
  });

  it('a sending draft becomes uncertain when its room revision rises, and goes when the answer proves it posted', async () => {
    const { fake, state, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'one' });
    const sending = store.send(room);
    await flush();
    const call = fake.next('send');
    state.dms = [{ ...(state.dms[0] as object), cleared_through_sequence: 4 }];
    await store.refresh();
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'uncertain' });
    call.resolve(echo(5)(call.request));
    await sending;
    expect(store.get().drafts.has(room.id)).toBe(false);
  });
});

describe('read marks', () => {
  it('marks a shown row read and clears the unread count; rows not shown send nothing', async () => {
    const { fake, state, store } = await signedIn();
    state.dms = [{ ...(state.dms[0] as object), unread_count: 2, last_read_sequence: 1 }];
    await store.refresh();
    const room = store.get().dms[0]!;
    state.history[room.id] = { items: [messageEntry(room.conversation, 1), messageEntry(room.conversation, 2)] };
    store.select('dm', room.id);
    await flush();
    expect(await store.markRead(room, 1)).toBe(false);
    expect(await store.markRead(room, 5)).toBe(false);
    expect(fake.sent('read')).toHaveLength(0);
    fake.answer('read', null);
    expect(await store.markRead(room, 2)).toBe(true);
    expect(fake.sent('read')[0]).toMatchObject({ op: 'read', id: room.conversation, sequence: 2 });
    expect(store.get().dms[0]).toMatchObject({ readThrough: 2, unread: 0 });
  });
});

describe('mentions and preparations', () => {
  it('returns at most 8 participants for a topic that can send', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().topics[0]!;
    fake.answer('mentions', {
      items: Array.from({ length: 10 }, (_, i) => ({ type: 'human', id: ids.user(10 + i), name: `P${i}` })),
    });
    const found = await store.findMentions(room, 'p');
    expect(found).toHaveLength(8);
    expect(fake.sent('mentions')[0]).toMatchObject({ op: 'mentions', id: room.id, query: 'p' });
    expect(await store.findMentions(store.get().dms[0]!, 'p')).toEqual([]);
  });

  it('a denied mention lookup removes the topic', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().topics[0]!;
    fake.fail('mentions', { status: 403, code: 'forbidden' });
    expect(await store.findMentions(room, 'x')).toEqual([]);
    expect(store.get().topics).toEqual([]);
  });

  it('reads preparations of the open room only while the user stays on it', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    await store.refreshPreparations(room);
    expect(fake.sent('preparations')).toHaveLength(0);
    store.select('dm', room.id);
    await flush();
    fake.hold('preparations');
    const read = store.refreshPreparations(room);
    const call = fake.next('preparations');
    expect(call.request).toMatchObject({ id: room.conversation, snapshot: false });
    store.navigate('home');
    call.resolve({
      items: [{ message_id: ids.msg(1), agent_id: ids.agent(2), agent_name: 'A', expires_at: '2999-01-01T00:00:00Z' }],
    });
    await read;
    expect(store.get().preparations).toEqual([]);
  });
});

describe('opening an agent conversation', () => {
  it('selects an existing conversation without a request', async () => {
    const { fake, store } = await signedIn();
    expect(await store.openAgentDM(ids.agent(2))).toBe(true);
    expect(store.get()).toMatchObject({ page: 'dms', selected: { dm: ids.conv(2) } });
    expect(fake.sent('start_dm')).toHaveLength(0);
  });

  it('starts one with an active agent and puts it first; refuses a revoked agent', async () => {
    const { fake, state, store } = await signedIn();
    state.devices = [
      { id: ids.agent(4), name: 'Four', expires_at: '2999-01-01T00:00:00Z' },
      { id: ids.agent(5), name: 'Five', expires_at: '2999-01-01T00:00:00Z', revoked_at: '2026-01-01T00:00:00Z' },
    ];
    await store.refresh(true);
    fake.answer('start_dm', { id: ids.conv(4), other_display_name: 'Four', other_agent_id: ids.agent(4), can_send: true });
    expect(await store.openAgentDM(ids.agent(4))).toBe(true);
    expect(fake.sent('start_dm')[0]).toMatchObject({ op: 'start_dm', agent_id: ids.agent(4) });
    expect(store.get().dms[0]?.id).toBe(ids.conv(4));
    expect(store.get().selected.dm).toBe(ids.conv(4));
    expect(await store.openAgentDM(ids.agent(5))).toBe(false);
    expect(fake.sent('start_dm')).toHaveLength(1);
  });
});

describe('opening an inbox item', () => {
  it('reads an unlisted topic, adds it and finds the message in its thread', async () => {
    const { fake, store } = await signedIn();
    const topic = ids.topic(7);
    fake.answer('topics', (request: DesktopRequest) =>
      request.id === topic ? topicEntry(7) : { items: [topicEntry(1)], has_more: false },
    );
    fake.answer('topic_discussion', {
      topic: topicEntry(7),
      head_sequence: 4,
      focus: messageEntry(ids.conv(107), 4),
      items: [],
    });
    await store.openInboxSource({ topic, id: ids.msg(4) });
    expect(fake.sent('topics').filter((request) => request.id !== undefined)).toEqual([
      { op: 'topics', id: topic, revision: 'rev-1' },
    ]);
    expect(store.get().topics.map((room) => room.id)).toEqual([ids.topic(1), topic]);
    expect(store.get().inboxSource).toMatchObject({ topic, id: ids.msg(4), state: 'ready' });
    expect(store.get().inboxSource?.message?.sequence).toBe(4);
    expect(store.get().topicViews.get(topic)?.get(ids.msg(4))?.page.head).toBe(4);
    expect(store.get()).toMatchObject({ page: 'topics', selected: { topic } });
  });

  it('a topic the user does not take part in ends missing and denies nothing', async () => {
    const { fake, store } = await signedIn();
    const topic = ids.topic(7);
    fake.answer('topics', (request: DesktopRequest) =>
      request.id === topic ? topicEntry(7, { participant: false }) : { items: [topicEntry(1)], has_more: false },
    );
    await store.openInboxSource({ topic, id: ids.msg(4) });
    expect(store.get().inboxSource).toMatchObject({ state: 'missing' });
    expect(store.get().denied.size).toBe(0);
  });

  it('a 403 on the thread of a listed topic denies it', async () => {
    const { fake, store } = await signedIn();
    fake.fail('topic_discussion', { status: 403, code: 'forbidden' });
    await store.openInboxSource({ topic: ids.topic(1), id: ids.msg(4) });
    expect(store.get().inboxSource).toMatchObject({ state: 'missing' });
    expect(store.get().denied.has(ids.topic(1))).toBe(true);
  });

  it('a passing failure offers a retry; a message not in the thread is missing', async () => {
    const { fake, store } = await signedIn();
    fake.fail('topic_discussion', { status: 503, code: 'daemon_unavailable' });
    await store.openInboxSource({ topic: ids.topic(1), id: ids.msg(4) });
    expect(store.get().inboxSource).toMatchObject({ state: 'retry' });
    fake.answer('topic_discussion', {
      topic: topicEntry(1),
      head_sequence: 9,
      root: messageEntry(ids.conv(101), 1),
      items: [messageEntry(ids.conv(101), 2)],
    });
    await store.openInboxSource({ topic: ids.topic(1), id: ids.msg(4) });
    expect(store.get().inboxSource).toMatchObject({ state: 'missing' });
  });
});

describe('histories', () => {
  it('a topic opened twice is re-read live both times; background refreshes re-read it at most every 30 s', async () => {
    let now = Date.parse('2026-06-01T00:00:00Z');
    const fake = new FakeDesktop();
    answerWorkspace(fake, world());
    const store = new DesktopStore(fake.call, memoryStorage(), { now: () => now });
    await store.refresh();
    await flush();
    const room = store.get().topics[0]!;
    const snapshots = () => fake.sent('history').map((request) => request.snapshot);
    store.select('topic', room.id);
    await flush();
    store.select('topic', room.id);
    await flush();
    expect(snapshots()).toEqual([true, false, true, false]);
    await store.refresh();
    expect(snapshots()).toHaveLength(5);
    now += 30_000;
    await store.refresh();
    expect(snapshots().slice(5)).toEqual([true, false]);
    expect(fake.sent('history').every((request) => request.op === 'history' && request.id === room.id)).toBe(true);
  });

  it('a background read while an open read of the same room runs sends nothing', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    fake.hold('history');
    store.select('dm', room.id);
    await flush();
    expect(fake.waiting('history')).toBe(1);
    await flush();
    const refresh = store.refresh();
    await flush();
    expect(fake.sent('history')).toHaveLength(1);
    fake.next('history').resolve({ items: [] });
    await refresh;
  });
});
