// Every request the store actually sends, checked against the native decoder's fixture:
// each member must be one the native side reads for that operation, of a type it reads,
// and must come out of the decoding unchanged.

import { afterAll, describe, expect, it } from 'vitest';
import type { DesktopRequest } from '../ipc';
import type { AgentSettings } from '../records';
import { decodeAsNative } from '../testing/nativeRequests';
import { DesktopStore } from './DesktopStore';
import {
  agentEntry,
  answerWorkspace,
  FakeDesktop,
  flush,
  ids,
  memoryStorage,
  messageEntry,
  REVISION,
  topicEntry,
  world,
} from './fakeDesktop';
import { boundWorkspace } from './roster';

const seen: DesktopRequest[] = [];

// Requests that act on the sign-in slot or the window, not on a session.
const sessionless = new Set(['session', 'begin_login', 'open_login', 'poll_login', 'cancel_login', 'open_help']);
// Requests that carry a revision of their own choosing.
const ownRevision = new Set(['shell_ready', 'logout']);

function expectSameMembers(sent: unknown, decoded: unknown, path: string): void {
  if (typeof sent !== 'object' || sent === null || Array.isArray(sent)) {
    expect(decoded, path).toEqual(sent);
    return;
  }
  const given = sent as Record<string, unknown>;
  const read = decoded as Record<string, unknown>;
  for (const [key, value] of Object.entries(given)) expectSameMembers(value, read[key], `${path}.${key}`);
  for (const [key, value] of Object.entries(read)) {
    if (key in given) continue;
    // Members the page leaves out decode as absent: null, or false for snapshot.
    expect(value, `${path}.${key}`).toBe(key === 'snapshot' ? false : null);
  }
}

function checkAll(fake: FakeDesktop): void {
  for (const request of fake.requests) {
    seen.push(request);
    const decoded = decodeAsNative(request);
    expectSameMembers(request, decoded, request.op);
    if (sessionless.has(request.op)) expect(request, request.op).not.toHaveProperty('revision');
    else if (!ownRevision.has(request.op)) expect(request.revision, request.op).toBe(REVISION);
  }
}

async function signedIn() {
  const fake = new FakeDesktop();
  const state = answerWorkspace(fake, world());
  const store = new DesktopStore(fake.call, memoryStorage());
  store.shellReady(store.get(), '1');
  await store.refresh();
  await flush();
  store.shellReady(store.get(), '1');
  return { fake, state, store };
}

const settings: AgentSettings = {
  name: 'Ada',
  introduction: 'Reviews pull requests.',
  newMessages: 'topic-policy',
  replyPolicy: 'automatic',
  lazyLoading: false,
  contextMessages: 20,
};

