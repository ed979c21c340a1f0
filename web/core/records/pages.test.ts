import { describe, expect, it } from 'vitest';
import { readDiscussionPage } from './discussionPage';
import { readHistoryPage } from './historyPage';
import { readInboxListing } from './inbox';
import { readMessage } from './message';
import { readPreparations } from './preparation';
import { readRoom, type Room } from './room';
import { id } from './testIds';
import { AVATAR_HOST, invalidResponse } from './values';

const conv = id('conv', 1);
const topicId = id('topic', 1);
const agent = id('agtc', 1);
const user = id('usr', 1);
const pic = `https://${AVATAR_HOST}/a`;

const rejects = expect.objectContaining(invalidResponse);

function row(sequence: number, patch: Record<string, unknown> = {}) {
  return {
    conversation_id: conv,
    message_id: id('msg', sequence),
    sequence,
    actor_name: 'Ada',
    actor_type: 'human',
    actor_id: user,
    payload: { text: `message ${sequence}` },
    created_at: '2024-01-01T00:00:00Z',
    ...patch,
  };
}

const dmRoom = readRoom('dm', { id: conv, other_display_name: 'Bot', can_send: true, other_agent_id: agent }) as Room;
const topicRoom = readRoom('topic', {
  id: topicId,
  conversation_id: conv,
  title: 'Launch',
  participant: true,
  state: 'open',
  visibility: 'public',
  participation_updated_at: '2024-01-01T00:00:00Z',
}) as Room;

