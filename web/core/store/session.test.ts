import { describe, expect, it } from 'vitest';
import { DesktopStore } from './DesktopStore';
import { answerWorkspace, FakeDesktop, FIXED_CLOCK, flush, memoryStorage, REVISION } from './fakeDesktop';

function setup() {
  const fake = new FakeDesktop();
  const storage = memoryStorage();
  const store = new DesktopStore(fake.call, storage, FIXED_CLOCK);
  return { fake, storage, store };
}

async function signedIn() {
  const context = setup();
  const state = answerWorkspace(context.fake);
  await context.store.refresh();
  await flush();
  expect(context.store.get().phase).toBe('workspace');
  return { ...context, state };
}

describe('session check', () => {
  it.each([
    ['no session', { revision: null, signing_out: false, version: '1.0' }, 'guest', undefined],
    ['a session', { revision: 'r1', signing_out: false, version: '1.0' }, 'workspace', undefined],
    ['a reply without revision', { version: '1.0' }, 'boot', 'sessionUnavailable'],
    ['an empty revision', { revision: '', version: '1.0' }, 'boot', 'sessionUnavailable'],
    ['a reply without version', { revision: null }, 'boot', 'sessionUnavailable'],
    ['a reply that is not an object', null, 'boot', 'sessionUnavailable'],
  ])('from boot with %s', async (_name, reply, phase, notice) => {
    const { fake, store } = setup();
    fake.answer('session', reply);
    void store.refresh();
    await flush();
    expect(store.get().phase).toBe(phase);
    expect(store.get().notice).toBe(notice);
  });

  it('a failed check at boot leaves the session screen with sessionUnavailable; a later check recovers', async () => {
    const { fake, store } = setup();
    fake.fail('session', { status: 503, code: 'daemon_unavailable' });
    await store.refresh();
    expect(store.get()).toMatchObject({ phase: 'boot', notice: 'sessionUnavailable' });
    fake.answer('session', { revision: null, signing_out: false, version: '1.0' });
    await store.refresh(true);
    expect(store.get()).toMatchObject({ phase: 'guest', version: '1.0' });
    expect(store.get().notice).toBeUndefined();
  });

  it('a second check while one runs joins it', async () => {
    const { fake, store } = setup();
    const first = store.refresh();
    const second = store.refresh();
    expect(fake.waiting('session')).toBe(1);
    fake.next('session').resolve({ revision: null, signing_out: false, version: '1.0' });
    await Promise.all([first, second]);
    expect(fake.sent('session')).toHaveLength(1);
    expect(fake.sent('session')[0]).toEqual({ op: 'session' });
  });

  it('only the version changes when the same revision is reported with another version', async () => {
    const { fake, store } = await signedIn();
    const before = store.get().account;
    fake.answer('session', { revision: REVISION, signing_out: false, version: '0.2.68' });
    await store.refresh();
    await flush();
    expect(store.get()).toMatchObject({ phase: 'workspace', version: '0.2.68' });
    expect(store.get().account).toEqual(before);
  });

  it('a check that reports another revision starts a new session and drops the old records', async () => {
    const { fake, store } = await signedIn();
    expect(store.get().topics).toHaveLength(1);
    fake.hold('account');
    fake.answer('session', { revision: 'rev-2', signing_out: false, version: '0.2.67' });
    void store.refresh();
    await flush();
    expect(store.get().phase).toBe('workspace');
    expect(store.get().topics).toHaveLength(0);
    expect(store.get().account).toBeUndefined();
    expect(fake.next('account').request.revision).toBe('rev-2');
  });
});

