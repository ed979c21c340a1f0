import { afterEach, describe, expect, it, vi } from 'vitest';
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
  REVISION,
  topicEntry,
  world,
} from './fakeDesktop';

const deniedKey = 'tolvi.denied-rooms.' + REVISION;

function setup(stored: Record<string, string> = {}) {
  const fake = new FakeDesktop();
  const storage = memoryStorage(stored);
  const store = new DesktopStore(fake.call, storage, FIXED_CLOCK);
  const state = answerWorkspace(fake, world());
  return { fake, storage, store, state };
}

async function signedIn(stored?: Record<string, string>) {
  const context = setup(stored);
  await context.store.refresh();
  await flush();
  return context;
}

function inboxItem(n: number, topic = ids.topic(1)) {
  return {
    message_id: ids.msg(n),
    topic_id: topic,
    topic_title: 'Topic',
    actor_name: 'Bo',
    actor_type: 'agent',
    preview: 'hello',
    created_at: '2026-01-01T00:00:00Z',
  };
}

describe('sync job', () => {
  it('two plain refreshes send one sync; an explicit one then runs again after it', async () => {
    const { fake, store } = await signedIn();
    fake.hold('sync');
    const before = fake.sent('sync').length;
    const first = store.refresh();
    const second = store.refresh();
    await flush();
    const explicit = store.refresh(true);
    await flush();
    expect(fake.sent('sync')).toHaveLength(before + 1);
    expect(store.get().syncing).toBe(false);

    fake.next('sync').resolve({ synced_at: '2026-01-01T00:00:01Z' });
    await Promise.all([first, second]);
    await flush();
    expect(fake.sent('sync')).toHaveLength(before + 2);
    expect(store.get().syncing).toBe(true);
    fake.next('sync').resolve({ synced_at: '2026-01-01T00:00:02Z' });
    await explicit;
    expect(store.get().syncing).toBe(false);
  });

  it('a plain refresh joins a running explicit one', async () => {
    const { fake, store } = await signedIn();
    fake.hold('sync');
    const before = fake.sent('sync').length;
    const explicit = store.refresh(true);
    await flush();
    const plain = store.refresh();
    const again = store.refresh(true);
    await flush();
    expect(fake.sent('sync')).toHaveLength(before + 1);
    fake.next('sync').resolve({ synced_at: '2026-01-01T00:00:01Z' });
    await Promise.all([explicit, plain, again]);
    expect(fake.sent('sync')).toHaveLength(before + 1);
  });

  it.each([
    ['plain, with an account: silent', false, { status: 503, code: 'daemon_unavailable' }, undefined],
    ['explicit: refreshFailed', true, { status: 503, code: 'daemon_unavailable' }, 'refreshFailed'],
    ['explicit, old runtime: updateRequired', true, { status: 426, code: 'daemon_update_required' }, 'updateRequired'],
  ])('a failed sync, %s', async (_name, explicit, error, notice) => {
    const { fake, store } = await signedIn();
    fake.fail('sync', error);
    await store.refresh(explicit);
    expect(store.get().notice).toBe(notice);
    expect(store.get().synced).toBe(false);
  });

  it('a later successful sync clears refreshFailed', async () => {
    const { fake, store } = await signedIn();
    fake.fail('sync', { status: 503, code: 'daemon_unavailable' });
    await store.refresh(true);
    expect(store.get().notice).toBe('refreshFailed');
    fake.answer('sync', { synced_at: '2026-01-01T00:00:00Z' });
    await store.refresh();
    expect(store.get()).toMatchObject({ synced: true });
    expect(store.get().notice).toBeUndefined();
  });

  it('a synced_at that is not a readable time does not count as synced', async () => {
    const { fake, store } = setup();
    fake.answer('sync', { synced_at: 'yesterday' });
    await store.refresh();
    expect(store.get().synced).toBe(false);
  });
});

