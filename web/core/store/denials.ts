// Rooms the user may no longer see, remembered per session revision in the page's
// local storage so that a cached list cannot bring them back after a reload.

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  // Enumeration, as the page's local storage offers it; without it nothing is pruned.
  readonly length?: number;
  key?(index: number): string | null;
}

const prefix = 'tolvi.denied-rooms.';

const roomId = /^(topic|conv)_[0-9a-f]{32}$/;

export function isRoomId(id: string): boolean {
  return roomId.test(id);
}

export function deniedRoomsKey(revision: string): string {
  return prefix + revision;
}

// `trusted` is false when nothing usable was stored: the caller then reads room lists live.
export function readDeniedRooms(
  storage: () => KeyValueStorage | undefined,
  revision: string,
): { readonly denied: ReadonlySet<string>; readonly trusted: boolean } {
  try {
    const raw = storage()?.getItem(deniedRoomsKey(revision));
    if (typeof raw === 'string') {
      const parsed: unknown = JSON.parse(raw);
      if (Array.isArray(parsed) && parsed.every((id) => typeof id === 'string' && roomId.test(id))) {
        return { denied: new Set(parsed as string[]), trusted: true };
      }
    }
  } catch {
    // Unreadable storage or malformed JSON: fall through to the untrusted answer.
  }
  return { denied: new Set(), trusted: false };
}

// Lists of ended sessions are never read again; without this they would pile up, one per
// sign-in.
function pruneOthers(storage: KeyValueStorage, kept: string): void {
  try {
    const count = storage.length ?? 0;
    const stale: string[] = [];
    for (let index = 0; index < count; index += 1) {
      const key = storage.key?.(index);
      if (typeof key === 'string' && key.startsWith(prefix) && key !== kept) stale.push(key);
    }
    for (const key of stale) storage.removeItem(key);
  } catch {
    // Pruning is housekeeping: the stored list is what counts.
  }
}

// True when the set is stored. On failure the key is removed so that a stale list is
// never read back.
export function writeDeniedRooms(
  storage: () => KeyValueStorage | undefined,
  revision: string,
  denied: ReadonlySet<string>,
): boolean {
  const key = deniedRoomsKey(revision);
  let target: KeyValueStorage | undefined;
  try {
    target = storage();
    if (target === undefined) return false;
    target.setItem(key, JSON.stringify([...denied]));
    pruneOthers(target, key);
    return true;
  } catch {
    try {
      target?.removeItem(key);
    } catch {
      // Nothing more can be done; the lists stay live.
    }
    return false;
  }
}