describe('errors of session-scoped calls', () => {
  it.each([
    ['401', { status: 401, code: 'unauthorized' }],
    ['session_changed', { status: 409, code: 'session_changed' }],
  ])('%s ends the session; the rejected revision keeps the page signed out', async (_name, error) => {
    const { fake, store } = await signedIn();
    fake.fail('sync', error);
    await store.refresh();
    await flush();
    expect(store.get()).toMatchObject({ phase: 'guest', notice: 'sessionEnded' });
    expect(store.get().account).toBeUndefined();

    fake.answer('sync', { synced_at: '2026-01-01T00:00:00Z' });
    await store.refresh();
    expect(store.get()).toMatchObject({ phase: 'guest', notice: 'sessionEnded' });

    fake.answer('session', { revision: 'rev-2', signing_out: false, version: '0.2.67' });
    await store.refresh();
    await flush();
    expect(store.get().phase).toBe('workspace');
    expect(store.get().account?.name).toBe('Ada');
  });

  it('revocation_unconfirmed keeps the revision, empties every cache and shows accessUnconfirmed', async () => {
    const { fake, store } = await signedIn();
    const before = store.get();
    expect(before.topics.length + before.dms.length).toBeGreaterThan(0);
    fake.fail('sync', { status: 503, code: 'revocation_unconfirmed' });
    await store.refresh();
    await flush();
    const view = store.get();
    expect(view).toMatchObject({ phase: 'workspace', notice: 'accessUnconfirmed', topics: [], dms: [], devices: [] });
    expect(view.account).toBeUndefined();
    // Still the same revision: the next read is made for it and its account clears the notice.
    fake.hold('account');
    fake.answer('sync', { synced_at: '2026-01-01T00:00:00Z' });
    void store.refresh();
    await flush();
    expect(store.get().notice).toBe('accessUnconfirmed');
    const account = fake.next('account');
    expect(account.request.revision).toBe(REVISION);
    account.resolve({ actor: { id: before.account?.id, type: 'human' }, user: { display_name: 'Ada' } });
    await flush();
    expect(store.get().notice).toBeUndefined();
  });

  it('logout_unconfirmed locks the page into signout until the native side reports otherwise', async () => {
    const { fake, store } = await signedIn();
    fake.fail('sync', { status: 409, code: 'logout_unconfirmed' });
    fake.answer('session', { revision: REVISION, signing_out: true, version: '0.2.67' });
    await store.refresh();
    await flush();
    expect(store.get()).toMatchObject({ phase: 'signout', notice: 'logoutUnconfirmed', loginBusy: false });

    // The native side still signs out this revision: the page stays hidden.
    await store.refresh();
    expect(store.get().phase).toBe('signout');

    // The retry goes out for the revision being signed out.
    fake.answer('logout', null);
    await store.logout();
    expect(fake.sent('logout').at(-1)).toEqual({ op: 'logout', revision: REVISION });
    expect(store.get().phase).toBe('guest');
  });

  it('a signing_out reply for a revision the page is not signing out locks signout for it', async () => {
    const { fake, store } = setup();
    fake.answer('session', { revision: 'old', signing_out: true, version: '1.0' });
    await store.refresh();
    expect(store.get()).toMatchObject({ phase: 'signout', notice: 'logoutUnconfirmed' });
    fake.answer('session', { revision: null, signing_out: false, version: '1.0' });
    await store.refresh();
    expect(store.get().phase).toBe('guest');
    expect(store.get().notice).toBeUndefined();
  });

  it('a gone account read ends the session; an account with another id ends it too', async () => {
    const { fake, store } = await signedIn();
    fake.answer('account', { actor: { id: 'usr_' + 'f'.repeat(32), type: 'human' }, user: { display_name: 'Eve' } });
    await store.refresh();
    await flush();
    expect(store.get()).toMatchObject({ phase: 'guest', notice: 'sessionEnded' });
  });

  it('a call for a session that is no longer current is refused without being sent', async () => {
    const { fake, store } = await signedIn();
    fake.hold('topics');
    void store.refresh(true);
    await flush();
    const sentBefore = fake.sent('topics').length;
    const topics = fake.next('topics');
    expect(topics.request.snapshot).toBe(true);
    fake.answer('logout', null);
    await store.logout();
    // The cached read missed; its live retry belongs to the ended session and is not sent.
    topics.reject({ status: 503, code: 'cache_miss' });
    await flush();
    expect(fake.sent('topics')).toHaveLength(sentBefore);
    expect(store.get().phase).toBe('guest');
  });
});

describe('stale results after a session change', () => {
  it('a sync job of an ended session neither writes nor is joined', async () => {
    const { fake, store } = await signedIn();
    fake.hold('sync');
    const first = store.refresh();
    await flush();
    const oldSync = fake.next('sync');
    fake.answer('session', { revision: 'rev-2', signing_out: false, version: '0.2.67' });
    const second = store.refresh();
    await flush();
    // The new session runs its own sync job.
    expect(fake.waiting('sync')).toBe(1);
    expect(fake.next('sync').request.revision).toBe('rev-2');
    oldSync.resolve({ synced_at: '2026-01-01T00:00:00Z' });
    await flush();
    expect(store.get().synced).toBe(false);
    void first;
    void second;
  });

  it('a session check that was running when the session changed applies nothing', async () => {
    const { fake, store } = await signedIn();
    fake.hold('session');
    void store.refresh();
    const check = fake.next('session');
    fake.answer('logout', null);
    await store.logout();
    expect(store.get().phase).toBe('guest');
    check.resolve({ revision: REVISION, signing_out: false, version: '0.2.67' });
    await flush();
    expect(store.get().phase).toBe('guest');
  });

  it('a list read that answers after a session change is dropped', async () => {
    const { fake, store, state } = await signedIn();
    fake.hold('topics');
    void store.refresh();
    await flush();
    const oldTopics = fake.next('topics');
    fake.answer('session', { revision: 'rev-2', signing_out: false, version: '0.2.67' });
    state.topics = [];
    fake.answer('topics', { items: [], has_more: false });
    await store.refresh();
    await flush();
    oldTopics.resolve({ items: [{ id: 'x' }], has_more: false });
    await flush();
    expect(store.get().topics).toEqual([]);
  });
});

