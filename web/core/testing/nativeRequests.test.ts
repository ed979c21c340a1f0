import { describe, expect, it } from 'vitest';
import { decodeAsNative, requestCases } from './nativeRequests';

const revision = 'k7Qm2x9v';
const topic = 'topic_0123456789abcdef0123456789abcdef';
const conv = 'conv_fedcba9876543210fedcba9876543210';
const msg = 'msg_00112233445566778899aabbccddeeff';
const agent = 'agtc_abcdefabcdefabcdefabcdefabcdef01';
const key = '5f2b8c1d9e0a4b7c8d1e2f3a4b5c6d7e';
const settings = {
  name: 'Ada',
  introduction: 'Reviews pull requests.',
  newMessages: 'topic-policy',
  replyPolicy: 'automatic',
  lazyLoading: false,
  contextMessages: 20,
};

// Every request the page writes, with the members it puts beside op.
const pageRequests: Record<string, unknown>[] = [
  { op: 'session' },
  { op: 'shell_ready', document: '0', revision: null },
  { op: 'shell_ready', document: '2', revision },
  { op: 'begin_login' },
  { op: 'open_login' },
  { op: 'poll_login' },
  { op: 'cancel_login' },
  { op: 'logout', revision },
  { op: 'open_help', target: 'contacts' },
  { op: 'sync', revision },
  { op: 'account', revision, snapshot: true },
  { op: 'topics', revision, snapshot: false },
  { op: 'topics', revision, id: topic },
  { op: 'dms', revision, snapshot: true },
  { op: 'contacts', revision, snapshot: true },
  { op: 'unread', revision, snapshot: true },
  { op: 'devices', revision, snapshot: false },
  { op: 'settings', revision },
  { op: 'inbox', revision },
  { op: 'inbox', revision, cursor: 'c_20-next' },
  { op: 'history', revision, kind: 'topic', id: topic, snapshot: true },
  { op: 'history', revision, kind: 'dm', id: conv, snapshot: false },
  { op: 'topic_discussion', revision, id: topic, view: 'thread', message_id: msg },
  { op: 'mentions', revision, id: topic, query: 'ad' },
  { op: 'preparations', revision, id: conv, snapshot: false },
  { op: 'send', revision, kind: 'dm', id: conv, text: 'hi', key, recipient: 'usr_1234567890abcdef1234567890abcdef' },
  { op: 'send', revision, kind: 'topic', id: topic, text: 'hi', key, reply_to: msg },
  {
    op: 'publish_topic',
    revision,
    id: topic,
    text: 'hi',
    key,
    visibility: 'public',
    reply_to: msg,
    root_id: msg,
    mention: agent,
  },
  { op: 'read', revision, id: conv, sequence: 42 },
  { op: 'start_dm', revision, agent_id: agent },
  { op: 'list_local_models', revision, connection: { format: 'openai', base_url: 'http://127.0.0.1:1/v1', key: null } },
  { op: 'local_model', revision },
  { op: 'check_local_model', revision },
  { op: 'save_local_model', revision, settings: { model: 'm', manual: null } },
  { op: 'workspace_access', revision, id: agent, alias: 'work', expected_revision: '7', mode: 'read-only' },
  { op: 'hide_agent', revision, id: agent },
  { op: 'remove_agent', revision, id: agent },
  { op: 'save_settings', revision, id: agent, settings, expected: settings },
];

describe('request shapes against the native fixture', () => {
  it('models the native decoder on every fixture case', () => {
    for (const entry of requestCases()) {
      expect(decodeAsNative(entry.request), entry.name).toEqual(entry.expect);
    }
  });

  it.each(pageRequests.map((request) => [request.op, request] as const))(
    '%s as the page writes it decodes to the members it carries',
    (_op, request) => {
      const decoded = decodeAsNative(request);
      for (const [member, value] of Object.entries(request)) {
        expect(decoded[member], member).toEqual(value);
      }
    },
  );

  it.each([
    ['an unknown operation', { op: 'sessions' }],
    ['a member the operation does not read', { op: 'topic_discussion', revision, id: topic, view: 'thread', messageId: msg }],
    ['a member of another type', { op: 'read', revision, id: conv, sequence: '42' }],
    ['an unknown member of a nested record', { op: 'save_settings', revision, id: agent, settings: { ...settings, extra: 1 }, expected: settings }],
  ])('refuses %s', (_label, request) => {
    expect(() => decodeAsNative(request)).toThrow();
  });
});
