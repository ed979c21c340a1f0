import { describe, expect, it, vi } from 'vitest';
import { invalidResponse, readContacts, readRoom, readRooms } from '../records';
import { id } from '../records/testIds';
import { dmEntry, topicEntry } from './fakeDesktop';
import { ContactReader, EntryReader, RoomReader } from './roomReader';

const reply = (items: unknown[]) => ({ items, has_more: false });

describe('RoomReader', () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ['the same members again', {}, true],
    ['a changed count', { unread_count: 3 }, false],
    ['a changed title', { title: 'Renamed' }, false],
    ['an added member', { description: 'Now described' }, false],
    ['a member the reader ignores', { something_new: 1 }, false],
    ['a number that reads the same', { unread_count: 0 }, true],
  ])('%s: the record is kept only for an unchanged entry', (_, patch, kept) => {
    const reader = new RoomReader('topic');
    const [first] = reader.read(reply([topicEntry(1), topicEntry(2)]));
    const [again, other] = reader.read(reply([topicEntry(1, patch), topicEntry(2)]));
    expect(again === first).toBe(kept);
    expect(again).toEqual(readRooms('topic', [topicEntry(1, patch)])[0]);
    expect(other?.name).toBe('Topic 2');
  });

  it('reads a removed member anew', () => {
    const reader = new RoomReader('topic');
    const [first] = reader.read(reply([topicEntry(1, { description: 'Gone soon' })]));
    const [again] = reader.read(reply([topicEntry(1)]));
    expect(again).not.toBe(first);
    expect(again?.description).toBeUndefined();
  });

  it('compares nested members by value', () => {
    const reader = new RoomReader('dm');
    const nested = (label: string) => dmEntry(1, { extra: { labels: [label] } });
    const [first] = reader.read(reply([nested('a')]));
    expect(reader.read(reply([nested('a')]))[0]).toBe(first);
    expect(reader.read(reply([nested('b')]))[0]).not.toBe(first);
  });

  it('gives the same rooms as the plain reader, in order, skipping what it refuses', () => {
    const items = [topicEntry(1), topicEntry(2, { participant: false }), 'not an entry', { title: 'no id' }, topicEntry(3)];
    const reader = new RoomReader('topic');
    expect(reader.read(reply(items))).toEqual(readRooms('topic', items));
    expect(reader.read(items)).toEqual(readRooms('topic', items));
  });

  it('reads the same members in another order as an equal room', () => {
    const reader = new RoomReader('topic');
    const entry = topicEntry(1);
    const [first] = reader.read(reply([entry]));
    const reordered = Object.fromEntries(Object.entries(entry).reverse());
    expect(reader.read(reply([reordered]))[0]).toEqual(first);
  });

  it('remembers only the last answer', () => {
    const reader = new RoomReader('topic');
    const [first] = reader.read(reply([topicEntry(1)]));
    reader.read(reply([topicEntry(2)]));
    expect(reader.read(reply([topicEntry(1)]))[0]).not.toBe(first);
  });

  it('is not fooled by an answer changed in place after it was read', () => {
    const reader = new RoomReader('topic');
    const entry: Record<string, unknown> = topicEntry(1);
    const [first] = reader.read(reply([entry]));
    entry.unread_count = 4;
    const [again] = reader.read(reply([entry]));
    expect(again).not.toBe(first);
    expect(again?.unread).toBe(4);
  });

  it('gives the last records for the very answer it read last, without reading an entry', () => {
    const readEntry = vi.fn((entry: unknown) => readRoom('topic', entry));
    const reader = new EntryReader(readEntry);
    const answer = reply([topicEntry(1), topicEntry(2)]);
    const first = reader.read(answer);
    readEntry.mockClear();
    const stringify = vi.spyOn(JSON, 'stringify');
    const again = reader.read(answer);
    expect(stringify).not.toHaveBeenCalled();
    stringify.mockRestore();
    expect(readEntry).not.toHaveBeenCalled();
    expect(again).toEqual(first);
    again.forEach((room, index) => expect(room).toBe(first[index]));

    // The list handed out is the caller's own; another answer is read as usual.
    again.pop();
    expect(reader.read(answer)).toHaveLength(2);
    const [changed] = reader.read(reply([topicEntry(1, { title: 'Renamed' }), topicEntry(2)]));
    expect(changed?.name).toBe('Renamed');
    expect(reader.read(answer)[0]).toEqual(first[0]);
  });

  it('reads an entry repeated in one answer the same way each time', () => {
    const reader = new RoomReader('topic');
    const rooms = reader.read(reply([topicEntry(1), topicEntry(1, { title: 'Second' })]));
    expect(rooms.map((room) => room.name)).toEqual(['Topic 1', 'Second']);
  });

  it('refuses an answer without a list as the plain reader does', () => {
    const reader = new RoomReader('dm');
    expect(() => reader.read({ rooms: [] })).toThrow(expect.objectContaining(invalidResponse));
  });
});

describe('ContactReader', () => {
  const entry = (n: number, extra: Record<string, unknown> = {}) => ({
    id: id('usr', n),
    display_name: `Person ${n}`,
    friendship: 'friends',
    ...extra,
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ['the same members again', {}, true],
    ['a changed friendship', { friendship: 'outgoing' }, false],
    ['a changed name', { display_name: 'Renamed' }, false],
  ])('%s: the record is kept only for an unchanged entry', (_, patch, kept) => {
    const reader = new ContactReader();
    const [first] = reader.read({ items: [entry(1), entry(2)] });
    const [again] = reader.read({ items: [entry(1, patch), entry(2)] });
    expect(again === first).toBe(kept);
    expect(again).toEqual(readContacts({ items: [entry(1, patch)] })[0]);
  });

  it('gives the same contacts as the plain reader, skipping what it refuses', () => {
    const items = [entry(1), entry(2, { friendship: 'blocked' }), 'not an entry', entry(3)];
    expect(new ContactReader().read({ items })).toEqual(readContacts({ items }));
  });
});
