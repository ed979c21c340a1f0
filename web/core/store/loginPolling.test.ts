import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DesktopStore } from './DesktopStore';
import { FakeDesktop, memoryStorage } from './fakeDesktop';
import { pollLoginWhileShown } from './loginPolling';

const START = Date.parse('2026-06-01T00:00:00Z');

async function withCode(interval: number, expiresIn: number) {
  const fake = new FakeDesktop();
  fake.answer('session', { revision: null, signing_out: false, version: '0.2.67' });
  const store = new DesktopStore(fake.call, memoryStorage(), { now: () => Date.now() });
  await store.refresh();
  fake.answer('begin_login', { code: 'ABCD-EFGH', interval, expires_in: expiresIn });
  await store.beginLogin();
  expect(store.get().challenge).toBeDefined();
  fake.fail('poll_login', { status: 428, code: 'authorization_pending' });
  return { fake, store };
}

beforeEach(() => {
  vi.useFakeTimers({ now: START, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the sign-in poll timer with numbers out of range', () => {
  it.each([
    // interval s, expires_in s, polls within the first 10 s
    ['a tiny interval polls at most once a second', 0.000_001, 600, 10],
    ['a fractional interval under a second', 0.25, 600, 10],
    ['an interval beyond the longest timer never fires early', 1e10, 1e12, 0],
    ['a lifetime beyond any date keeps the interval', 5, 1e13, 2],
    ['an infinite deadline keeps the interval', 5, 1e306, 2],
  ])('%s', async (_name, interval, expiresIn, polls) => {
    const { fake, store } = await withCode(interval, expiresIn);
    const stop = pollLoginWhileShown(store);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.sent('poll_login')).toHaveLength(polls);
    stop();
  });

  it('still polls at once when a tiny interval meets a passed deadline', async () => {
    const { fake, store } = await withCode(0.000_001, 0.5);
    const stop = pollLoginWhileShown(store);
    await vi.advanceTimersByTimeAsync(500);
    expect(store.get().challenge).toBeUndefined();
    expect(store.get().loginNotice).toBe('codeExpired');
    expect(fake.sent('poll_login')).toHaveLength(0);
    stop();
  });
});
