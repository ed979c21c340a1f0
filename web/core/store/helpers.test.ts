import { afterEach, describe, expect, it, vi } from 'vitest';
import { readAgentRecord, readMessage, readPreparations, readRoom, type Room } from '../records';
import { activePreparations } from './draft';
import { agentEntry, dmEntry, ids, messageEntry, topicEntry } from './fakeDesktop';
import { isSendableText, mentionQueryAt, newRequestKey } from './text';
import { afterNextFrame, frameWaitMillis } from './values';
import { initialView, isOnline } from './view';

describe('isSendableText', () => {
  it.each([
    ['10,000 code points, some outside the basic plane', 'a'.repeat(5_000) + '😀'.repeat(5_000), true],
    ['10,001 code points', 'a'.repeat(5_000) + '😀'.repeat(5_001), false],
    ['white space only', ' \u00a0\n\t', false],
    ['a NUL character', 'hi\u0000', false],
    ['a short text', ' hi ', true],
  ])('%s: %s', (_name, text, expected) => {
    expect(isSendableText(text)).toBe(expected);
  });
});

describe('mentionQueryAt', () => {
  it.each([
    ['a word, a space, the sign and three letters', 'hello @ada', 10, { query: 'ada', start: 6, end: 10 }],
    ['the sign alone at the start', '@', 1, { query: '', start: 0, end: 1 }],
    ['the caret inside the text', '@bo and more', 3, { query: 'bo', start: 0, end: 3 }],
    ['the sign right after a letter', 'mail@ada', 8, undefined],
    ['49 characters after the sign', '@' + 'a'.repeat(49), 50, undefined],
    ['48 characters after the sign', '@' + 'a'.repeat(48), 49, { query: 'a'.repeat(48), start: 0, end: 49 }],
    ['white space after the query', '@ada ', 5, undefined],
    ['a second sign', '@a@b', 4, undefined],
  ])('%s', (_name, text, caret, expected) => {
    expect(mentionQueryAt(text, caret)).toEqual(expected);
  });
});

describe('newRequestKey', () => {
  it('gives 32 lower-case hex digits, different each time', () => {
    const keys = new Set(Array.from({ length: 100 }, () => newRequestKey()));
    expect(keys.size).toBe(100);
    for (const key of keys) expect(key).toMatch(/^[0-9a-f]{32}$/);
  });
});

describe('isOnline', () => {
  it('holds after a sync, or while the inbox answers', () => {
    const view = initialView();
    expect(isOnline(view)).toBe(false);
    expect(isOnline({ ...view, synced: true })).toBe(true);
    const data = { items: [], pendingCount: 0 };
    expect(isOnline({ ...view, inbox: { cursors: [], data } })).toBe(true);
    expect(isOnline({ ...view, inbox: { cursors: [], data, failed: true } })).toBe(false);
  });
});

describe('activePreparations', () => {
  const now = Date.parse('2026-06-01T00:00:00Z');
  const dm = readRoom('dm', dmEntry(2)) as Room;
  const rows = [messageEntry(dm.conversation, 1), messageEntry(dm.conversation, 2)].map(
    (entry) => readMessage(dm.conversation, entry)!,
  );
  const preparation = (message: number, agent = 2, expires = '2026-06-01T00:01:00Z') => ({
    message_id: ids.msg(message),
    agent_id: ids.agent(agent),
    agent_name: 'A',
    expires_at: expires,
  });

  it('keeps only valid preparations on shown messages by the room agent', () => {
    const read = readPreparations(dm, {
      items: [
        preparation(1),
        preparation(9),
        preparation(2, 3),
        preparation(2, 2, '2026-06-01T00:00:00Z'),
      ],
    });
    expect(activePreparations(dm, rows, read, [], now).map((p) => p.message)).toEqual([ids.msg(1)]);
  });

  it('drops those by an expired or revoked agent and those already answered', () => {
    const read = readPreparations(dm, { items: [preparation(1), preparation(2)] });
    const revoked = readAgentRecord(agentEntry(2, { revoked_at: '2026-01-01T00:00:00Z' }))!;
    expect(activePreparations(dm, rows, read, [revoked], now)).toEqual([]);
    const answer = readMessage(
      dm.conversation,
      messageEntry(dm.conversation, 3, { actor_type: 'agent', actor_id: ids.agent(2), reply_to: ids.msg(1) }),
    )!;
    expect(activePreparations(dm, [...rows, answer], read, [], now).map((p) => p.message)).toEqual([ids.msg(2)]);
  });

  it('shows none in a system room or a topic that is not open', () => {
    const system = readRoom('dm', dmEntry(2, { is_system: true })) as Room;
    const closed = readRoom('topic', topicEntry(1, { state: 'closed' })) as Room;
    const read = readPreparations(dm, { items: [preparation(1)] });
    expect(activePreparations(system, rows, read, [], now)).toEqual([]);
    expect(activePreparations(closed, rows, read, [], now)).toEqual([]);
  });
});

describe('afterNextFrame', () => {
  const track = () => {
    let resolved = false;
    void afterNextFrame().then(() => (resolved = true));
    return () => resolved;
  };

  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('waits for the frame, then for a task of its own', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const resolved = track();
    await vi.advanceTimersByTimeAsync(0);
    expect(resolved()).toBe(false);
    frames.splice(0).forEach((frame) => frame(0));
    await Promise.resolve();
    expect(resolved()).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(resolved()).toBe(true);
  });

  it('callers waiting at once go one a frame', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const first = track();
    const second = track();
    for (const expected of [[true, false], [true, true]]) {
      await vi.advanceTimersByTimeAsync(0);
      frames.splice(0).forEach((frame) => frame(0));
      await vi.advanceTimersByTimeAsync(0);
      expect([first(), second()]).toEqual(expected);
    }
  });

  it.each([
    ['a hidden page that draws no frame', () => 0],
    ['an engine without frames', undefined],
  ])('goes on without a frame on %s', async (_name, request) => {
    vi.stubGlobal('requestAnimationFrame', request);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const resolved = track();
    await vi.advanceTimersByTimeAsync(frameWaitMillis - 1);
    expect(resolved()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(resolved()).toBe(true);
  });
});
