import { describe, expect, it, vi } from 'vitest';
import { DesktopStore } from './DesktopStore';
import { accountReply, answerWorkspace, FakeDesktop, flush, memoryStorage, REVISION } from './fakeDesktop';
import { SessionStore } from './sessionStore';

const guestReply = { revision: null, signing_out: false, version: '0.2.67' };
const workspaceOps = ['account', 'sync', 'topics', 'dms', 'contacts', 'unread', 'devices', 'settings', 'inbox'];

function signIn(fake: FakeDesktop) {
  const hooks = { prepare: vi.fn(), open: vi.fn() };
  const store = new SessionStore(hooks, fake.call, memoryStorage());
  return { hooks, store };
}

function workspaceCalls(fake: FakeDesktop) {
  return fake.requests.filter((request) => workspaceOps.includes(request.op));
}

describe('the sign-in store', () => {
  it('shows a guest the sign-in screen and asks for the workspace once sign-in starts', async () => {
    const fake = new FakeDesktop().answer('session', guestReply);
    const { hooks, store } = signIn(fake);
    await store.refresh();
    expect(store.get()).toMatchObject({ phase: 'guest', version: '0.2.67' });
    expect(hooks.prepare).not.toHaveBeenCalled();

    fake.answer('begin_login', { code: 'ABCD-EFGH', interval: 5, expires_in: 600 });
    await store.beginLogin();
    expect(hooks.prepare).toHaveBeenCalledTimes(1);
    expect(store.get().challenge?.code).toBe('ABCD-EFGH');
    expect(hooks.open).not.toHaveBeenCalled();
    expect(workspaceCalls(fake)).toEqual([]);
  });

  it('hands a session it finds to the workspace with its account read under way, and keeps showing the screen it had', async () => {
    for (const phase of ['boot', 'guest'] as const) {
      const fake = new FakeDesktop().answer('session', guestReply);
      const { hooks, store } = signIn(fake);
      if (phase === 'guest') await store.refresh();
      const shown = store.get();
      fake.answer('session', { revision: REVISION, signing_out: false, version: '0.2.67' });
      await store.refresh();
      expect(hooks.open, phase).toHaveBeenCalledTimes(1);
      expect(store.get(), phase).toBe(shown);
      expect(workspaceCalls(fake), phase).toEqual([{ op: 'account', snapshot: true, revision: REVISION }]);
      // A later check of the same session reads nothing again.
      await store.refresh();
      expect(workspaceCalls(fake), phase).toHaveLength(1);
      expect(store.takeFound(), phase).toMatchObject({ revision: REVISION, version: '0.2.67' });
    }
  });

  it('forgets a found session that a later check no longer finds', async () => {
    const fake = new FakeDesktop().answer('session', { revision: REVISION, signing_out: false, version: '0.2.67' });
    const { store } = signIn(fake);
    await store.refresh();
    fake.answer('session', guestReply);
    await store.refresh();
    expect(store.takeFound()).toBeUndefined();
    expect(store.get().phase).toBe('guest');
  });

  it('finishes a sign-out left unconfirmed before the reload without the workspace', async () => {
    const fake = new FakeDesktop().answer('session', { revision: REVISION, signing_out: true, version: '0.2.67' });
    const { hooks, store } = signIn(fake);
    await store.refresh();
    expect(store.get()).toMatchObject({ phase: 'signout', notice: 'logoutUnconfirmed' });

    fake.answer('logout', null);
    await store.logout();
    expect(fake.sent('logout')).toEqual([{ op: 'logout', revision: REVISION }]);
    expect(store.get().phase).toBe('guest');
    // A late reply that still names the signed-out revision is no session.
    fake.answer('session', { revision: REVISION, signing_out: false, version: '0.2.67' });
    await store.refresh();
    expect(store.get().phase).toBe('guest');
    expect(hooks.open).not.toHaveBeenCalled();
  });
});

