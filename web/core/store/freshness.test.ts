import { describe, expect, it } from 'vitest';
import { DesktopStore } from './DesktopStore';
import {
  answerWorkspace,
  dmEntry,
  FakeDesktop,
  FIXED_CLOCK,
  flush,
  ids,
  memoryStorage,
  messageEntry,
  REVISION,
  topicEntry,
  world,
} from './fakeDesktop';

async function signedIn(stored: Record<string, string> = {}) {
  const fake = new FakeDesktop();
  const state = answerWorkspace(fake, world());
  const storage = memoryStorage(stored);
  const store = new DesktopStore(fake.call, storage, FIXED_CLOCK);
  await store.refresh();
  await flush();
  return { fake, state, store, storage };
}

// A direct message with two unread rows, open, its history shown.
async function unreadDm() {
  const context = await signedIn();
  const { fake, state, store } = context;
  state.dms = [{ ...(state.dms[0] as object), unread_count: 2, last_read_sequence: 0 }];
  fake.answer('unread', { unread_count: 2 });
  await store.refresh();
  const room = store.get().dms[0]!;
  state.history[room.id] = { items: [messageEntry(room.conversation, 1), messageEntry(room.conversation, 2)] };
  store.select('dm', room.id);
  await flush();
  fake.answer('read', null);
  return { ...context, room };
}

describe('read marks against later answers', () => {
  it('a read mark clears the room and lowers the total at once', async () => {
    const { store, room } = await unreadDm();
    expect(store.get().unread).toBe(2);
    expect(await store.markRead(room, 2)).toBe(true);
    expect(store.get().dms[0]).toMatchObject({ readThrough: 2, unread: 0 });
    expect(store.get().unread).toBe(0);
  });

  // Each answer to the direct-message list after a mark through 2: [last read, unread].
  it.each([
    ['read while the mark landed, at the old position: the room stays cleared', true, [0, 2], 2, 0],
    ['read while the mark landed, with a message that came meanwhile: the next answer tells', true, [0, 3], 2, 0],
    ['read after the mark, with a message that came since', false, [2, 1], 2, 1],
    ['read after the mark but behind it: its count stands, the position stays', false, [0, 3], 2, 3],
    ['read after the mark, with a newer mark of its own', false, [3, 1], 3, 1],
  ] as const)('a list answer %s', async (_name, whileMarking, [lastRead, listed], readThrough, unread) => {
    const { fake, state, store, room } = await unreadDm();
    const answer = { items: [{ ...(state.dms[0] as object), last_read_sequence: lastRead, unread_count: listed }] };
    if (whileMarking) {
      fake.hold('dms');
      const tick = store.refresh();
      await flush();
      expect(await store.markRead(room, 2)).toBe(true);
      fake.next('dms').resolve({ ...answer, has_more: false });
      await tick;
    } else {
      expect(await store.markRead(room, 2)).toBe(true);
      await flush();
      fake.answer('dms', { ...answer, has_more: false });
      await store.refresh();
    }
    await flush();
    expect(store.get().dms[0]).toMatchObject({ readThrough, unread });
    // The answer after it is taken as it stands.
    fake.answer('dms', { items: [{ ...(state.dms[0] as object), last_read_sequence: 2, unread_count: 1 }], has_more: false });
    await store.refresh();
    await flush();
    expect(store.get().dms[0]).toMatchObject({ readThrough, unread: 1 });
  });

  it('a mark leaves a total that only says whether anything is unread to the next answer', async () => {
    const { fake, state, store, room } = await unreadDm();
    state.dms = [...state.dms, dmEntry(3, { unread_count: 4, last_read_sequence: 0 })];
    fake.answer('unread', { unread: true });
    await store.refresh();
    await flush();
    expect(store.get().unread).toBe(1);
    fake.hold('sync');
    expect(await store.markRead(room, 2)).toBe(true);
    expect(store.get().unread).toBe(1);
  });

  it('a total read while the mark landed can lower the badge but not bring it back', async () => {
    const { fake, store, room } = await unreadDm();
    fake.hold('unread');
    const tick = store.refresh();
    await flush();
    expect(fake.waiting('unread')).toBe(1);
    expect(await store.markRead(room, 2)).toBe(true);
    fake.next('unread').resolve({ unread_count: 2 });
    await tick;
    await flush();
    expect(store.get().unread).toBe(0);
    // A count read after the mark is the runtime's word: a new message shows.
    fake.answer('unread', { unread_count: 1 });
    await store.refresh();
    await flush();
    expect(store.get().unread).toBe(1);
  });
});

