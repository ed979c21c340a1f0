import { describe, expect, it } from 'vitest';
import { readAccount } from './account';
import { readAgentRecords } from './agentRecord';
import { readContacts } from './contact';
import { readParticipants } from './participant';
import { readUnreadCount } from './unread';
import { id } from './testIds';
import { AVATAR_HOST, invalidResponse } from './values';

const pic = `https://${AVATAR_HOST}/u/1`;
const usr = id('usr', 1);
const agtc = id('agtc', 2);
const dev = id('dev', 3);

describe('Account', () => {
  const good = { actor: { id: usr, type: 'human' }, user: { display_name: ' Ada ', avatar_url: pic }, extra: 1 };

  it('keeps the checked members only', () => {
    expect(readAccount(good)).toEqual({ id: usr, name: 'Ada', avatar: pic });
    expect(readAccount({ ...good, user: { display_name: 'Ada', avatar_url: 'https://x.test/a' } })).toEqual({ id: usr, name: 'Ada' });
  });

  it.each([
    ['an agent actor', { ...good, actor: { id: usr, type: 'agent' } }],
    ['a bad id', { ...good, actor: { id: agtc, type: 'human' } }],
    ['an empty name', { ...good, user: { display_name: '\u202e\u0000' } }],
    ['no user', { actor: good.actor }],
    ['not an object', [good]],
  ])('rejects %s', (_label, reply) => {
    expect(() => readAccount(reply)).toThrow(expect.objectContaining(invalidResponse));
  });
});

describe('Contact list', () => {
  it('drops entries failing id, name or friendship', () => {
    const reply = {
      items: [
        { id: usr, display_name: 'Ada', friendship: 'friends', avatar_url: pic },
        { id: id('usr', 2), display_name: 'Bo', friendship: 'incoming' },
        { id: agtc, display_name: 'Agent', friendship: 'friends' },
        { id: id('usr', 3), display_name: '', friendship: 'friends' },
        { id: id('usr', 4), display_name: 'Cy', friendship: 'blocked' },
        'junk',
      ],
    };
    expect(readContacts(reply)).toEqual([
      { id: usr, name: 'Ada', detail: 'friends', avatar: pic },
      { id: id('usr', 2), name: 'Bo', detail: 'incoming' },
    ]);
  });

  it('rejects a reply without a list', () => {
    expect(() => readContacts({ items: null })).toThrow(expect.objectContaining(invalidResponse));
  });
});

describe('AgentRecord list', () => {
  const base = { id: agtc, name: 'Reviewer', expires_at: '2030-01-01T00:00:00Z' };

  it.each([
    ['a full record', { ...base, description: 'Reads\u0000 code', runtime: { status: 'online' }, hidden: true, device: { id: dev, name: 'Laptop', status: 'offline' } },
      { id: agtc, name: 'Reviewer', description: 'Reads code', presence: 'online', expires: Date.UTC(2030, 0, 1), revoked: false, hidden: true, device: { id: dev, name: 'Laptop', presence: 'offline' } }],
    ['a missing expiry is unknown', { id: agtc, name: 'R' },
      { id: agtc, name: 'R', description: '', presence: 'unknown', expires: Number.NaN, revoked: false, hidden: false }],
    ['revoked_at a string revokes', { ...base, revoked_at: '2024-01-01T00:00:00Z', hidden: 'yes' },
      { id: agtc, name: 'Reviewer', description: '', presence: 'unknown', expires: Date.UTC(2030, 0, 1), revoked: true, hidden: false }],
    ['revoked_at null does not', { ...base, revoked_at: null },
      { id: agtc, name: 'Reviewer', description: '', presence: 'unknown', expires: Date.UTC(2030, 0, 1), revoked: false, hidden: false }],
    ['a device named by its id', { ...base, device: { id: dev, name: 7 } },
      { id: agtc, name: 'Reviewer', description: '', presence: 'unknown', expires: Date.UTC(2030, 0, 1), revoked: false, hidden: false, device: { id: dev, name: dev, presence: 'unknown' } }],
    ['a device with a name only', { ...base, device: { id: 'dev_x', name: 'Box' } },
      { id: agtc, name: 'Reviewer', description: '', presence: 'unknown', expires: Date.UTC(2030, 0, 1), revoked: false, hidden: false, device: { name: 'Box', presence: 'unknown' } }],
    ['no device without an id or a name', { ...base, device: { status: 'online' } },
      { id: agtc, name: 'Reviewer', description: '', presence: 'unknown', expires: Date.UTC(2030, 0, 1), revoked: false, hidden: false }],
  ])('%s', (_label, entry, expected) => {
    expect(readAgentRecords([entry])).toEqual([expected]);
  });

  it.each([
    ['revoked_at of another type', { ...base, revoked_at: 1 }],
    ['revoked_at true', { ...base, revoked_at: true }],
    ['an empty name', { ...base, name: ' ' }],
    ['a person id', { ...base, id: usr }],
  ])('drops %s', (_label, entry) => {
    expect(readAgentRecords({ items: [entry] })).toEqual([]);
  });
});

describe('Participant list', () => {
  it('checks the id against the type', () => {
    const reply = [
      { type: 'human', id: usr, name: 'Ada', owner_display_name: 7, online_status: 'online', avatar_url: pic },
      { type: 'agent', id: agtc, name: 'Bot', owner_display_name: 'Ada' },
      { type: 'agent', id: usr, name: 'Wrong' },
      { type: 'human', id: agtc, name: 'Wrong' },
      { type: 'robot', id: agtc, name: 'Wrong' },
      { type: 'human', id: id('usr', 9), name: '' },
    ];
    expect(readParticipants(reply)).toEqual([
      { type: 'human', id: usr, name: 'Ada', owner: '', presence: 'online', avatar: pic },
      { type: 'agent', id: agtc, name: 'Bot', owner: 'Ada', presence: 'unknown' },
    ]);
  });
});

describe('unread count', () => {
  it.each([
    [{ unread_count: 5 }, { count: 5, counted: true }],
    [{ unread_count: -1 }, { count: 0, counted: true }],
    [{ unread_count: 2.5 }, { count: 0, counted: true }],
    [{ unread_count: 2 ** 53 }, { count: 0, counted: true }],
    [{ unread_count: '5', unread: true }, { count: 1, counted: false }],
    [{ unread: false }, { count: 0, counted: false }],
    [{ unread_count: null }, undefined],
    [{}, undefined],
    [null, undefined],
  ])('%j gives %j', (reply, expected) => {
    expect(readUnreadCount(reply)).toEqual(expected);
  });
});