describe('lists the runtime cut at the listing cap', () => {
  it.each([
    ['topics', 'topics', (n: number) => topicEntry(n)],
    ['dms', 'dms', (n: number) => dmEntry(n)],
    ['contacts', 'contacts', (n: number) => ({ id: ids.user(n), display_name: `Person ${n}`, friendship: 'friends' })],
    ['devices', 'devices', (n: number) => agentEntry(n)],
  ] as const)('%s: the part read is shown and marked cut, with no failure, until the list comes whole', async (op, list, entry) => {
    const { fake, store } = await signedIn();
    fake.answer(op, { items: [entry(3), entry(4)], has_more: true });
    await store.refresh();
    await flush();
    expect(store.get()[list].map((item) => item.id)).toEqual(expect.arrayContaining([entry(3).id, entry(4).id]));
    expect(store.get().listsCut).toEqual({ [list]: true });
    expect(store.get().loaded[list]).toBe(true);
    expect(store.get().listFailed).toEqual({});
    expect(store.get().notice).toBeUndefined();
    fake.answer(op, { items: [entry(3)], has_more: false });
    await store.refresh();
    await flush();
    expect(store.get().listsCut).toEqual({});
  });
});

describe('lists the runtime cannot give whole', () => {
  const unreadable = { status: 502, code: 'invalid_response' } as const;
  const contact = { id: ids.user(5), display_name: 'Bo', friendship: 'friends' };

  it.each([
    ['topics', 'topics'],
    ['dms', 'dms'],
    ['contacts', 'contacts'],
  ] as const)('an open window keeps its %s, says the refresh did not finish, and clears that once it is read', async (op, list) => {
    const { fake, state, store } = await signedIn();
    const whole = {
      topics: () => ({ items: state.topics, has_more: false }),
      dms: () => ({ items: state.dms, has_more: false }),
      contacts: { items: [contact] },
    };
    fake.answer('contacts', whole.contacts);
    await store.refresh();
    const shown = store.get()[list];
    expect(shown).toHaveLength(1);
    fake.fail(op, unreadable);
    for (const explicit of [false, true, false]) {
      await store.refresh(explicit);
      expect(store.get()).toMatchObject({ synced: true, notice: 'refreshFailed', listFailed: { [list]: true } });
      expect(store.get()[list]).toBe(shown);
    }
    fake.answer(op, whole[op]);
    await store.refresh();
    expect(store.get().notice).toBeUndefined();
    expect(store.get().listFailed).toEqual({});
  });

  it('a window opened on such a list says why it shows none, not that it is still checking', async () => {
    const { fake, store } = setup();
    fake.fail('topics', unreadable);
    await store.refresh();
    await flush();
    expect(store.get().loaded).toMatchObject({ dms: true });
    expect(store.get().loaded.topics).toBeUndefined();
    expect(store.get()).toMatchObject({ synced: true, notice: 'refreshFailed', listFailed: { topics: true } });
  });

  it('a list that fails while the runtime is away leaves the banner to a refresh the user asked for', async () => {
    const { fake, store } = await signedIn();
    const away = { status: 503, code: 'daemon_unavailable' } as const;
    fake.fail('sync', away).fail('topics', away);
    await store.refresh();
    expect(store.get()).toMatchObject({ synced: false, listFailed: { topics: true } });
    expect(store.get().notice).toBeUndefined();
    fake.answer('sync', { synced_at: '2026-01-01T00:00:00Z' });
    fake.answer('topics', { items: [topicEntry(1)], has_more: false });
    await store.refresh();
    expect(store.get().listFailed).toEqual({});
    expect(store.get().notice).toBeUndefined();
  });
});

