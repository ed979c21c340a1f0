import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ErrorValue } from '../ipc';
import { DesktopStore } from './DesktopStore';
import { draftsKey, readStoredDrafts } from './draftStorage';
import {
  accountReply,
  answerWorkspace,
  dmEntry,
  FakeDesktop,
  flush,
  ids,
  ME,
  memoryStorage,
  messageEntry,
  REVISION,
} from './fakeDesktop';

type Storage = ReturnType<typeof memoryStorage>;
const OTHER = ids.user(9);
const now = () => Date.parse('2026-06-01T00:00:00Z');

async function open(storage: Storage, revision = REVISION, account = ME) {
  const fake = new FakeDesktop();
  const state = answerWorkspace(fake, undefined, revision);
  fake.answer('account', accountReply(account));
  const store = new DesktopStore(fake.call, storage, { now });
  await store.refresh();
  await flush();
  expect(store.get().account?.id).toBe(account);
  return { fake, state, store };
}

type Context = Awaited<ReturnType<typeof open>>;

// A topic draft with a reply and a mention, and a direct message whose send timed out: its
// attempt and key are what a later check and confirmed resend need.
async function typeDrafts({ fake, store }: Context) {
  const topic = store.get().topics[0]!;
  const dm = store.get().dms[0]!;
  store.editDraft(topic, {
    text: 'half a thought @Bo',
    reply: ids.msg(3),
    replyPreview: { actor: 'Bo', text: 'the question' },
    mention: { type: 'human', id: ids.user(4), name: 'Bo', owner: '', presence: 'online' },
  });
  store.editDraft(dm, { text: 'did this arrive?' });
  fake.fail('send', { status: 504, code: 'timeout' });
  await store.send(dm);
  const sent = store.get().drafts.get(dm.id);
  expect(sent).toMatchObject({ phase: 'uncertain', attempt: { key: expect.any(String) } });
  return { topic: store.get().drafts.get(topic.id)!, dm: sent!, topicId: topic.id, dmId: dm.id };
}

const fail = (op: string, error: ErrorValue) => async ({ fake, store }: Context) => {
  fake.fail(op, error);
  await store.refresh();
  await flush();
};

// How a page stops showing the account's drafts, and whose session comes next.
const endings: readonly [string, (context: Context) => Promise<void>, 'reload' | 'same' | 'other' | 'none'][] = [
  // The page's pagehide handler flushes what typing has not written yet.
  ['a reload of the page', async ({ store }) => store.flushDrafts(), 'reload'],
  ['a call answered 401', fail('sync', { status: 401, code: 'unauthorized' }), 'same'],
  ['an expired session (the session check answers 401)', fail('session', { status: 401, code: 'unauthorized' }), 'same'],
  ['a revoked session (the session check answers 403)', fail('session', { status: 403, code: 'forbidden' }), 'same'],
  ['a session changed under the page', fail('sync', { status: 409, code: 'session_changed' }), 'same'],
  ['a session changed, and another account signs in', fail('sync', { status: 409, code: 'session_changed' }), 'other'],
  [
    'a session ended elsewhere, and another account signs in',
    async ({ fake, store }) => {
      fake.answer('session', { revision: null, signing_out: false, version: '0.2.67' });
      await store.refresh();
    },
    'other',
  ],
  [
    'an explicit sign-out',
    async ({ fake, store }) => {
      fake.answer('logout', null);
      await store.logout();
    },
    'none',
  ],
];

describe('drafts kept for the account that wrote them', () => {
  it.each(endings)('%s', async (_name, end, next) => {
    const storage = memoryStorage();
    const first = await open(storage);
    const typed = await typeDrafts(first);
    await end(first);
    // The page that shows the next session: this one, or a new one after a reload.
    if (next !== 'reload') expect(first.store.get().account).toBeUndefined();
    const account = next === 'other' ? OTHER : ME;
    const later = next === 'reload' ? await open(storage) : await open(storage, 'rev-2', account);
    const drafts = later.store.get().drafts;
    if (next === 'reload' || next === 'same') {
      expect(drafts.get(typed.topicId)).toEqual(typed.topic);
      expect(drafts.get(typed.dmId)).toEqual(typed.dm);
    } else {
      expect(drafts.size).toBe(0);
    }
    // Another account's session never removes them; a sign-out does.
    expect(readStoredDrafts(() => storage, ME).size).toBe(next === 'none' ? 0 : 2);
  });

  it('a 503 revocation_unconfirmed keeps the drafts: they come back with the account', async () => {
    const storage = memoryStorage();
    const context = await open(storage);
    const typed = await typeDrafts(context);
    const { fake, store } = context;
    await fail('sync', { status: 503, code: 'revocation_unconfirmed' })(context);
    expect(store.get()).toMatchObject({ notice: 'accessUnconfirmed' });
    fake.answer('sync', { synced_at: '2026-01-01T00:00:00Z' });
    await store.refresh();
    await flush();
    expect(store.get().drafts.get(typed.topicId)).toEqual(typed.topic);
    expect(store.get().drafts.get(typed.dmId)).toEqual(typed.dm);
  });

  it('a restored uncertain draft is checked and confirmed as the same post, with the same key', async () => {
    const storage = memoryStorage();
    const first = await open(storage);
    const typed = await typeDrafts(first);
    first.store.flushDrafts();
    const { fake, store } = await open(storage);
    const dm = store.get().dms[0]!;
    await store.checkDraft(dm);
    store.confirmResend(dm, true);
    fake.answer('send', () => messageEntry(dm.conversation, 7, { payload: { text: 'did this arrive?' } }));
    await store.send(dm, true);
    expect(fake.sent('send')).toEqual([expect.objectContaining({ key: typed.dm.attempt?.key, text: 'did this arrive?' })]);
    expect(store.get().drafts.has(dm.id)).toBe(false);
  });

  it('a send or check under way comes back as uncertain with its attempt, or ready without one', async () => {
    const storage = memoryStorage();
    const context = await open(storage);
    const { fake, store } = context;
    const topic = store.get().topics[0]!;
    const dm = store.get().dms[0]!;
    store.editDraft(topic, { text: 'posting check under way' });
    store.editDraft(dm, { text: 'in flight' });
    fake.hold('topics').hold('send');
    void store.send(topic);
    void store.send(dm);
    await flush();
    const sentKey = fake.next('send').request.key;
    store.flushDrafts();
    const { store: reloaded } = await open(storage);
    expect(reloaded.get().drafts.get(topic.id)).toEqual({ text: 'posting check under way', phase: 'ready', visibility: 'public' });
    expect(reloaded.get().drafts.get(dm.id)).toMatchObject({ text: 'in flight', phase: 'uncertain', attempt: { key: sentKey } });
  });
});