describe('requests the store sends decode on the native side as intended', () => {
  it('session, sign-in and sign-out', async () => {
    const fake = new FakeDesktop();
    fake
      .answer('shell_ready', null)
      .answer('session', { revision: null, signing_out: false, version: '0.2.67' })
      .answer('begin_login', { code: 'ABCD-EFGH', interval: 5, expires_in: 600 })
      .answer('open_login', null)
      .fail('poll_login', { status: 428, code: 'authorization_pending' })
      .answer('cancel_login', null)
      .answer('open_help', null);
    const store = new DesktopStore(fake.call, memoryStorage());
    store.shellReady(store.get(), '1');
    await store.refresh();
    await store.beginLogin();
    await store.openLogin();
    await store.pollLogin();
    await store.cancelLogin();
    await store.openHelp('contacts');
    await store.openHelp('agent_cli_setup');
    checkAll(fake);

    const signed = await signedIn();
    signed.fake.answer('logout', null);
    await signed.store.logout();
    checkAll(signed.fake);
  });

  it('synchronisation, lists, inbox and histories', async () => {
    const { fake, state, store } = await signedIn();
    fake.answer('inbox', (request: DesktopRequest) =>
      request.cursor === undefined
        ? {
            items: [
              {
                message_id: ids.msg(1),
                topic_id: ids.topic(1),
                topic_title: 'T',
                actor_name: 'Bo',
                actor_type: 'agent',
                preview: 'p',
                created_at: '2026-01-01T00:00:00Z',
              },
            ],
            pending_count: 2,
            has_more: true,
            next_cursor: 'c_20-next',
          }
        : { items: [], pending_count: 0, has_more: false },
    );
    await store.refreshInbox();
    await store.refreshInbox('next');
    const topic = store.get().topics[0]!;
    const dm = store.get().dms[0]!;
    state.history[dm.id] = { items: [messageEntry(dm.conversation, 1)] };
    store.select('topic', topic.id);
    store.select('dm', dm.id);
    await flush();
    await store.refresh(true);
    checkAll(fake);
  });

  it('conversations and posting', async () => {
    const { fake, state, store } = await signedIn();
    const topic = store.get().topics[0]!;
    const dm = store.get().dms[0]!;
    state.history[dm.id] = { items: [messageEntry(dm.conversation, 3)] };
    store.select('dm', dm.id);
    await flush();
    fake.answer('read', null);
    await store.markRead(dm, 3);
    await store.refreshPreparations(dm);

    const echo = (request: DesktopRequest) =>
      messageEntry(request.op === 'send' ? dm.conversation : topic.conversation, 9, {
        payload: { text: request.text },
        ...(request.reply_to !== undefined && { reply_to: request.reply_to, is_quote: true }),
      });
    fake.answer('send', echo).answer('publish_topic', echo);
    store.editDraft(dm, { text: 'hi', reply: ids.msg(3) });
    await store.send(dm);
    store.editDraft(topic, { text: 'post' });
    await store.send(topic);
    fake.answer('topic_discussion', {
      topic: topicEntry(1),
      head_sequence: 5,
      root: messageEntry(topic.conversation, 1),
      items: [messageEntry(topic.conversation, 3)],
    });
    fake.answer('mentions', { items: [{ type: 'agent', id: ids.agent(2), name: 'A' }] });
    const [mention] = await store.findMentions(topic, 'a');
    store.editDraft(topic, { text: 'reply', reply: ids.msg(3), mention: mention! });
    await store.send(topic);
    await store.openInboxSource({ topic: ids.topic(1), id: ids.msg(3) });
    fake.answer('topics', (request: DesktopRequest) =>
      request.id === undefined ? { items: [topicEntry(1)], has_more: false } : topicEntry(8),
    );
    await store.openInboxSource({ topic: ids.topic(8), id: ids.msg(3) });

    state.devices = [agentEntry(2), agentEntry(4)];
    await store.refresh(true);
    fake.answer('start_dm', { id: ids.conv(4), other_display_name: 'Four', other_agent_id: ids.agent(4), can_send: true });
    await store.openAgentDM(ids.agent(4));

    const people = await signedIn();
    people.state.dms = [{ id: ids.conv(5), other_display_name: 'Cy', other_user_id: ids.user(5), can_send: true }];
    await people.store.refresh();
    const person = people.store.get().dms.find((room) => room.id === ids.conv(5))!;
    people.fake.answer('send', (request: DesktopRequest) =>
      messageEntry(ids.conv(5), 2, { payload: { text: request.text } }),
    );
    people.store.editDraft(person, { text: 'hello' });
    await people.store.send(person);
    expect(people.fake.sent('send')[0]).toHaveProperty('recipient', ids.user(5));
    checkAll(people.fake);

    expect(fake.sent('publish_topic').at(-1)).toMatchObject({ root_id: ids.msg(1), mention: ids.agent(2) });
    checkAll(fake);
  });

  it('agents, devices and the local model', async () => {
    const { fake, state, store } = await signedIn();
    const agent = ids.agent(2);
    state.settings = {
      settings: { [agent]: settings },
      workspaces: {
        [agent]: {
          alias: 'work',
          deviceId: ids.dev(2),
          path: '/home/ada/work',
          mode: 'project',
          access: 'read-only',
          harness: 'brenlo',
          revision: '7',
          available: true,
          capability: 'full',
        },
      },
    };
    await store.refresh();
    const report = { env_file: '/e', default_model: null, manual: null, provider: null, status: 'missing' };
    fake
      .answer('local_model', report)
      .answer('check_local_model', report)
      .answer('save_local_model', report)
      .answer('list_local_models', { models: [] });
    await store.localModel({ op: 'local_model' });
    await store.localModel({ op: 'check_local_model' });
    await store.localModel({ op: 'save_local_model', settings: { model: null, manual: null } });
    await store.localModel({
      op: 'save_local_model',
      settings: { model: 'm', manual: { format: 'anthropic', base_url: 'https://a.test', key: null } },
    });
    await store.listModels({ format: 'openai', base_url: 'http://127.0.0.1:11434/v1', key: 'local-key' });
    await store.listModels({ format: 'anthropic', base_url: 'https://a.test' });

    store.selectDevice(agent);
    const record = store.get().devices.find((entry) => entry.id === agent)!;
    fake.answer('workspace_access', { id: 'work', workspace_access: 'workspace-read' });
    await store.changeWorkspaceAccess(agent, boundWorkspace(store.get(), record), 'workspace-read');
    expect(fake.sent('workspace_access')).toHaveLength(1);

    fake.answer('save_settings', settings);
    await store.deviceAction({ op: 'save_settings', id: agent, settings, expected: settings });
    fake.fail('remove_agent', { status: 503, code: 'request_unconfirmed' });
    await store.deviceAction({ op: 'remove_agent', id: agent });
    await store.checkDeviceRemoval(agent);
    state.devices = [agentEntry(3, { revoked_at: '2026-01-01T00:00:00Z' })];
    await store.refresh(true);
    fake.answer('hide_agent', null);
    await store.deviceAction({ op: 'hide_agent', id: ids.agent(3) });
    expect(fake.sent('hide_agent')).toHaveLength(1);
    checkAll(fake);
  });
});

afterAll(() => {
  // The store's whole vocabulary was exercised above.
  const ops = new Set(seen.map((request) => request.op));
  const expected = [
    'session', 'shell_ready', 'begin_login', 'open_login', 'poll_login', 'cancel_login', 'logout', 'open_help',
    'sync', 'account', 'topics', 'dms', 'contacts', 'unread', 'devices', 'settings', 'inbox', 'history',
    'topic_discussion', 'mentions', 'preparations', 'send', 'publish_topic', 'read', 'start_dm',
    'list_local_models', 'local_model', 'check_local_model', 'save_local_model', 'workspace_access',
    'hide_agent', 'remove_agent', 'save_settings',
  ];
  expect([...ops].sort()).toEqual([...expected].sort());
});
