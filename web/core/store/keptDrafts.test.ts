import { describe, expect, it } from 'vitest';
import type { DesktopRequest } from '../ipc';
import { DesktopStore } from './DesktopStore';
import {
  answerWorkspace,
  FakeDesktop,
  FIXED_CLOCK,
  flush,
  memoryStorage,
  messageEntry,
  topicEntry,
  world,
} from './fakeDesktop';

async function signedIn() {
  const fake = new FakeDesktop();
  const state = answerWorkspace(fake, world());
  const store = new DesktopStore(fake.call, memoryStorage(), FIXED_CLOCK);
  await store.refresh();
  await flush();
  return { fake, state, store };
}

type Context = Awaited<ReturnType<typeof signedIn>>;

function echo(sequence: number) {
  return (request: DesktopRequest) => messageEntry(String(request.id), sequence, { payload: { text: request.text } });
}

describe('a room that goes away keeps the text typed in it', () => {
  const send = async ({ store }: Context, kind: 'topic' | 'dm') =>
    store.send(kind === 'topic' ? store.get().topics[0]! : store.get().dms[0]!);
  it.each([
    ['a topic post whose posting check finds the topic gone', 'topic', send],
    ['a tick that reloads the topic list', 'topic', ({ store }: Context) => store.refresh()],
    ['Refresh pressed in a topic', 'topic', ({ store }: Context) => store.refresh(true)],
    ['a tick that reloads the direct-message list', 'dm', ({ store }: Context) => store.refresh()],
  ] as const)('%s', async (_name, kind, act) => {
    const context = await signedIn();
    const { fake, state, store } = context;
    const room = kind === 'topic' ? store.get().topics[0]! : store.get().dms[0]!;
    store.select(kind, room.id);
    await flush();
    store.editDraft(room, { text: 'typed before access was lost' });
    if (kind === 'topic') state.topics = [];
    else state.dms = [];
    await act(context, kind);
    await flush();
    expect(store.get()[kind === 'topic' ? 'topics' : 'dms']).toEqual([]);
    expect(store.get().selected[kind]).toBe(room.id);
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'ready', text: 'typed before access was lost' });
    expect(fake.sent('publish_topic')).toHaveLength(0);
  });

  it('a room that comes back with a new membership shows the text in its composer again', async () => {
    const { fake, state, store } = await signedIn();
    const room = store.get().topics[0]!;
    store.editDraft(room, { text: 'still mine' });
    state.topics = [topicEntry(1, { participation_updated_at: '2026-02-01T00:00:00Z' })];
    await store.refresh();
    const rejoined = store.get().topics[0]!;
    expect(rejoined.membershipSince).toBe('2026-02-01T00:00:00Z');
    expect(store.get().drafts.get(room.id)).toMatchObject({ phase: 'ready', text: 'still mine' });
    store.editDraft(rejoined, { text: 'still mine, edited' });
    fake.answer('publish_topic', (request: DesktopRequest) =>
      messageEntry(rejoined.conversation, 3, { payload: { text: request.text } }),
    );
    await store.send(rejoined);
    expect(fake.sent('publish_topic')[0]).toMatchObject({ id: room.id, text: 'still mine, edited' });
    expect(store.get().drafts.has(room.id)).toBe(false);
  });

  // The runtime's word on the post settles the kept draft: stored, it goes; failed, its fate
  // stays unknown and the text stays with its attempt.
  it.each([
    ['proves the post stored: the kept draft goes', true],
    ['fails: the kept draft stays uncertain with its attempt', false],
  ])('a send under way when its room vanishes, whose late answer %s', async (_name, stored) => {
    const { fake, state, store } = await signedIn();
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'in flight' });
    const sending = store.send(room);
    await flush();
    const call = fake.next('send');
    state.dms = [];
    await store.refresh();
    const kept = store.get().drafts.get(room.id);
    expect(kept).toMatchObject({ phase: 'uncertain', text: 'in flight', attempt: { key: call.request.key } });
    if (stored) call.resolve(echo(5)(call.request));
    else call.reject({ status: 504, code: 'timeout' });
    await sending;
    expect(store.get().drafts.get(room.id)).toBe(stored ? undefined : kept);
    expect(store.get().histories.has(room.id)).toBe(false);
  });
});

describe('discarding a draft kept for a room the page no longer shows', () => {
  // A direct message whose send went unanswered, then the room left the list.
  async function uncertainAndGone(leave: (context: Context) => Promise<void>) {
    const context = await signedIn();
    const { fake, store } = context;
    const room = store.get().dms[0]!;
    store.editDraft(room, { text: 'did it arrive?' });
    fake.fail('send', { status: 503, code: 'request_unconfirmed' });
    await store.send(room);
    expect(store.get().drafts.get(room.id)?.phase).toBe('uncertain');
    await leave(context);
    return { ...context, room };
  }

  it.each([
    [
      'vanished from its list',
      async ({ state, store }: Context) => {
        state.dms = [];
        await store.refresh();
      },
    ],
    [
      'denied',
      async ({ fake, store }: Context) => {
        fake.fail('preparations', { status: 404, code: 'not_found' });
        await store.refreshPreparations(store.get().dms[0]!);
      },
    ],
  ])('an uncertain draft of a room %s can be discarded there, and nothing is sent', async (_name, leave) => {
    const { fake, store, room } = await uncertainAndGone(async (context) => {
      context.store.select('dm', context.store.get().dms[0]!.id);
      await flush();
      await leave(context);
    });
    expect(store.get().dms).toEqual([]);
    const sent = fake.sent('send').length;
    store.discardDraft(room);
    expect(store.get().drafts.get(room.id)?.phase).toBe('uncertain');
    store.discardKeptDraft(room.id);
    expect(store.get().drafts.has(room.id)).toBe(false);
    expect(fake.sent('send')).toHaveLength(sent);
  });

  it('an uncertain draft of a room still shown must be checked first', async () => {
    const { store, room } = await uncertainAndGone(async () => undefined);
    store.discardKeptDraft(room.id);
    expect(store.get().drafts.get(room.id)?.phase).toBe('uncertain');
  });

});
