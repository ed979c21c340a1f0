import { describe, expect, it, vi } from 'vitest';
import { DesktopStore } from './DesktopStore';
import { answerWorkspace, FakeDesktop, flush, memoryStorage, REVISION } from './fakeDesktop';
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

  it('hands a session it finds to the workspace and keeps showing the screen it had', async () => {
    for (const phase of ['boot', 'guest'] as const) {
      const fake = new FakeDesktop().answer('session', guestReply);
      const { hooks, store } = signIn(fake);
      if (phase === 'guest') await store.refresh();
      const shown = store.get();
      fake.answer('session', { revision: REVISION, signing_out: false, version: '0.2.67' });
      await store.refresh();
      expect(hooks.open, phase).toHaveBeenCalledTimes(1);
      expect(store.get(), phase).toBe(shown);
      expect(workspaceCalls(fake), phase).toEqual([]);
    }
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
