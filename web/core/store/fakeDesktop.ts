// Test support: a scripted `desktop` function and the runtime replies of a small
// workspace. Calls for an operation with a scripted answer settle at once; the others
// stay pending until the test settles them, so tests control the order of replies.

import type { DesktopCall, DesktopRequest, ErrorValue } from '../ipc';

export interface PendingCall {
  readonly request: DesktopRequest;
  resolve(reply: unknown): void;
  reject(error: unknown): void;
}

// Throw an ErrorValue from an answer to reject the call with it.
export type Answer = (request: DesktopRequest) => unknown;

export class FakeDesktop {
  readonly requests: DesktopRequest[] = [];
  private readonly pending: PendingCall[] = [];
  private readonly answers = new Map<string, Answer>();

  readonly call: DesktopCall = (request) => {
    // The store must never hand the bridge an object it keeps changing.
    const copy = JSON.parse(JSON.stringify(request)) as DesktopRequest;
    this.requests.push(copy);
    const answer = this.answers.get(copy.op);
    if (answer !== undefined) {
      try {
        return Promise.resolve(answer(copy));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    return new Promise((resolve, reject) => {
      this.pending.push({ request: copy, resolve, reject });
    });
  };

  answer(op: string, reply: Answer): this;
  answer(op: string, reply: unknown): this;
  answer(op: string, reply: unknown): this {
    this.answers.set(op, typeof reply === 'function' ? (reply as Answer) : () => reply);
    return this;
  }

  fail(op: string, error: ErrorValue): this {
    this.answers.set(op, () => {
      throw error;
    });
    return this;
  }

  // Later calls of the operation stay pending.
  hold(op: string): this {
    this.answers.delete(op);
    return this;
  }

  // The oldest pending call of the operation, removed from the queue.
  next(op: string): PendingCall {
    const index = this.pending.findIndex((call) => call.request.op === op);
    if (index < 0) {
      const waiting = this.pending.map((call) => call.request.op).join(', ') || 'none';
      throw new Error(`no pending ${op} call (pending: ${waiting})`);
    }
    return this.pending.splice(index, 1)[0] as PendingCall;
  }

  waiting(op?: string): number {
    return this.pending.filter((call) => op === undefined || call.request.op === op).length;
  }

  sent(op: string): DesktopRequest[] {
    return this.requests.filter((request) => request.op === op);
  }
}

// Lets every settled promise chain run to its next real wait.
export async function flush(rounds = 50): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

export function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    failWrites: false,
    getItem(key: string): string | null {
      return values.get(key) ?? null;
    },
    setItem(key: string, value: string): void {
      if (this.failWrites) throw new Error('quota exceeded');
      values.set(key, value);
    },
    removeItem(key: string): void {
      values.delete(key);
    },
    get length(): number {
      return values.size;
    },
    key(index: number): string | null {
      return [...values.keys()][index] ?? null;
    },
  };
}

const hex = (n: number) => n.toString(16).padStart(32, '0');
export const ids = {
  user: (n: number) => `usr_${hex(n)}`,
  agent: (n: number) => `agtc_${hex(n)}`,
  topic: (n: number) => `topic_${hex(n)}`,
  conv: (n: number) => `conv_${hex(n)}`,
  msg: (n: number) => `msg_${hex(n)}`,
  dev: (n: number) => `dev_${hex(n)}`,
};

export const REVISION = 'rev-1';
export const ME = ids.user(1);
export const SINCE = '2026-01-01T00:00:00Z';
// A store's clock stopped at one moment, so that ages and expiries come out the same each run.
export const FIXED_CLOCK = { now: () => Date.parse('2026-06-01T00:00:00Z') };

export function accountReply(id = ME) {
  return { actor: { id, type: 'human' }, user: { display_name: 'Ada' } };
}

export function topicEntry(n: number, extra: Record<string, unknown> = {}) {
  return {
    id: ids.topic(n),
    conversation_id: ids.conv(100 + n),
    title: `Topic ${n}`,
    state: 'open',
    participant: true,
    visibility: 'public',
    participation_updated_at: SINCE,
    message_deletion_revision: 0,
    last_read_sequence: 0,
    unread_count: 0,
    ...extra,
  };
}

export function dmEntry(n: number, extra: Record<string, unknown> = {}) {
  return {
    id: ids.conv(n),
    other_display_name: `Agent ${n}`,
    other_agent_id: ids.agent(n),
    can_send: true,
    membership_since: SINCE,
    ...extra,
  };
}

export function agentEntry(n: number, extra: Record<string, unknown> = {}) {
  return {
    id: ids.agent(n),
    name: `Agent ${n}`,
    expires_at: '2999-01-01T00:00:00Z',
    device: { id: ids.dev(n), name: `Device ${n}`, status: 'online' },
    ...extra,
  };
}

export function messageEntry(conversation: string, sequence: number, extra: Record<string, unknown> = {}) {
  return {
    conversation_id: conversation,
    message_id: ids.msg(sequence),
    sequence,
    actor_name: 'Ada',
    actor_type: 'human',
    actor_id: ME,
    payload: { text: `message ${sequence}` },
    created_at: SINCE,
    ...extra,
  };
}

export interface World {
  topics: unknown[];
  dms: unknown[];
  devices: unknown[];
  settings: unknown;
  history: Record<string, unknown>;
}

export function world(): World {
  return {
    topics: [topicEntry(1)],
    dms: [dmEntry(2)],
    devices: [agentEntry(2)],
    settings: { settings: {} },
    history: {},
  };
}

// Answers every read of a signed-in session from `state`, so tests script only what
// they look at.
export function answerWorkspace(fake: FakeDesktop, state: World = world(), revision = REVISION): World {
  fake
    .answer('shell_ready', null)
    .answer('session', { revision, signing_out: false, version: '0.2.67' })
    .answer('account', accountReply())
    .answer('sync', { synced_at: '2026-01-01T00:00:00Z' })
    .answer('topics', () => ({ items: state.topics, has_more: false }))
    .answer('dms', () => ({ items: state.dms, has_more: false }))
    .answer('contacts', { items: [] })
    .answer('unread', { unread_count: 0 })
    .answer('devices', () => ({ items: state.devices, has_more: false }))
    .answer('settings', () => state.settings)
    .answer('inbox', { items: [], pending_count: 0, has_more: false })
    .answer('preparations', { items: [] })
    .answer('history', (request) => state.history[String(request.id)] ?? { items: [] });
  return state;
}
