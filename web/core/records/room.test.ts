import { describe, expect, it } from 'vitest';
import { readRoom, readRooms } from './room';
import { id } from './testIds';
import { AVATAR_HOST, invalidResponse } from './values';

const topicId = id('topic', 1);
const conv = id('conv', 1);
const agent = id('agtc', 1);
const user = id('usr', 1);
const pic = `https://${AVATAR_HOST}/a`;

const topic = {
  id: topicId,
  conversation_id: conv,
  title: 'Launch',
  participant: true,
  state: 'open',
  visibility: 'public',
};

const dm = { id: conv, other_display_name: 'Reviewer', can_send: true, other_agent_id: agent };

describe('topic rooms', () => {
  it('reads every member', () => {
    const room = readRoom('topic', {
      ...topic,
      participation_state: 'active',
      participation_updated_at: '2024-01-01T00:00:00Z',
      last_message_at: '2024-03-01T00:00:00Z',
      updated_at: 'garbage',
      created_at: '2024-01-01T00:00:00Z',
      description: '  Why\u0000 we ship\n',
      type: 'discussion',
      owner_id: user,
      owner_display_name: '\u0001',
      owner_avatar_url: pic,
      participant_count: 3,
      message_count: -2,
      github_linked: true,
      github_writes: 'true',
      other_agent_status: 'online',
      last_read_sequence: 4,
      unread_count: 2,
      message_deletion_revision: 6,
      cleared_through_sequence: 99,
      is_system: true,
    });
    expect(room).toEqual({
      kind: 'topic',
      id: topicId,
      conversation: conv,
      system: false,
      name: 'Launch',
      canSend: true,
      visibility: 'public',
      activity: Date.UTC(2024, 2, 1),
      membershipSince: '2024-01-01T00:00:00Z',
      topicState: 'open',
      description: 'Why we ship',
      topicType: 'discussion',
      ownerId: user,
      ownerAvatar: pic,
      participantCount: 3,
      githubLinked: true,
      createdAt: Date.UTC(2024, 0, 1),
      presence: 'online',
      readThrough: 4,
      unread: 2,
      revision: 6,
    });
  });

  it.each([
    ['open with can_send absent', { state: 'open' }, true],
    ['open with can_send true', { state: 'open', can_send: true }, true],
    ['open with can_send false', { state: 'open', can_send: false }, false],
    ['open with can_send null', { state: 'open', can_send: null }, false],
    ['closed', { state: 'closed', can_send: true }, false],
  ])('can send: %s', (_label, patch, canSend) => {
    expect(readRoom('topic', { ...topic, ...patch })?.canSend).toBe(canSend);
  });

  it.each([
    ['participant false', { participant: false }],
    ['participant missing', { participant: undefined }],
    ['participant "true"', { participant: 'true' }],
    ['participation left', { participation_state: 'left' }],
    ['participation invited', { participation_state: 'invited' }],
    ['a bad id', { id: conv }],
    ['a bad conversation', { conversation_id: topicId }],
    ['a title of controls only', { title: '\u0000\u202e' }],
  ])('drops a topic with %s', (_label, patch) => {
    expect(readRooms('topic', [{ ...topic, ...patch }])).toEqual([]);
  });

  it.each([
    ['absent', undefined],
    ['null', null],
    ['empty', ''],
    ['active', 'active'],
  ])('keeps participation_state %s', (_label, state) => {
    expect(readRooms('topic', [{ ...topic, participation_state: state }])).toHaveLength(1);
  });

  it('takes the largest readable time, never below 0', () => {
    expect(readRoom('topic', { ...topic, updated_at: '1960-01-01T00:00:00Z' })?.activity).toBe(0);
    expect(readRoom('topic', { ...topic, created_at: '2024-01-02T00:00:00Z', updated_at: '2024-01-03T00:00:00Z' })?.activity).toBe(
      Date.UTC(2024, 0, 3),
    );
  });
});

describe('direct-message rooms', () => {
  it('reads an agent conversation', () => {
    expect(
      readRoom('dm', {
        ...dm,
        membership_since: '2024-01-01T00:00:00Z',
        other_user_id: user,
        other_avatar_url: pic,
        cleared_through_sequence: null,
        history_revision: 8,
        title: 'ignored',
        state: 'open',
      }),
    ).toEqual({
      kind: 'dm',
      id: conv,
      conversation: conv,
      system: false,
      name: 'Reviewer',
      canSend: true,
      activity: 0,
      agent,
      user,
      membershipSince: '2024-01-01T00:00:00Z',
      avatar: pic,
      presence: 'unknown',
      readThrough: 0,
      unread: 0,
      revision: 8,
    });
  });

  it.each([
    ['an agent', { other_agent_id: agent }, { agent, user: undefined, canSend: true }],
    ['a person (agent id absent)', { other_agent_id: undefined, other_user_id: user }, { agent: undefined, user, canSend: true }],
    ['agent id null', { other_agent_id: null, other_user_id: user }, { agent: undefined, user: undefined, canSend: false }],
    ['agent id malformed', { other_agent_id: 'agtc_1', other_user_id: user }, { agent: undefined, user: undefined, canSend: false }],
    ['neither', { other_agent_id: undefined }, { agent: undefined, user: undefined, canSend: false }],
    ['can_send not exactly true', { can_send: 'true' }, { agent, user: undefined, canSend: false }],
  ])('%s', (_label, patch, expected) => {
    const room = readRoom('dm', { ...dm, ...patch });
    expect({ agent: room?.agent, user: room?.user, canSend: room?.canSend }).toEqual(expected);
  });

  it('names a system room "System messages", which cannot send', () => {
    const room = readRoom('dm', { id: conv, is_system: true, can_send: true, other_display_name: '' });
    expect(room).toMatchObject({ system: true, name: 'System messages', canSend: false });
    expect(room?.agent).toBeUndefined();
    expect(room?.user).toBeUndefined();
    expect(readRoom('dm', { ...dm, is_system: true })).toMatchObject({ system: true, agent, canSend: false });
  });

  it('keeps membership only for an agent conversation', () => {
    expect(readRoom('dm', { ...dm, other_agent_id: undefined, other_user_id: user, membership_since: 'x' })?.membershipSince).toBeUndefined();
  });

  it.each([
    ['cleared_through_sequence', { cleared_through_sequence: 3, history_revision: 9 }, 3],
    ['history_revision when cleared is null', { cleared_through_sequence: null, history_revision: 9 }, 9],
    ['history_revision when cleared is absent', { history_revision: 9 }, 9],
    ['no history_revision fallback for a bad cleared value', { cleared_through_sequence: -1, history_revision: 9 }, 0],
  ])('revision from %s', (_label, patch, revision) => {
    expect(readRoom('dm', { ...dm, ...patch })?.revision).toBe(revision);
  });

  it('drops rooms without id or name and rejects replies without a list', () => {
    expect(readRooms('dm', { items: [{ ...dm, id: topicId }, { ...dm, other_display_name: ' ' }, dm], has_more: true })).toHaveLength(1);
    expect(() => readRooms('dm', { rooms: [] })).toThrow(expect.objectContaining(invalidResponse));
  });
});