describe('cache-miss retry', () => {
  it('a cacheable read answered with cache_miss is sent once more live', async () => {
    const { fake, store } = await signedIn();
    let calls = 0;
    fake.answer('contacts', (request: { snapshot?: unknown }) => {
      calls += 1;
      if (request.snapshot === true) throw { status: 503, code: 'cache_miss' };
      return { items: [{ id: ids.user(9), display_name: 'Cy', friendship: 'friends' }] };
    });
    await store.refresh();
    await flush();
    expect(calls).toBe(2);
    expect(fake.sent('contacts').slice(-2).map((request) => request.snapshot)).toEqual([true, false]);
    expect(store.get().contacts.map((contact) => contact.name)).toEqual(['Cy']);
  });

  it('a second cache_miss is a failure and is not retried again', async () => {
    const { fake, store } = await signedIn();
    fake.fail('unread', { status: 503, code: 'cache_miss' });
    const before = fake.sent('unread').length;
    await store.refresh();
    await flush();
    expect(fake.sent('unread').slice(before).map((request) => request.snapshot)).toEqual([true, false]);
    expect(store.get().unread).toBe(0);
  });

  it('a read sent live is not retried', async () => {
    const { fake, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.select('dm', room.id);
    await flush();
    fake.fail('preparations', { status: 503, code: 'cache_miss' });
    await store.refreshPreparations(room);
    expect(fake.sent('preparations').map((request) => request.snapshot)).toEqual([false]);
  });
});

describe('denied rooms in local storage', () => {
  it('without a stored list the first room reads are live; after a sync "[]" is stored and reads are cacheable', async () => {
    const { fake, storage, store } = setup();
    await store.refresh();
    await flush();
    expect(fake.sent('topics')[0]?.snapshot).toBe(false);
    expect(fake.sent('dms')[0]?.snapshot).toBe(false);
    expect(storage.values.get(deniedKey)).toBe('[]');
    await store.refresh();
    expect(fake.sent('topics').at(-1)?.snapshot).toBe(true);
    expect(fake.sent('dms').at(-1)?.snapshot).toBe(true);
  });

  it.each([
    ['malformed JSON', '[not json'],
    ['another shape', '{"a":1}'],
    ['an id of another kind', JSON.stringify([ids.user(3)])],
  ])('a stored list with %s is not trusted: reads are live', async (_name, value) => {
    const { fake, store } = setup({ [deniedKey]: value });
    fake.fail('sync', { status: 503, code: 'daemon_unavailable' });
    await store.refresh();
    await store.refresh();
    expect(fake.sent('topics').length).toBeGreaterThan(1);
    expect(fake.sent('topics').every((request) => request.snapshot === false)).toBe(true);
    expect(store.get().denied.size).toBe(0);
  });

  it('a stored list hides its rooms from cached lists', async () => {
    const denied = ids.topic(1);
    const { fake, store, state } = await signedIn({ [deniedKey]: JSON.stringify([denied]) });
    state.topics = [topicEntry(1), topicEntry(2)];
    await store.refresh();
    expect(fake.sent('topics').at(-1)?.snapshot).toBe(true);
    expect(store.get().topics.map((room) => room.id)).toEqual([ids.topic(2)]);
    expect(store.get().denied.has(denied)).toBe(true);
    // An explicit refresh reads that list live: a listed room leaves the denied set.
    await store.refresh(true);
    expect(fake.sent('topics').at(-1)?.snapshot).toBe(false);
    expect(store.get().topics.map((room) => room.id)).toEqual([ids.topic(1), ids.topic(2)]);
  });

  it('a denied room is stored under the revision and stays out of later lists', async () => {
    const { fake, storage, store } = await signedIn();
    const room = store.get().topics[0]!;
    fake.fail('history', { status: 403, code: 'forbidden' });
    store.select('topic', room.id);
    await flush();
    expect(store.get().topics).toEqual([]);
    expect(JSON.parse(storage.values.get(deniedKey) ?? 'null')).toEqual([room.id]);
    await store.refresh();
    expect(store.get().topics).toEqual([]);
  });

  it('when storing fails the key is removed and every list read stays live', async () => {
    const { fake, storage, store } = setup({ [deniedKey]: '[]' });
    storage.failWrites = true;
    await store.refresh();
    await flush();
    const room = store.get().topics[0]!;
    fake.fail('history', { status: 404, code: 'not_found' });
    store.select('topic', room.id);
    await flush();
    expect(storage.values.has(deniedKey)).toBe(false);
    await store.refresh();
    expect(fake.sent('topics').at(-1)?.snapshot).toBe(false);
    // The sync's forced write fails too, so the lists stay live.
    await store.refresh();
    expect(fake.sent('topics').at(-1)?.snapshot).toBe(false);
  });

  it('storage that cannot be reached at all never stops the page', async () => {
    const fake = new FakeDesktop();
    answerWorkspace(fake);
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    const store = new DesktopStore(fake.call, broken);
    await store.refresh();
    await flush();
    expect(store.get().phase).toBe('workspace');
    expect(store.get().topics).toHaveLength(1);
  });
});

describe('room lists', () => {
  it('a cached list never lowers a room revision or read position the page has', async () => {
    const { store, state } = await signedIn();
    state.topics = [topicEntry(1, { message_deletion_revision: 4, last_read_sequence: 9 })];
    await store.refresh(true);
    expect(store.get().topics[0]).toMatchObject({ revision: 4, readThrough: 9 });
    state.topics = [topicEntry(1, { message_deletion_revision: 2, last_read_sequence: 3 })];
    await store.refresh();
    expect(store.get().topics[0]).toMatchObject({ revision: 4, readThrough: 9 });
  });

  it('a room whose revision rises loses its history but keeps a ready draft', async () => {
    const { store, state } = await signedIn();
    const room = store.get().topics[0]!;
    store.select('topic', room.id);
    await flush();
    store.editDraft(room, { text: 'half written' });
    expect(store.get().histories.has(room.id)).toBe(true);
    state.topics = [topicEntry(1, { message_deletion_revision: 1 })];
    await store.refresh();
    await flush();
    expect(store.get().drafts.get(room.id)?.text).toBe('half written');
    expect(store.get().topics[0]?.revision).toBe(1);
    // The re-read page (revision 0) is older than the room now: nothing is shown.
    expect(store.get().histories.has(room.id)).toBe(false);
  });

  it('a room listed with another membership takes it; one no longer listed is dropped', async () => {
    const { store, state } = await signedIn();
    state.topics = [topicEntry(1, { participation_updated_at: '2026-02-01T00:00:00Z' })];
    await store.refresh();
    expect(store.get().topics[0]?.membershipSince).toBe('2026-02-01T00:00:00Z');
    // A cache that still holds the older membership cannot bring it back.
    state.topics = [topicEntry(1)];
    await store.refresh();
    expect(store.get().topics[0]?.membershipSince).toBe('2026-02-01T00:00:00Z');
    state.topics = [];
    await store.refresh();
    expect(store.get().topics).toEqual([]);
  });

  describe('long answers', () => {
    afterEach(() => vi.unstubAllGlobals());

    it('wait for a frame before they are read, unless it is the very answer read last', async () => {
      let frames = 0;
      vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
        frames += 1;
        return setTimeout(() => callback(0), 0);
      });
      const { fake, store } = setup();
      const range = Array.from({ length: 300 }, (_, index) => index + 1);
      const topics = { items: range.map((n) => topicEntry(n)), has_more: false };
      const contacts = { items: range.map((n) => ({ id: ids.user(n), display_name: `Person ${n}`, friendship: 'incoming' })) };
      fake.answer('topics', topics).answer('contacts', contacts);
      await store.refresh();
      await flush();
      expect(store.get().topics).toHaveLength(300);
      expect(store.get().contacts).toHaveLength(300);
      expect(frames).toBe(2);

      // The bridge gives back the value it kept when not a byte changed.
      frames = 0;
      const shown = store.get();
      await store.refresh();
      await flush();
      expect(frames).toBe(0);
      expect(store.get().topics).toBe(shown.topics);
      expect(store.get().contacts).toBe(shown.contacts);

      // Bytes that changed come as a new value, read in a task of its own.
      fake.answer('topics', { ...topics, items: [...topics.items.slice(1), topicEntry(301)] });
      await store.refresh();
      await flush();
      expect(frames).toBe(1);
      expect(store.get().topics.map((topic) => topic.id)).toContain(ids.topic(301));
    });
  });

  it('a denied list read denies every room of the list and marks it loaded', async () => {
    const { fake, store } = await signedIn();
    expect(store.get().topics).toHaveLength(1);
    fake.fail('topics', { status: 403, code: 'insufficient_scope' });
    await store.refresh();
    expect(store.get().topics).toEqual([]);
    expect(store.get().denied.has(ids.topic(1))).toBe(true);
    expect(store.get().loaded.topics).toBe(true);
  });
});