describe('Message', () => {
  it('reads a full message', () => {
    const replyTo = id('msg', 90);
    expect(
      readMessage(conv, {
        ...row(3),
        actor_type: 'agent',
        actor_id: agent,
        sender_display_name: 'Ada',
        sender_avatar_url: pic,
        is_quote: true,
        reply_to: replyTo,
        reply_preview: { message_id: replyTo, actor_name: 'Bo', actor_type: 'robot', sender_display_name: '', text: 'a\n\nb\u0000c' },
        reply_request: { type: 'agent', id: agent, name: 'Bot', answered_by: id('msg', 4) },
        payload: { text: 'hi', title: ' Plan ' },
        attachments: [{ name: 'a.txt' }, { name: '\u0000' }, 'x', ...Array.from({ length: 10 }, (_, i) => ({ name: `f${i}` }))],
      }),
    ).toEqual({
      id: id('msg', 3),
      sequence: 3,
      actorName: 'Ada',
      actorType: 'agent',
      text: 'hi',
      owner: 'Ada',
      avatar: pic,
      actor: agent,
      quote: true,
      replyTo,
      replyActor: 'Bo',
      replyPreview: { id: replyTo, actorName: 'Bo', text: 'a b c' },
      replyText: 'abc',
      replyRequest: { type: 'agent', id: agent, name: 'Bot', owner: '', presence: 'unknown' },
      answered: true,
      title: 'Plan',
      files: ['a.txt', 'f0', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6'],
      date: Date.UTC(2024, 0, 1),
    });
  });

  it.each([
    ['another conversation', { conversation_id: id('conv', 2) }],
    ['no conversation', { conversation_id: undefined }],
    ['sequence 0', { sequence: 0 }],
    ['a fractional sequence', { sequence: 1.5 }],
    ['an empty actor name', { actor_name: '\u202a' }],
    ['an empty actor type', { actor_type: '' }],
    ['a bad id', { message_id: 'msg_1' }],
    ['a text of 40,001 units', { payload: { text: 'x'.repeat(40001) } }],
  ])('drops a message with %s', (_label, patch) => {
    expect(readMessage(conv, row(1, patch))).toBeUndefined();
  });

  it('keeps a text of exactly 40,000 units and treats other payloads as no text', () => {
    expect(readMessage(conv, row(1, { payload: { text: 'x'.repeat(40000) } }))?.text).toHaveLength(40000);
    expect(readMessage(conv, row(1, { payload: { text: 5 } }))?.text).toBeUndefined();
    expect(readMessage(conv, row(1, { payload: null }))?.text).toBeUndefined();
  });

  it('reads the actor by type and the owner with its fallback', () => {
    expect(readMessage(conv, row(1, { actor_id: agent }))?.actor).toBeUndefined();
    expect(readMessage(conv, row(1, { sender_display_name: ' ' }))?.owner).toBe('Ada');
  });

  it.each([
    ['a reply to itself', { reply_to: id('msg', 1) }, {}],
    ['a preview of another message', { reply_to: id('msg', 9), reply_preview: { message_id: id('msg', 8), actor_name: 'Bo' } }, { replyTo: id('msg', 9) }],
    ['a preview without an actor', { reply_to: id('msg', 9), reply_preview: { message_id: id('msg', 9), text: 'quoted' } }, { replyTo: id('msg', 9), replyText: 'quoted' }],
  ])('reply: %s', (_label, patch, expected) => {
    const message = readMessage(conv, row(1, patch));
    expect({ replyTo: message?.replyTo, replyText: message?.replyText, replyPreview: message?.replyPreview }).toEqual({
      replyTo: undefined,
      replyText: undefined,
      replyPreview: undefined,
      ...expected,
    });
  });

  it('marks a request answered only by a message id', () => {
    expect(readMessage(conv, row(1, { reply_request: { answered_by: 'yes' } }))?.answered).toBe(false);
    expect(readMessage(conv, row(1, { reply_request: { answered_by: id('msg', 2) } }))).toMatchObject({ answered: true });
    expect(readMessage(conv, row(1, { attachments: 'a' }))?.files).toBeUndefined();
  });
});

describe('HistoryPage', () => {
  it('reads rows, revision and presence', () => {
    const page = readHistoryPage(dmRoom, {
      conversation_id: conv,
      items: [row(1), row(3)],
      cleared_through_sequence: 2,
      agent_presence: { [agent]: 'online', [user]: 'online', [id('agtc', 2)]: 'away' },
    });
    expect(page.rows.map((message) => message.sequence)).toEqual([1, 3]);
    expect(page.revision).toBe(2);
    expect(page.presence).toEqual({ [agent]: 'online', [id('agtc', 2)]: 'unknown' });
  });

  it('reads a bare array with revision 0 and no presence', () => {
    expect(readHistoryPage(topicRoom, [row(1)])).toEqual({ rows: [readMessage(conv, row(1))], revision: 0 });
  });

  it('accepts 50 rows', () => {
    expect(readHistoryPage(dmRoom, Array.from({ length: 50 }, (_, i) => row(i + 1))).rows).toHaveLength(50);
  });

  it.each([
    ['51 rows', Array.from({ length: 51 }, (_, i) => row(i + 1))],
    ['a repeated id', [row(1), row(2, { message_id: id('msg', 1) })]],
    ['a repeated sequence', [row(2), row(2, { message_id: id('msg', 3) })]],
    ['a falling sequence', [row(2), row(1)]],
    ['a row of another conversation', [row(1), row(2, { conversation_id: id('conv', 2) })]],
    ['a row with a text of 40,001 units', [row(1, { payload: { text: 'x'.repeat(40001) } })]],
    ['another conversation', { conversation_id: id('conv', 2), items: [] }],
    ['a null conversation', { conversation_id: null, items: [] }],
    ['no list', { conversation_id: conv }],
  ])('rejects %s', (_label, reply) => {
    expect(() => readHistoryPage(dmRoom, reply)).toThrow(rejects);
  });
});

function item(n: number, patch: Record<string, unknown> = {}) {
  return {
    message_id: id('msg', n),
    topic_id: topicId,
    topic_title: 'Launch',
    actor_name: 'Bot',
    actor_type: 'agent',
    preview: 'please\n\n  review\u0000',
    created_at: '2024-01-01T00:00:00Z',
    ...patch,
  };
}

describe('InboxListing', () => {
  it('reads items and the next cursor', () => {
    expect(readInboxListing({ items: [item(1)], pending_count: 3, has_more: true, next_cursor: 'c1' })).toEqual({
      items: [
        { id: id('msg', 1), topic: topicId, title: 'Launch', actorName: 'Bot', actorType: 'agent', preview: 'please review', date: Date.UTC(2024, 0, 1) },
      ],
      pendingCount: 3,
      nextCursor: 'c1',
    });
  });

  it('has no next cursor without more', () => {
    const listing = readInboxListing({ items: [], pending_count: 0, has_more: false, next_cursor: 'c1' });
    expect(listing).toEqual({ items: [], pendingCount: 0 });
    expect(readInboxListing({ items: [item(1, { preview: '' })], pending_count: 1, has_more: false }).items[0]?.preview).toBe('');
  });

  const base = { items: [item(1)], pending_count: 5, has_more: true, next_cursor: 'c1' };
  it.each([
    ['has_more with an empty cursor', { next_cursor: '' }],
    ['has_more with a blank cursor', { next_cursor: '  ' }],
    ['has_more without a cursor', { next_cursor: undefined }],
    ['a cursor of 1,025 units', { next_cursor: 'c'.repeat(1025) }],
    ['a cursor with a control', { next_cursor: 'c\u0000' }],
    ['has_more not boolean', { has_more: 'true' }],
    ['pending_count missing', { pending_count: undefined }],
    ['pending_count negative', { pending_count: -1 }],
    ['more entries than pending', { pending_count: 0 }],
    ['26 entries', { items: Array.from({ length: 26 }, (_, i) => item(i + 1)), pending_count: 30 }],
    ['has_more with no entries', { items: [] }],
    ['a repeated message', { items: [item(1), item(1)] }],
    ['an entry with a bad topic', { items: [item(1, { topic_id: conv })] }],
    ['an entry with an empty title', { items: [item(1, { topic_title: '' })] }],
    ['an entry with another actor type', { items: [item(1, { actor_type: 'system' })] }],
    ['an entry with no preview', { items: [item(1, { preview: null })] }],
    ['an entry with an unreadable date', { items: [item(1, { created_at: 'yesterday' })] }],
    ['a bare array', null],
  ])('rejects %s', (_label, patch) => {
    expect(() => readInboxListing(patch === null ? [item(1)] : { ...base, ...patch })).toThrow(rejects);
  });

  it('accepts a cursor of 1,024 units', () => {
    expect(readInboxListing({ ...base, next_cursor: 'c'.repeat(1024) }).nextCursor).toHaveLength(1024);
  });
});

describe('Preparation list', () => {
  function prep(n: number, patch: Record<string, unknown> = {}) {
    return { message_id: id('msg', n), agent_id: agent, agent_name: 'Bot', expires_at: '2030-01-01T00:00:00Z', ...patch };
  }

  it('keeps the room, drops bad, repeated and foreign entries', () => {
    const reply = [
      prep(1),
      prep(1),
      prep(1, { agent_id: id('agtc', 2) }),
      prep(2, { conversation_id: id('conv', 2) }),
      prep(3, { conversation_kind: 'topic' }),
      prep(4, { conversation_id: conv, conversation_kind: 'dm' }),
      prep(5, { expires_at: 'soon' }),
      prep(6, { agent_name: '' }),
    ];
    expect(readPreparations(dmRoom, reply).map((p) => [p.message, p.agent])).toEqual([
      [id('msg', 1), agent],
      [id('msg', 1), id('agtc', 2)],
      [id('msg', 4), agent],
    ]);
    expect(readPreparations(dmRoom, [prep(1)])[0]).toEqual({
      kind: 'dm', conversation: conv, message: id('msg', 1), agent, name: 'Bot', expires: Date.UTC(2030, 0, 1),
    });
  });

  it('reads only the first 20 entries', () => {
    const reply = Array.from({ length: 25 }, (_, i) => prep(i + 1));
    expect(readPreparations(topicRoom, { items: reply })).toHaveLength(20);
  });
});

describe('DiscussionPage', () => {
  const topic = {
    id: topicId,
    conversation_id: conv,
    title: 'Launch',
    participant: true,
    state: 'open',
    visibility: 'private',
    last_read_sequence: 2,
  };
  const root = row(1);
  const request = { message_id: id('msg', 3) };
  const page = { topic, head_sequence: 10, root, items: [row(2), row(3)], focus: row(3) };

  it('reads room, head, rows, root and focus', () => {
    const read = readDiscussionPage(topicRoom, request, {
      ...page,
      activities: [
        { root: row(5), first_unread_id: id('msg', 6), last_sequence: 9 },
        { root: row(4), first_unread_id: id('msg', 7), last_sequence: 8 },
      ],
      receipt: row(10),
      previous_cursor: '',
      next_cursor: 'n_2-x',
    });
    expect(read.room.visibility).toBe('private');
    expect(read.head).toBe(10);
    expect(read.rows.map((message) => message.sequence)).toEqual([2, 3]);
    expect(read.root?.sequence).toBe(1);
    expect(read.focus?.sequence).toBe(3);
  });

  it('accepts a page without root when focus is the requested message', () => {
    const read = readDiscussionPage(topicRoom, request, { ...page, root: null });
    expect(read.root).toBeUndefined();
    expect('root' in read).toBe(false);
  });

  it.each([
    ['no topic', { topic: undefined }],
    ['a topic the user left', { topic: { ...topic, participant: false } }],
    ['another topic', { topic: { ...topic, id: id('topic', 2) } }],
    ['another conversation', { topic: { ...topic, conversation_id: id('conv', 2) } }],
    ['a topic without visibility', { topic: { ...topic, visibility: 'secret' } }],
    ['readThrough past head', { topic: { ...topic, last_read_sequence: 11 } }],
    ['no head', { head_sequence: undefined }],
    ['a negative head', { head_sequence: -1 }],
    ['a row past head', { items: [row(2), row(11)] }],
    ['51 rows', { items: Array.from({ length: 51 }, (_, i) => row(i + 2)), head_sequence: 100 }],
    ['repeated rows', { items: [row(2), row(2)] }],
    ['a bad row', { items: [row(2, { sequence: 0 })] }],
    ['a quoted root', { root: row(1, { is_quote: true }) }],
    ['a root at or after a row', { root: row(2) }],
    ['a bad root', { root: row(1, { conversation_id: id('conv', 3) }) }],
    ['a root past head', { root: row(12), items: [] }],
    ['no root and no focus', { root: null, focus: null }],
    ['no root and another focus', { root: undefined, focus: row(2) }],
    ['a bad focus', { focus: row(3, { actor_name: '' }) }],
    ['activities not a list', { activities: { list: [] } }],
    ['an activity with a quoted root', { activities: [{ root: row(5, { is_quote: true }), first_unread_id: id('msg', 6), last_sequence: 9 }] }],
    ['an activity without first unread', { activities: [{ root: row(5), last_sequence: 9 }] }],
    ['an activity ending before its root', { activities: [{ root: row(5), first_unread_id: id('msg', 6), last_sequence: 4 }] }],
    ['an activity past head', { activities: [{ root: row(5), first_unread_id: id('msg', 6), last_sequence: 11 }] }],
    ['activities not strictly decreasing', { activities: [
      { root: row(5), first_unread_id: id('msg', 6), last_sequence: 8 },
      { root: row(4), first_unread_id: id('msg', 6), last_sequence: 8 },
    ] }],
    ['repeated activity roots', { activities: [
      { root: row(5), first_unread_id: id('msg', 6), last_sequence: 9 },
      { root: row(5), first_unread_id: id('msg', 6), last_sequence: 8 },
    ] }],
    ['51 activities', { head_sequence: 200, activities: Array.from({ length: 51 }, (_, i) => ({ root: row(60 + i), first_unread_id: id('msg', 1), last_sequence: 160 - i })) }],
    ['a bad receipt', { receipt: row(3, { conversation_id: id('conv', 9) }) }],
    ['a bad previous cursor', { previous_cursor: 'a b' }],
    ['a long next cursor', { next_cursor: 'a'.repeat(257) }],
    ['a numeric cursor', { next_cursor: 5 }],
  ])('rejects %s', (_label, patch) => {
    expect(() => readDiscussionPage(topicRoom, request, { ...page, ...patch })).toThrow(rejects);
  });
});
