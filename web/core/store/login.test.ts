import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DesktopStore } from './DesktopStore';
import { FakeDesktop, flush, memoryStorage } from './fakeDesktop';
import { pollLoginWhileShown } from './loginPolling';
import { loginPollDelay } from './session';

const START = Date.parse('2026-06-01T00:00:00Z');

async function guest() {
  const fake = new FakeDesktop();
  fake.answer('session', { revision: null, signing_out: false, version: '0.2.67' });
  const store = new DesktopStore(fake.call, memoryStorage(), { now: () => Date.now() });
  await store.refresh();
  expect(store.get().phase).toBe('guest');
  return { fake, store };
}

async function withCode(interval = 5, expiresIn = 600) {
  const context = await guest();
  context.fake.answer('begin_login', { code: 'ABCD-EFGH', interval, expires_in: expiresIn });
  await context.store.beginLogin();
  expect(context.store.get().challenge).toBeDefined();
  return context;
}

beforeEach(() => {
  vi.useFakeTimers({ now: START, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('beginLogin', () => {
  it('shows the code with its deadline counted from the reply', async () => {
    const { fake, store } = await guest();
    fake.answer('begin_login', { code: 'ABCD-EFGH', interval: 5, expires_in: 600 });
    await store.beginLogin();
    expect(fake.sent('begin_login')).toEqual([{ op: 'begin_login' }]);
    expect(store.get().challenge).toEqual({ code: 'ABCD-EFGH', interval: 5, expires_in: 600, deadline: START + 600_000 });
    expect(store.get().loginBusy).toBe(false);
  });

  it.each([
    ['a code of 129 characters', { code: 'A'.repeat(129), interval: 5, expires_in: 600 }],
    ['an empty code', { code: '', interval: 5, expires_in: 600 }],
    ['a zero interval', { code: 'ABCD-EFGH', interval: 0, expires_in: 600 }],
    ['a missing expires_in', { code: 'ABCD-EFGH', interval: 5 }],
    ['a text interval', { code: 'ABCD-EFGH', interval: '5', expires_in: 600 }],
  ])('%s shows localUnavailable and no code', async (_name, reply) => {
    const { fake, store } = await guest();
    fake.answer('begin_login', reply);
    await store.beginLogin();
    expect(store.get().challenge).toBeUndefined();
    expect(store.get()).toMatchObject({ loginNotice: 'localUnavailable', loginBusy: false });
  });

  it('an old runtime shows updateRequired; a session that appeared is looked up', async () => {
    const { fake, store } = await guest();
    fake.fail('begin_login', { status: 426, code: 'daemon_update_required' });
    await store.beginLogin();
    expect(store.get().loginNotice).toBe('updateRequired');
    fake.fail('begin_login', { status: 409, code: 'session_changed' });
    const before = fake.sent('session').length;
    await store.beginLogin();
    await flush();
    expect(fake.sent('session').length).toBe(before + 1);
  });

  it('is refused outside the sign-in screen or while busy', async () => {
    const fake = new FakeDesktop();
    const store = new DesktopStore(fake.call, memoryStorage());
    await store.beginLogin();
    expect(fake.requests).toHaveLength(0);
    const signedOut = await guest();
    signedOut.fake.hold('begin_login');
    void signedOut.store.beginLogin();
    void signedOut.store.beginLogin();
    expect(signedOut.fake.sent('begin_login')).toHaveLength(1);
  });
});

describe('pollLogin', () => {
  it('a poll after the deadline sends nothing and shows codeExpired', async () => {
    const { fake, store } = await withCode(5, 60);
    vi.setSystemTime(START + 60_000);
    await store.pollLogin();
    expect(fake.sent('poll_login')).toHaveLength(0);
    expect(store.get().challenge).toBeUndefined();
    expect(store.get().loginNotice).toBe('codeExpired');
  });

  it('"slow_down" twice lengthens the interval by 10 seconds in all', async () => {
    const { fake, store } = await withCode(5);
    fake.fail('poll_login', { status: 429, code: 'slow_down' });
    await store.pollLogin();
    await store.pollLogin();
    expect(store.get().challenge?.interval).toBe(15);
    expect(fake.sent('poll_login')).toEqual([{ op: 'poll_login' }, { op: 'poll_login' }]);
  });

  it('a poll answered for a challenge that was replaced meanwhile changes nothing', async () => {
    const { fake, store } = await withCode(5);
    const first = store.pollLogin();
    fake.fail('poll_login', { status: 429, code: 'slow_down' });
    await store.pollLogin();
    const replaced = store.get().challenge;
    fake.next('poll_login').reject({ status: 400, code: 'expired_token' });
    await first;
    expect(store.get().challenge).toBe(replaced);
  });

  it.each(['expired_token', 'access_denied', 'invalid_device_code'])('%s drops the code with codeExpired', async (code) => {
    const { fake, store } = await withCode();
    fake.fail('poll_login', { status: 400, code });
    await store.pollLogin();
    expect(store.get().challenge).toBeUndefined();
    expect(store.get().loginNotice).toBe('codeExpired');
  });

  it.each([
    ['authorization_pending', { status: 428, code: 'authorization_pending' }, undefined],
    ['an unreachable runtime', { status: 503, code: 'daemon_unavailable' }, 'localUnavailable'],
  ])('%s keeps the code so polling goes on', async (_name, error, notice) => {
    const { fake, store } = await withCode();
    const challenge = store.get().challenge;
    fake.fail('poll_login', error);
    await store.pollLogin();
    expect(store.get().challenge).toBe(challenge);
    expect(store.get().loginNotice).toBe(notice);
  });

  it('a reply other than null shows localUnavailable and keeps polling', async () => {
    const { fake, store } = await withCode();
    fake.answer('poll_login', { ok: true });
    await store.pollLogin();
    expect(store.get().challenge).toBeDefined();
    expect(store.get().loginNotice).toBe('localUnavailable');
  });

  it('an approved sign-in opens the workspace through the session check', async () => {
    const { fake, store } = await withCode();
    fake.answer('poll_login', null);
    fake.answer('session', { revision: 'rev-9', signing_out: false, version: '0.2.67' });
    void store.pollLogin();
    await flush();
    expect(store.get().phase).toBe('workspace');
    expect(store.get().challenge).toBeUndefined();
  });
});

describe('openLogin and cancelLogin', () => {
  it('a browser that does not open leaves the code with browserUnavailable; opening again clears it', async () => {
    const { fake, store } = await withCode();
    fake.fail('open_login', { status: 500, code: 'browser_unavailable' });
    await store.openLogin();
    expect(store.get()).toMatchObject({ loginNotice: 'browserUnavailable' });
    expect(store.get().challenge).toBeDefined();
    fake.hold('open_login');
    void store.openLogin();
    expect(store.get().loginNotice).toBeUndefined();
    fake.next('open_login').resolve(null);
  });

  it('cancel hides the code at once, before the native side answers', async () => {
    const { fake, store } = await withCode();
    fake.hold('cancel_login');
    const cancel = store.cancelLogin();
    expect(store.get().challenge).toBeUndefined();
    expect(store.get().loginBusy).toBe(true);
    fake.next('cancel_login').reject({ status: 503, code: 'daemon_unavailable' });
    await cancel;
    expect(store.get()).toMatchObject({ loginBusy: false, loginNotice: 'localUnavailable' });
  });
});

describe('the sign-in poll timer', () => {
  it('is due after min(interval, time left), one at a time, and follows "slow_down"', async () => {
    const { fake, store } = await withCode(5, 600);
    fake.hold('poll_login');
    const stop = pollLoginWhileShown(store);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(fake.sent('poll_login')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.sent('poll_login')).toHaveLength(1);
    // No second poll while the first is in flight.
    await vi.advanceTimersByTimeAsync(20_000);
    expect(fake.sent('poll_login')).toHaveLength(1);

    fake.next('poll_login').reject({ status: 429, code: 'slow_down' });
    await flush();
    expect(store.get().challenge?.interval).toBe(10);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(fake.sent('poll_login')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.sent('poll_login')).toHaveLength(2);

    fake.next('poll_login').reject({ status: 428, code: 'authorization_pending' });
    await flush();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.sent('poll_login')).toHaveLength(3);

    stop();
    fake.next('poll_login').reject({ status: 428, code: 'authorization_pending' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fake.sent('poll_login')).toHaveLength(3);
  });

  it('never waits past the deadline; the poll then expires the code without a request', async () => {
    const { fake, store } = await withCode(30, 12);
    expect(loginPollDelay(store.get().challenge!, Date.now())).toBe(12_000);
    const stop = pollLoginWhileShown(store);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(fake.sent('poll_login')).toHaveLength(0);
    expect(store.get().loginNotice).toBe('codeExpired');
    stop();
  });

  it('a cancelled code disarms the timer', async () => {
    const { fake, store } = await withCode(5);
    const stop = pollLoginWhileShown(store);
    fake.answer('cancel_login', null);
    await store.cancelLogin();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(fake.sent('poll_login')).toHaveLength(0);
    stop();
  });
});

describe('loginPollDelay', () => {
  it.each([
    [5, 600_000, 5_000],
    [5, 2_000, 2_000],
    [5, -1, 0],
  ])('%i s interval with %i ms left: %i ms', (interval, left, delay) => {
    expect(loginPollDelay({ code: 'X', interval, expires_in: 600, deadline: START + left }, START)).toBe(delay);
  });
});
