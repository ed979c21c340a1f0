// Reads a list answer once per change of an entry: an entry that comes again exactly as in
// the last answer gives back the very record read from it then. The refresh loop reads
// thousands of rooms and contacts every few seconds; almost all of them come again
// unchanged, and keeping their records lets the merge and the memoized rows skip them.

import { isObject, list, readContact, readRoom, type Contact, type Room, type RoomKind } from '../records';

// Past this many entries an answer is read in a task of its own, not in the one that
// brought it, so the page can draw between the two; the answer read last is not read again.
const longAnswer = 200;

export function isLongAnswer(reply: unknown): boolean {
  const items = isObject(reply) ? reply.items : reply;
  return Array.isArray(items) && items.length > longAnswer;
}

interface Read<T> {
  // The entry as JSON text: writing it out is far cheaper in the engine than reading or
  // comparing its members one by one, and a text cannot change after it was kept.
  readonly text: string;
  readonly record: T | undefined;
}

export class EntryReader<T> {
  private reads = new Map<string, Read<T>>();
  private last: { readonly reply: unknown; readonly records: readonly T[] } | undefined;

  constructor(private readonly readEntry: (entry: unknown) => T | undefined) {}

  // Whether this is the very answer read last: reading it again takes no look at an entry.
  holds(reply: unknown): boolean {
    return this.last !== undefined && this.last.reply === reply;
  }

  // The records of a list answer, as the plain list reader reads them; throws as it does.
  // The bridge gives back the very answer it gave before when not a byte of it changed: its
  // records are then the last ones, without a look at a single entry.
  read(reply: unknown): T[] {
    if (this.last !== undefined && this.holds(reply)) return [...this.last.records];
    const entries = list(reply);
    const reads = new Map<string, Read<T>>();
    const records: T[] = [];
    for (const entry of entries) {
      let record: T | undefined;
      const id: unknown = isObject(entry) ? entry.id : undefined;
      if (typeof id === 'string') {
        const text = JSON.stringify(entry);
        const known = reads.get(id) ?? this.reads.get(id);
        if (known !== undefined && known.text === text) {
          record = known.record;
          reads.set(id, known);
        } else {
          record = this.readEntry(entry);
          reads.set(id, { text, record });
        }
      } else {
        record = this.readEntry(entry);
      }
      if (record !== undefined) records.push(record);
    }
    this.reads = reads;
    this.last = isObject(reply) || Array.isArray(reply) ? { reply, records } : undefined;
    return [...records];
  }
}

export class RoomReader extends EntryReader<Room> {
  constructor(kind: RoomKind) {
    super((entry) => readRoom(kind, entry));
  }
}

export class ContactReader extends EntryReader<Contact> {
  constructor() {
    super(readContact);
  }
}