describe('inbox', () => {
  function listing(items: unknown[], more?: string) {
    return { items, pending_count: 40, has_more: more !== undefined, ...(more !== undefined && { next_cursor: more }) };
  }

  it('pages forward and back with a cursor stack', async () => {
    const { fake, store } = await signedIn();
    fake.answer('inbox', (request: { cursor?: unknown }) =>
      request.cursor === undefined ? listing([inboxItem(1)], 'c2') : listing([inboxItem(2)]),
    );
    await store.refreshInbox();
    expect(store.get().inbox.cursors).toEqual([]);
    await store.refreshInbox('next');
    expect(store.get().inbox).toMatchObject({ cursors: ['c2'] });
    expect(fake.sent('inbox').at(-1)).toMatchObject({ op: 'inbox', cursor: 'c2' });
    const before = fake.sent('inbox').length;
    // The last page has no next cursor: nothing is sent.
    await store.refreshInbox('next');
    expect(fake.sent('inbox')).toHaveLength(before);
    await store.refreshInbox('previous');
    expect(store.get().inbox.cursors).toEqual([]);
    expect(fake.sent('inbox').at(-1)).not.toHaveProperty('cursor');
    await store.refreshInbox('previous');
    expect(fake.sent('inbox')).toHaveLength(before + 1);
  });

  it('a reload joins the running request; paging replaces it and drops its result', async () => {
    const { fake, store } = await signedIn();
    fake.answer('inbox', listing([inboxItem(1)], 'c2'));
    await store.refreshInbox();
    fake.hold('inbox');
    const reload = store.refreshInbox();
    const joined = store.refreshInbox();
    expect(fake.waiting('inbox')).toBe(1);
    const next = store.refreshInbox('next');
    expect(fake.waiting('inbox')).toBe(2);
    const first = fake.next('inbox');
    const second = fake.next('inbox');
    second.resolve(listing([inboxItem(2)]));
    first.resolve(listing([inboxItem(3)], 'c9'));
    await Promise.all([reload, joined, next]);
    expect(store.get().inbox.cursors).toEqual(['c2']);
    expect(store.get().inbox.data?.items.map((item) => item.id)).toEqual([ids.msg(2)]);
  });

  it.each([
    ['404: first page, no items, failed', { status: 404, code: 'not_found' }, { cursors: [], failed: true }],
    ['503: the items stay, marked failed', { status: 503, code: 'daemon_unavailable' }, { cursors: ['c2'], failed: true }],
  ])('a failed request, %s', async (_name, error, expected) => {
    const { fake, store } = await signedIn();
    fake.answer('inbox', (request: { cursor?: unknown }) =>
      request.cursor === undefined ? listing([inboxItem(1)], 'c2') : listing([inboxItem(2)]),
    );
    await store.refreshInbox();
    await store.refreshInbox('next');
    fake.fail('inbox', error);
    await store.refreshInbox();
    expect(store.get().inbox).toMatchObject(expected);
    expect(store.get().inbox.data !== undefined).toBe(expected.cursors.length > 0);
  });

  it('a reply that fails the reader marks the inbox failed', async () => {
    const { fake, store } = await signedIn();
    fake.answer('inbox', { items: [], pending_count: 0, has_more: true, next_cursor: '' });
    await store.refreshInbox();
    expect(store.get().inbox.failed).toBe(true);
  });
});