describe('the workspace store following the sign-in store', () => {
  async function handedOver() {
    const fake = new FakeDesktop().answer('session', guestReply).answer('shell_ready', null);
    const { store: first } = signIn(fake);
    first.shellReady(first.get(), '3');
    await first.refresh();
    answerWorkspace(fake);
    await first.refresh();
    const next = DesktopStore.following(first);
    return { fake, first, next };
  }

  it('takes over the view and the handshake, then opens the session it checks itself', async () => {
    const { fake, first, next } = await handedOver();
    expect(next.get()).toBe(first.get());
    next.shellReady(next.get(), '3');
    expect(fake.sent('shell_ready')).toHaveLength(1);

    await next.refresh();
    expect(next.get()).toMatchObject({ phase: 'workspace', account: { id: expect.any(String) } });
    next.shellReady(next.get(), '3');
    expect(fake.sent('shell_ready')).toEqual([
      { op: 'shell_ready', document: '3', revision: null },
      { op: 'shell_ready', document: '3', revision: REVISION },
    ]);
  });

  // The sign-in store found the session; the workspace's store takes it with what that
  // store sent for it.
  async function foundAndFollowed(fake: FakeDesktop) {
    const { store: first } = signIn(fake);
    await first.refresh();
    return DesktopStore.following(first, first.takeFound());
  }

  it('opens the session the sign-in store found without checking it again, and reads its account once', async () => {
    const fake = new FakeDesktop();
    answerWorkspace(fake);
    const next = await foundAndFollowed(fake);
    expect(next.get().phase).toBe('workspace');
    expect(fake.sent('session')).toHaveLength(1);

    await next.refresh();
    // One check, found by the sign-in store. The account read sent ahead served the first load,
    // the load after the sync read it again.
    expect(fake.sent('session')).toHaveLength(1);
    expect(fake.sent('account')).toEqual([
      { op: 'account', snapshot: true, revision: REVISION },
      { op: 'account', snapshot: true, revision: REVISION },
    ]);
    expect(fake.requests.map((request) => request.op).slice(0, 3)).toEqual(['session', 'account', 'inbox']);
    expect(next.get()).toMatchObject({ phase: 'workspace', account: { id: expect.any(String) }, loaded: { topics: true } });
    // The next tick checks the session again.
    await next.refresh();
    expect(fake.sent('session')).toHaveLength(2);
  });

  it('sends every request of the first load once and in its order, as one store that checks the session itself', async () => {
    const trustedDenials = () => memoryStorage({ [`tolvi.denied-rooms.${REVISION}`]: '[]' });
    const cases = [
      { name: 'answers at once', storage: memoryStorage, account: 'answered' },
      { name: 'stored denied rooms trusted', storage: trustedDenials, account: 'answered' },
      { name: 'account answered after the hand-over', storage: memoryStorage, account: 'late' },
      { name: 'account unavailable', storage: memoryStorage, account: 'failed' },
    ] as const;
    for (const { name, storage, account } of cases) {
      let beforeHandOver: string[] = [];
      const run = async (handOver: boolean) => {
        const fake = new FakeDesktop();
        answerWorkspace(fake);
        if (account === 'late') fake.hold('account');
        if (account === 'failed') fake.fail('account', { status: 503, code: 'daemon_unavailable' });
        let next: DesktopStore;
        if (handOver) {
          const first = new SessionStore({ prepare: vi.fn(), open: vi.fn() }, fake.call, storage());
          await first.refresh();
          await flush();
          beforeHandOver = fake.requests.map((request) => request.op);
          next = DesktopStore.following(first, first.takeFound());
        } else {
          next = new DesktopStore(fake.call, storage());
        }
        const refreshed = next.refresh();
        await flush();
        if (account === 'late') fake.next('account').resolve(accountReply());
        fake.answer('account', accountReply());
        await refreshed;
        return { requests: fake.requests, view: next.get() };
      };
      const handedOver = await run(true);
      const alone = await run(false);
      expect(handedOver.requests, name).toEqual(alone.requests);
      expect(handedOver.view, name).toEqual(alone.view);
      // Sent while the workspace's code loaded: what the load sends once the account is read.
      const lists = ['inbox', 'topics', 'dms', 'devices', 'settings', 'contacts', 'unread'];
      expect(beforeHandOver, name).toEqual(['session', 'account', ...(account === 'answered' ? lists : [])]);
    }
  });

  it('takes the account read sent ahead as its own read, with its failures', async () => {
    const cases = [
      { name: 'session ended', fail: { status: 401, code: 'unauthorized' }, phase: 'guest', notice: 'sessionEnded', accounts: 1 },
      { name: 'not in the snapshot', fail: { status: 409, code: 'cache_miss' }, phase: 'workspace', notice: undefined, accounts: 2 },
      { name: 'runtime away', fail: { status: 503, code: 'daemon_unavailable' }, phase: 'workspace', notice: 'localUnavailable', accounts: 1 },
    ];
    for (const { name, fail, phase, notice, accounts } of cases) {
      const fake = new FakeDesktop();
      answerWorkspace(fake);
      fake.answer('account', (request) => {
        if (request.snapshot === true) throw fail;
        return accountReply();
      });
      const next = await foundAndFollowed(fake);
      await next.refresh();
      expect(next.get().phase, name).toBe(phase);
      expect(next.get().notice, name).toBe(notice);
      const sent = fake.sent('account').slice(0, accounts);
      expect(sent, name).toEqual(
        [{ op: 'account', snapshot: true, revision: REVISION }, { op: 'account', snapshot: false, revision: REVISION }].slice(0, accounts),
      );
      if (phase === 'guest') expect(fake.sent('topics'), name).toEqual([]);
      if (name === 'not in the snapshot') expect(next.get().account, name).toBeDefined();
    }
  });

  it('checks the session itself when the sign-in store holds none for it', async () => {
    const fake = new FakeDesktop().answer('session', { revision: REVISION, signing_out: false, version: '0.2.67' });
    const { store: first } = signIn(fake);
    await first.refresh();
    fake.answer('session', guestReply);
    await first.refresh();
    answerWorkspace(fake);
    const next = DesktopStore.following(first, first.takeFound());
    expect(next.get().phase).toBe('guest');
    await next.refresh();
    expect(fake.sent('session')).toHaveLength(3);
    expect(next.get()).toMatchObject({ phase: 'workspace', account: { id: expect.any(String) } });
  });

  it('leaves the sign-in store silent', async () => {
    const { fake, first } = await handedOver();
    const sent = fake.requests.length;
    const listener = vi.fn();
    first.subscribe(listener);
    await first.refresh();
    await first.beginLogin();
    first.shellReady(first.get(), '4');
    await flush();
    expect(fake.requests).toHaveLength(sent);
    expect(listener).not.toHaveBeenCalled();
  });

  it('repeats a handshake the sign-in store could not deliver', async () => {
    const unavailable = { status: 503, code: 'daemon_unavailable' };
    const fake = new FakeDesktop().answer('session', guestReply).fail('shell_ready', unavailable);
    const { store: first } = signIn(fake);
    first.shellReady(first.get(), '3');
    await first.refresh();
    answerWorkspace(fake);
    fake.fail('shell_ready', unavailable);
    await first.refresh();
    const next = DesktopStore.following(first);
    fake.answer('shell_ready', null);
    const before = fake.sent('shell_ready').length;
    await next.refresh();
    expect(fake.sent('shell_ready').slice(before, before + 1)).toEqual([
      { op: 'shell_ready', document: '3', revision: null },
    ]);
  });
});