describe('writing the drafts', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('waits for typing to pause; flushDrafts writes at once', async () => {
    const storage = memoryStorage();
    const { store } = await open(storage);
    vi.useFakeTimers();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'h' });
    store.editDraft(room, { text: 'hi' });
    expect(storage.getItem(draftsKey(ME))).toBeNull();
    vi.advanceTimersByTime(300);
    expect(readStoredDrafts(() => storage, ME).get(room.id)?.text).toBe('hi');
    store.editDraft(room, { text: 'hi there' });
    store.flushDrafts();
    expect(readStoredDrafts(() => storage, ME).get(room.id)?.text).toBe('hi there');
    // A draft emptied or discarded leaves nothing behind.
    store.discardDraft(room);
    store.flushDrafts();
    expect(storage.getItem(draftsKey(ME))).toBeNull();
  });

  it('a malformed entry is left out and the others come back; unusable storage loses nothing shown', async () => {
    const good = { text: 'kept', phase: 'ready' };
    const storage = memoryStorage({
      [draftsKey(ME)]: JSON.stringify({
        [ids.conv(2)]: good,
        [ids.topic(1)]: { text: 'an attempt for another room', phase: 'uncertain', attempt: { op: 'send', kind: 'dm', id: ids.conv(3), text: 'x', key: 'f'.repeat(32) } },
        [ids.conv(5)]: { text: 7, phase: 'ready' },
        [ids.conv(6)]: { text: 'no such phase', phase: 'posted' },
        'not-a-room': good,
      }),
    });
    const { store } = await open(storage);
    expect([...store.get().drafts]).toEqual([[ids.conv(2), good]]);

    storage.values.set(draftsKey(ME), '{not json');
    const reopened = await open(storage);
    expect(reopened.store.get().drafts.size).toBe(0);
    storage.failWrites = true;
    const room = reopened.store.get().dms[0]!;
    reopened.store.editDraft(room, { text: 'still on screen' });
    reopened.store.flushDrafts();
    expect(reopened.store.get().drafts.get(room.id)?.text).toBe('still on screen');
  });
});

describe('a message to a person that the runtime stores in another room', () => {
  const person = ids.user(7);
  const gone = ids.conv(20);
  const landed = ids.conv(21);
  const personDm = (id: string) => dmEntry(0, { id, other_agent_id: undefined, other_user_id: person, other_display_name: 'Pia' });

  it.each([
    ['the answer comes first', false],
    ['a tick lists the new room first', true],
  ])('is shown as sent where it landed, the draft goes and the window moves there: %s', async (_name, tickFirst) => {
    const storage = memoryStorage();
    const { fake, state, store } = await open(storage);
    state.dms = [personDm(gone)];
    await store.refresh();
    await flush();
    const room = store.get().dms.find((entry) => entry.id === gone)!;
    expect(room.user).toBe(person);
    store.select('dm', gone);
    store.editDraft(room, { text: 'hello again' });
    // The runtime lost the room and opens a new one with the person for the post.
    state.dms = [personDm(landed)];
    const sending = store.send(room);
    await flush();
    const call = fake.next('send');
    if (tickFirst) {
      await store.refresh();
      expect(store.get().drafts.get(gone)).toMatchObject({ phase: 'uncertain', text: 'hello again' });
    }
    call.resolve(messageEntry(landed, 1, { payload: { text: 'hello again' } }));
    await sending;
    await flush();
    expect(fake.sent('send')[0]).toMatchObject({ id: gone, recipient: person });
    const view = store.get();
    expect(view.drafts.size).toBe(0);
    expect(view.selected.dm).toBe(landed);
    expect(view.dms.map((entry) => entry.id)).toEqual([landed]);
    expect(view.histories.get(landed)?.rows.map((row) => row.text)).toContain('hello again');
    store.flushDrafts();
    expect(storage.getItem(draftsKey(ME))).toBeNull();
  });

  it('an answer from another room for a message to an agent proves nothing: the draft stays uncertain', async () => {
    const { fake, store } = await open(memoryStorage());
    const room = store.get().dms[0]!;
    expect(room.agent).toBeDefined();
    store.editDraft(room, { text: 'to the agent' });
    fake.answer('send', () => messageEntry(landed, 1, { payload: { text: 'to the agent' } }));
    await store.send(room);
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'uncertain', text: 'to the agent' });
  });
});