describe('sign-out', () => {
  it('hides the workspace at once and moves to guest when confirmed; a late reply naming the old revision keeps guest', async () => {
    const { fake, store } = await signedIn();
    fake.hold('logout');
    const done = store.logout();
    expect(store.get()).toMatchObject({ phase: 'signout', notice: 'signingOut', loginBusy: true, topics: [] });
    fake.next('logout').resolve(null);
    await done;
    expect(store.get()).toMatchObject({ phase: 'guest', loginBusy: false });
    expect(store.get().notice).toBeUndefined();
    await store.refresh();
    expect(store.get().phase).toBe('guest');
  });

  it.each([
    ['daemon_update_required', { status: 426, code: 'daemon_update_required' }, 'updateRequired'],
    ['an unreachable runtime', { status: 503, code: 'daemon_unavailable' }, 'logoutUnconfirmed'],
  ])('a failure with %s keeps phase signout with %s', async (_name, error, notice) => {
    const { fake, store } = await signedIn();
    fake.fail('logout', error);
    fake.answer('session', { revision: REVISION, signing_out: true, version: '0.2.67' });
    await store.logout();
    expect(store.get()).toMatchObject({ phase: 'signout', notice, loginBusy: false });
  });

  it('a reply other than null is an unconfirmed sign-out', async () => {
    const { fake, store } = await signedIn();
    fake.answer('logout', { ok: true });
    fake.answer('session', { revision: REVISION, signing_out: true, version: '0.2.67' });
    await store.logout();
    expect(store.get()).toMatchObject({ phase: 'signout', notice: 'logoutUnconfirmed' });
  });

  it('does nothing while a sign-out runs or without a session', async () => {
    const { fake, store } = setup();
    await store.logout();
    expect(fake.sent('logout')).toHaveLength(0);
    const signed = await signedIn();
    signed.fake.hold('logout');
    void signed.store.logout();
    void signed.store.logout();
    expect(signed.fake.sent('logout')).toHaveLength(1);
  });
});

describe('document handshake', () => {
  it('sends one shell_ready per document and revision, and ignores an older snapshot', async () => {
    const { fake, store } = setup();
    fake.answer('shell_ready', null);
    const boot = store.get();
    store.shellReady(boot, '1');
    store.shellReady(boot, '1');
    expect(fake.sent('shell_ready')).toEqual([{ op: 'shell_ready', document: '1', revision: null }]);

    answerWorkspace(fake);
    await store.refresh();
    await flush();
    store.shellReady(boot, '1');
    expect(fake.sent('shell_ready')).toHaveLength(1);
    store.shellReady(store.get(), '1');
    expect(fake.sent('shell_ready').at(-1)).toEqual({ op: 'shell_ready', document: '1', revision: REVISION });
    store.shellReady(store.get(), '1');
    expect(fake.sent('shell_ready')).toHaveLength(2);
  });

  it('a failed send is repeated by the next render and by the next refresh tick', async () => {
    const { fake, store } = setup();
    fake.fail('shell_ready', { status: 503, code: 'daemon_unavailable' });
    fake.answer('session', { revision: null, signing_out: false, version: '1.0' });
    store.shellReady(store.get(), '2');
    await flush();
    store.shellReady(store.get(), '2');
    expect(fake.sent('shell_ready')).toHaveLength(2);
    await flush();

    // No new render: the refresh loop's tick sends it again, before its session check.
    fake.answer('shell_ready', null);
    const sentBefore = fake.requests.length;
    await store.refresh();
    expect(fake.requests.slice(sentBefore).map((request) => request.op)).toEqual(['shell_ready', 'session']);
    await store.refresh();
    expect(fake.sent('shell_ready')).toHaveLength(3);
  });

  it('carries the revision being signed out', async () => {
    const { fake, store } = await signedIn();
    fake.fail('logout', { status: 503, code: 'daemon_unavailable' });
    fake.answer('session', { revision: REVISION, signing_out: true, version: '0.2.67' });
    await store.logout();
    store.shellReady(store.get(), '4');
    expect(fake.sent('shell_ready').at(-1)).toEqual({ op: 'shell_ready', document: '4', revision: REVISION });
  });
});
