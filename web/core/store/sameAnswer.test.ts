import { describe, expect, it } from 'vitest';
import { DesktopStore } from './DesktopStore';
import {
  agentEntry,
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

// The bridge hands the page the very value it gave last when not a byte of a list answer
// changed. Whatever changed on the page meanwhile, such an answer must leave the view as an
// equal copy of it does, which is merged in full.

type ListOp = 'topics' | 'dms' | 'contacts';

const contact = (n: number) => ({ id: ids.user(n), display_name: `Person ${n}`, friendship: 'friends' });

function answers() {
  return {
    topics: { items: [topicEntry(1), topicEntry(2)], has_more: false },
    dms: { items: [dmEntry(2, { unread_count: 2, last_read_sequence: 0 }), dmEntry(3)], has_more: false },
    contacts: { items: [contact(4), contact(5)] },
  } satisfies Record<ListOp, unknown>;
}

interface Run {
  readonly fake: FakeDesktop;
  readonly store: DesktopStore;
  readonly state: ReturnType<typeof world>;
  // The answer as the bridge gives it on this run: the value kept, or an equal copy.
  readonly answer: (op: ListOp) => unknown;
  readonly tick: (explicit?: boolean) => Promise<void>;
}

const deniedKey = 'tolvi.denied-rooms.' + REVISION;
const forbidden = { status: 403, code: 'forbidden' } as const;
const unreadable = { status: 502, code: 'invalid_response' } as const;

async function run(same: boolean, stored: Record<string, string>, change: (run: Run) => Promise<void>) {
  const fake = new FakeDesktop();
  const state = answerWorkspace(fake, world());
  state.devices = [agentEntry(2), agentEntry(6)];
  const store = new DesktopStore(fake.call, memoryStorage(stored), FIXED_CLOCK);
  const kept = answers();
  const answer = (op: ListOp) => (same ? kept[op] : structuredClone(kept[op]));
  for (const op of ['topics', 'dms', 'contacts'] as const) fake.answer(op, () => answer(op));
  const tick = async (explicit = false) => {
    await store.refresh(explicit);
    await flush();
  };
  await tick();
  await tick();
  const context = { fake, store, state, answer, tick };
  await change(context);
  await tick();
  return context;
}

// Opens the direct message with two unread rows, its history shown.
async function openUnreadDm({ state, store }: Run) {
  const room = store.get().dms.find((entry) => entry.id === ids.conv(2))!;
  state.history[room.id] = { items: [messageEntry(room.conversation, 1), messageEntry(room.conversation, 2)] };
  store.select('dm', room.id);
  await flush();
  return room;
}

describe('a list answer that is the very value read last', () => {
  it.each<[string, Record<string, string>, (run: Run) => Promise<void>, (run: Run) => void]>([
    [
      'with nothing changed meanwhile: every list is shown as it was',
      {},
      async () => undefined,
      ({ store }) => {
        expect(store.get().topics.map((room) => room.id)).toEqual([ids.topic(1), ids.topic(2)]);
        expect(store.get().contacts).toHaveLength(2);
      },
    ],
    ...(['topics', 'dms', 'contacts'] as const).map(
      (op): [string, Record<string, string>, (run: Run) => Promise<void>, (run: Run) => void] => [
        `after a read of ${op} that failed: the failure and the banner go`,
        {},
        async ({ answer, fake, store, tick }) => {
          fake.fail(op, unreadable);
          await tick();
          expect(store.get().listFailed).toEqual({ [op]: true });
          fake.answer(op, () => answer(op));
        },
        ({ store }) => {
          expect(store.get().listFailed).toEqual({});
          expect(store.get().notice).toBeUndefined();
        },
      ],
    ),
    [
      'after a read of contacts that said the list is gone: they show again',
      {},
      async ({ answer, fake, store, tick }) => {
        fake.fail('contacts', { status: 404, code: 'not_found' });
        await tick();
        expect(store.get().contacts).toEqual([]);
        fake.answer('contacts', () => answer('contacts'));
      },
      ({ store }) => expect(store.get().contacts.map((entry) => entry.id)).toEqual([ids.user(4), ids.user(5)]),
    ],
    [
      'after a topic was denied by a refused history read: it stays out',
      {},
      async ({ fake, store }) => {
        fake.fail('history', forbidden);
        store.select('topic', ids.topic(1));
        await flush();
      },
      ({ store }) => {
        expect(store.get().topics.map((room) => room.id)).toEqual([ids.topic(2)]);
        expect(store.get().denied.has(ids.topic(1))).toBe(true);
      },
    ],
    [
      'read live by an explicit refresh: a stored denied room it lists comes back',
      { [deniedKey]: JSON.stringify([ids.topic(2)]) },
      async ({ store, tick }) => {
        expect(store.get().topics.map((room) => room.id)).toEqual([ids.topic(1)]);
        await tick(true);
      },
      ({ store }) => {
        expect(store.get().topics.map((room) => room.id)).toEqual([ids.topic(1), ids.topic(2)]);
        expect(store.get().denied.size).toBe(0);
      },
    ],
    [
      'after a read mark: the room stays read through it',
      {},
      async (context) => {
        const room = await openUnreadDm(context);
        context.fake.answer('read', null).hold('sync');
        expect(await context.store.markRead(room, 2)).toBe(true);
        context.fake.answer('sync', { synced_at: '2026-01-01T00:00:00Z' });
      },
      ({ store }) => expect(store.get().dms[0]).toMatchObject({ id: ids.conv(2), readThrough: 2 }),
    ],
    [
      'read while a read mark landed: the room stays cleared, and read through it after',
      {},
      async (context) => {
        const room = await openUnreadDm(context);
        const { answer, fake, store } = context;
        fake.answer('read', null).hold('dms');
        const tick = store.refresh();
        await flush();
        expect(await store.markRead(room, 2)).toBe(true);
        fake.next('dms').resolve(answer('dms'));
        await tick;
        expect(store.get().dms[0]).toMatchObject({ id: ids.conv(2), readThrough: 2, unread: 0 });
        fake.answer('dms', () => answer('dms'));
      },
      ({ store }) => expect(store.get().dms[0]).toMatchObject({ id: ids.conv(2), readThrough: 2 }),
    ],
    [
      'after a direct message was started on its own',
      {},
      async ({ fake, store }) => {
        fake.answer('start_dm', dmEntry(6));
        expect(await store.openAgentDM(ids.agent(6))).toBe(true);
        expect(store.get().dms[0]?.id).toBe(ids.conv(6));
      },
      () => undefined,
    ],
  ])('%s', async (_name, stored, change, check) => {
    const same = await run(true, stored, change);
    const copied = await run(false, stored, change);
    check(same);
    check(copied);
    expect(same.store.get()).toEqual(copied.store.get());
  });

  it('that changed is merged anew', async () => {
    const { fake, store, tick } = await run(true, {}, async () => undefined);
    const shown = store.get();
    const changed = answers();
    changed.topics.items[1] = topicEntry(2, { unread_count: 5 });
    changed.contacts.items.pop();
    fake.answer('topics', changed.topics).answer('contacts', changed.contacts);
    await tick();
    expect(store.get().topics[0]).toBe(shown.topics[0]);
    expect(store.get().topics[1]).toMatchObject({ id: ids.topic(2), unread: 5 });
    expect(store.get().contacts.map((entry) => entry.id)).toEqual([ids.user(4)]);
  });

  it('tells no listener and keeps the view when nothing changed', async () => {
    const { store, tick } = await run(true, {}, async () => undefined);
    const shown = store.get();
    let notified = 0;
    const stop = store.subscribe(() => (notified += 1));
    await tick();
    stop();
    expect(notified).toBe(0);
    expect(store.get()).toBe(shown);
  });
});

describe('a history answer that is the very value read last', () => {
  // Two direct messages, the history answer for both the same value: rows of the first's
  // conversation, a page the second cannot take.
  async function twoRooms(same: boolean) {
    const fake = new FakeDesktop();
    const state = answerWorkspace(fake, world());
    state.dms = [dmEntry(2), dmEntry(3)];
    const store = new DesktopStore(fake.call, memoryStorage(), FIXED_CLOCK);
    await store.refresh();
    await flush();
    const [first, second] = store.get().dms;
    const kept = { items: [messageEntry(first!.conversation, 1), messageEntry(first!.conversation, 2)] };
    fake.answer('history', () => (same ? kept : structuredClone(kept)));
    for (const room of [first!, second!, first!]) {
      store.select('dm', room.id);
      await flush();
      await store.refresh();
      await flush();
    }
    return store.get().histories;
  }

  it("gives each room the page read for it, not another room's", async () => {
    const histories = await twoRooms(true);
    expect(histories.get(ids.conv(2))?.rows.map((row) => row.sequence)).toEqual([1, 2]);
    expect(histories.has(ids.conv(3))).toBe(false);
    expect(histories).toEqual(await twoRooms(false));
  });
});
