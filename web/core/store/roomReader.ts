// Reads a room list answer once per change of an entry: an entry that comes again exactly as
// in the last answer gives back the very record read from it then. The refresh loop reads
// thousands of rooms every few seconds; almost all of them come again unchanged, and keeping
// their records lets the merge and the memoized rows skip them.

import { isObject, list, readRoom, type Room, type RoomKind } from '../records';

interface Read {
  // The entry as JSON text: writing it out is far cheaper in the engine than reading or
  // comparing its members one by one, and a text cannot change after it was kept.
  readonly text: string;
  readonly room: Room | undefined;
}

export class RoomReader {
  private reads = new Map<string, Read>();

  constructor(private readonly kind: RoomKind) {}

  // The rooms of a list answer, as readRooms reads them; throws as it does.
  read(reply: unknown): Room[] {
    const entries = list(reply);
    const reads = new Map<string, Read>();
    const rooms: Room[] = [];
    for (const entry of entries) {
      let room: Room | undefined;
      const id: unknown = isObject(entry) ? entry.id : undefined;
      if (typeof id === 'string') {
        const text = JSON.stringify(entry);
        const known = reads.get(id) ?? this.reads.get(id);
        if (known !== undefined && known.text === text) {
          room = known.room;
          reads.set(id, known);
        } else {
          room = readRoom(this.kind, entry);
          reads.set(id, { text, room });
        }
      } else {
        room = readRoom(this.kind, entry);
      }
      if (room !== undefined) rooms.push(room);
    }
    this.reads = reads;
    return rooms;
  }
}