describe('refresh ticks that bring nothing new', () => {
  it('notify no listener and keep every object', async () => {
    const { store } = await signedIn();
    store.select('topic', store.get().topics[0]!.id);
    await store.refresh();
    await flush();
    const before = store.get();
    let notified = 0;
    const stop = store.subscribe(() => (notified += 1));
    await store.refresh();
    await flush();
    stop();
    expect(notified).toBe(0);
    expect(store.get()).toBe(before);
  });

  it('a change to one room replaces that room only', async () => {
    const { state, store } = await signedIn();
    state.topics = [topicEntry(1), topicEntry(2), topicEntry(3)];
    await store.refresh();
    await flush();
    const [first, , third] = store.get().topics;
    state.topics = [topicEntry(1), topicEntry(2, { unread_count: 4 }), topicEntry(3)];
    await store.refresh();
    await flush();
    const topics = store.get().topics;
    expect(topics[0]).toBe(first);
    expect(topics[2]).toBe(third);
    expect(topics[1]).toMatchObject({ id: ids.topic(2), unread: 4 });
  });

  it('a list of the largest size merges with every room in place', async () => {
    const { state, store } = await signedIn();
    state.topics = Array.from({ length: 2000 }, (_, n) => topicEntry(n + 1));
    await store.refresh();
    await flush();
    state.topics = [...state.topics].reverse();
    await store.refresh();
    await flush();
    const shown = store.get().topics;
    expect(shown).toHaveLength(2000);
    expect(shown[0]?.id).toBe(ids.topic(2000));
    expect(shown[1999]?.id).toBe(ids.topic(1));
  });
});

describe('long list answers', () => {
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
  const long = Array.from({ length: 2000 }, (_, n) => topicEntry(n + 1));

  it('are read in a task of their own, after the one that brought them', async () => {
    const { fake, store } = await signedIn();
    fake.hold('topics');
    const refreshed = store.refresh();
    await flush();
    fake.next('topics').resolve({ items: long, has_more: false });
    await flush();
    expect(store.get().topics).toHaveLength(1);
    await nextTask();
    await refreshed;
    expect(store.get().topics).toHaveLength(2000);
  });

  it('count for nothing when the session changed while they waited', async () => {
    const { fake, store } = await signedIn();
    fake.hold('topics');
    const refreshed = store.refresh();
    await flush();
    fake.next('topics').resolve({ items: long, has_more: false });
    await flush();
    fake.answer('session', { revision: 'rev-other', signing_out: false, version: '0.2.67' });
    fake.answer('topics', { items: [topicEntry(7)], has_more: false });
    await store.refresh();
    await nextTask();
    await refreshed;
    await flush();
    expect(store.get().topics.map((room) => room.id)).not.toContain(ids.topic(1));
    expect(store.get().topics.length).toBeLessThan(2000);
  });
});

describe('the contact list across ticks', () => {
  const contact = (n: number, friendship = 'friends') => ({ id: ids.user(n), display_name: `Person ${n}`, friendship });
  const answered = async (size: number) => {
    const context = await signedIn();
    let items = Array.from({ length: size }, (_, n) => contact(n + 1));
    context.fake.answer('contacts', () => ({ items }));
    const tick = async () => {
      await context.store.refresh();
      await new Promise((resolve) => setTimeout(resolve, 0));
      await flush();
    };
    await tick();
    return { ...context, tick, change: (next: typeof items) => (items = next), items: () => items };
  };

  it.each([
    ['a short list', 3],
    ['a long list, read in a task of its own', 2000],
  ])('%s: a tick that brings nothing new leaves the view alone', async (_name, size) => {
    const { store, tick } = await answered(size);
    const before = store.get();
    expect(before.contacts).toHaveLength(size);
    let renders = 0;
    store.subscribe(() => (renders += 1));
    await tick();
    expect(store.get()).toBe(before);
    expect(renders).toBe(0);
  });

  it.each([
    ['a short list', 3],
    ['a long list', 2000],
  ])('%s: a changed contact is read anew, the others keep their records', async (_name, size) => {
    const { store, tick, change, items } = await answered(size);
    const before = store.get().contacts;
    change(items().map((entry, index) => (index === 1 ? contact(2, 'incoming') : entry)));
    await tick();
    const after = store.get().contacts;
    expect(after).not.toBe(before);
    expect(after[1]).toEqual({ id: ids.user(2), name: 'Person 2', detail: 'incoming' });
    expect(after[0]).toBe(before[0]);
    expect(after[2]).toBe(before[2]);
  });

  it('a contact removed from the answer leaves the list', async () => {
    const { store, tick, change, items } = await answered(3);
    change(items().slice(1));
    await tick();
    expect(store.get().contacts.map((entry) => entry.name)).toEqual(['Person 2', 'Person 3']);
  });
});

describe('denied rooms of other sessions', () => {
  it('writing the list removes other revisions and keeps unrelated keys', async () => {
    const stored = {
      'tolvi.denied-rooms.rev-0': '[]',
      'tolvi.denied-rooms.old': JSON.stringify([ids.topic(9)]),
      'tolvi.locale': 'en',
    };
    const { storage } = await signedIn(stored);
    expect([...storage.values.keys()].sort()).toEqual(['tolvi.denied-rooms.' + REVISION, 'tolvi.locale']);
  });
});
