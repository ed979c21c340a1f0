import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RootView } from '../RootView';
import type { WorkspacePages } from '../screens';
import { DesktopStore } from '../store/DesktopStore';
import { answerWorkspace, FakeDesktop, flush, memoryStorage, REVISION } from '../store/fakeDesktop';
import { SessionStore } from '../store/sessionStore';
import type { SignInStore } from '../store/signInStore';
import { documentNumber } from './documentNumber';
import { workspaceFrame } from './workspace';
import type { WorkspacePageProps } from './WorkspacePage';

// The pages of the workspace are tested on their own: here each is a heading naming its
// page, and the devices page stores a leave guard that the test controls.
const guard = vi.hoisted(() => ({ current: null as null | ((proceed: () => void, button: HTMLElement | null) => void) }));
vi.mock('./WorkspacePage', () => ({
  WorkspacePage({ view, leaveDevice }: WorkspacePageProps) {
    const devices = view.page === 'devices';
    useEffect(() => {
      if (!devices) return undefined;
      leaveDevice.current = guard.current;
      return () => {
        leaveDevice.current = null;
      };
    }, [devices, leaveDevice]);
    return <h2>{`page ${view.page}`}</h2>;
  },
}));

let visibility: DocumentVisibilityState = 'visible';

beforeEach(() => {
  visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  window.localStorage.clear();
  window.history.replaceState(null, '', '/?tolvi_document=5');
  guard.current = null;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function settle() {
  await act(async () => {
    await flush();
  });
}

// The page's own order: the sign-in store checks the session; one it finds is opened by
// the workspace's store, which takes over the view (here at once, in the page after the
// workspace's code has loaded).
function mount(fake: FakeDesktop) {
  let current: SignInStore | undefined;
  let opened: DesktopStore | undefined;
  const frame = workspaceFrame({} as WorkspacePages);
  const signIn = new SessionStore(
    {
      prepare: () => undefined,
      open: () => {
        if (opened !== undefined) return;
        opened = DesktopStore.following(signIn);
        current = opened;
        rendered.rerender(<RootView desktop={opened} workspace={frame} />);
      },
    },
    fake.call,
    memoryStorage(),
  );
  current = signIn;
  const rendered = render(<RootView desktop={signIn} />);
  return { store: () => current as SignInStore, ...rendered };
}

async function workspace(fake = new FakeDesktop()) {
  answerWorkspace(fake);
  const context = mount(fake);
  await settle();
  await screen.findByRole('navigation', { name: 'Workspace navigation' });
  return { fake, ...context, store: context.store() as DesktopStore };
}

const guest = { revision: null, signing_out: false, version: '0.2.67' };

describe('documentNumber', () => {
  it.each([
    ['?tolvi_document=5', '5'],
    ['?a=1&tolvi_document=12&tolvi_document=13', '12'],
    ['?tolvi_document=%2B7', '+7'],
    ['', '0'],
    ['?other=1', '0'],
  ])('reads %j as %j', (search, document) => {
    expect(documentNumber(() => search)).toBe(document);
  });

  it('counts an unreadable URL as "0"', () => {
    expect(
      documentNumber(() => {
        throw new Error('no location');
      }),
    ).toBe('0');
  });
});

describe('RootView handshake', () => {
  it('reports the document with no revision before the first session check, then the revision once', async () => {
    const fake = new FakeDesktop();
    answerWorkspace(fake);
    mount(fake);
    expect(fake.requests.slice(0, 2)).toEqual([{ op: 'shell_ready', document: '5', revision: null }, { op: 'session' }]);
    await settle();
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await flush();
    });
    expect(fake.sent('shell_ready')).toEqual([
      { op: 'shell_ready', document: '5', revision: null },
      { op: 'shell_ready', document: '5', revision: REVISION },
    ]);
  });

  it('sends the first session check in the task that first draws the page, not after its paint', async () => {
    const fake = new FakeDesktop().answer('shell_ready', null).answer('session', guest);
    const store = new SessionStore({ prepare: () => undefined, open: () => undefined }, fake.call, memoryStorage());
    const container = document.body.appendChild(document.createElement('div'));
    // The boot's own render, outside the test renderer's act, which would run every effect at once.
    const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const wasAct = actEnvironment.IS_REACT_ACT_ENVIRONMENT;
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    const root = createRoot(container);
    try {
      // A mutation observer reports right after the task that put the page into the document.
      const drawn = new Promise<string[]>((resolve) => {
        const observer = new MutationObserver(() => {
          observer.disconnect();
          resolve(fake.requests.map((request) => request.op));
        });
        observer.observe(container, { childList: true });
      });
      root.render(<RootView desktop={store} />);
      expect(await drawn).toEqual(['shell_ready', 'session']);
    } finally {
      root.unmount();
      actEnvironment.IS_REACT_ACT_ENVIRONMENT = wasAct;
      container.remove();
    }
  });

  it('reports document "0" when the URL has none', () => {
    window.history.replaceState(null, '', '/');
    const fake = new FakeDesktop();
    mount(fake);
    expect(fake.requests[0]).toEqual({ op: 'shell_ready', document: '0', revision: null });
  });
});

describe('RootView refresh loop', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  });

  async function tick(ms: number) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  }

  it('checks the session at once and every 8 seconds', async () => {
    const fake = new FakeDesktop().answer('shell_ready', null).answer('session', guest);
    mount(fake);
    await settle();
    expect(fake.sent('session')).toHaveLength(1);
    await tick(7999);
    expect(fake.sent('session')).toHaveLength(1);
    await tick(1);
    expect(fake.sent('session')).toHaveLength(2);
    await tick(16000);
    expect(fake.sent('session')).toHaveLength(4);
  });

  it('sends nothing while hidden, and refreshes at once when shown again', async () => {
    visibility = 'hidden';
    const fake = new FakeDesktop().answer('shell_ready', null).answer('session', guest);
    mount(fake);
    await settle();
    await tick(3 * 8000);
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      document.dispatchEvent(new Event('visibilitychange'));
      await flush();
    });
    expect(fake.sent('session')).toHaveLength(0);
    // The handshake is not a refresh: it goes out whatever the visibility.
    expect(fake.sent('shell_ready')).toHaveLength(1);
    visibility = 'visible';
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'));
      await flush();
    });
    expect(fake.sent('session')).toHaveLength(1);
  });

  it('refreshes on focus and stops when the view goes away', async () => {
    const fake = new FakeDesktop().answer('shell_ready', null).answer('session', guest);
    const { unmount } = mount(fake);
    await settle();
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await flush();
    });
    expect(fake.sent('session')).toHaveLength(2);
    unmount();
    await tick(5 * 8000);
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    await flush();
    expect(fake.sent('session')).toHaveLength(2);
  });
});

describe('RootView routing', () => {
  it('shows the session screen while the session is being checked', () => {
    const fake = new FakeDesktop().answer('shell_ready', null);
    mount(fake);
    screen.getByRole('heading', { level: 1, name: 'Opening your workspace…' });
    expect(screen.queryByRole('navigation')).toBeNull();
  });

  it('shows the sign-in screen with the notice, and neither toolbar nor banner, to a guest', async () => {
    const fake = new FakeDesktop().answer('shell_ready', null).answer('session', guest).answer('begin_login', {
      code: 'ABCD',
      interval: 5,
      expires_in: 600,
    });
    const { store: current } = mount(fake);
    await settle();
    const store = current();
    fake.fail('session', { status: 503, code: 'daemon_unavailable' });
    await act(async () => {
      await store.refresh();
    });
    expect(store.get()).toMatchObject({ phase: 'guest', notice: 'sessionUnavailable' });
    screen.getByRole('heading', { level: 1, name: 'Sign in to TOLVI' });
    expect(screen.getByRole('status').textContent).toBe('Could not check whether you’re signed in');
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(document.querySelector('.workspace-notice')).toBeNull();
  });

  it('opens the workspace on the dashboard and moves between pages', async () => {
    const { store } = await workspace();
    const nav = screen.getByRole('navigation', { name: 'Workspace navigation' });
    await screen.findByRole('heading', { level: 2, name: 'page home' });
    expect(within(nav).getByRole('button', { name: 'TOLVI · Dashboard' }).getAttribute('aria-current')).toBe('page');
    const pages = [
      ['Topics', 'topics'],
      ['Direct messages', 'dms'],
      ['Contacts', 'contacts'],
      ['Devices', 'devices'],
      ['Inbox', 'inbox'],
      ['TOLVI · Dashboard', 'home'],
    ] as const;
    for (const [button, page] of pages) {
      fireEvent.click(within(nav).getByRole('button', { name: button }));
      await settle();
      expect(store.get().page).toBe(page);
      screen.getByRole('heading', { level: 2, name: `page ${page}` });
      const pressed = within(nav).getByRole('button', { name: button });
      expect(pressed.getAttribute('aria-current')).toBe('page');
      expect(pressed.closest('li')?.hasAttribute('data-selected')).toBe(true);
    }
  });

  it('shows the workspace notice in a banner', async () => {
    const fake = new FakeDesktop();
    const { store } = await workspace(fake);
    fake.fail('sync', { status: 503, code: 'daemon_unavailable' });
    await act(async () => {
      await store.refresh(true);
    });
    const banner = document.querySelector('.workspace-notice') as HTMLElement;
    expect(within(banner).getByRole('status').textContent).toBe('Sync didn’t finish. Try again later.');
  });
});

describe('RootView leave guard', () => {
  it('hands a page change away from the devices page to the stored guard', async () => {
    const calls: Array<[() => void, HTMLElement | null]> = [];
    guard.current = (proceed, button) => calls.push([proceed, button]);
    const { store } = await workspace();
    const nav = screen.getByRole('navigation');
    fireEvent.click(within(nav).getByRole('button', { name: 'Devices' }));
    screen.getByRole('heading', { name: 'page devices' });

    // The current page's entry never asks the guard.
    fireEvent.click(within(nav).getByRole('button', { name: 'Devices' }));
    expect(calls).toHaveLength(0);

    const topics = within(nav).getByRole('button', { name: 'Topics' });
    fireEvent.click(topics);
    expect(calls).toHaveLength(1);
    expect(calls[0]?.[1]).toBe(topics);
    expect(store.get().page).toBe('devices');
    await act(async () => {
      calls[0]?.[0]();
      await flush();
    });
    expect(store.get().page).toBe('topics');
  });
});

describe('RootView toolbar', () => {
  it('labels the inbox with the pending requests in the chosen language', async () => {
    window.localStorage.setItem('tolvi.locale', 'zh-CN');
    const fake = new FakeDesktop();
    answerWorkspace(fake);
    fake.answer('inbox', { items: [], pending_count: 1234, has_more: false });
    mount(fake);
    await settle();
    const nav = await screen.findByRole('navigation', { name: '工作区导航' });
    const inbox = within(nav).getByRole('button', { name: '收件箱 · 1,234 条待回复请求' });
    expect(inbox.querySelector('.inbox-count')?.textContent).toBe('99+');
    expect(document.documentElement.lang).toBe('zh-CN');
  });

  it('shows the unread mark only while there are unread conversations', async () => {
    const fake = new FakeDesktop();
    answerWorkspace(fake);
    fake.answer('unread', { unread_count: 2 });
    const { store: current } = mount(fake);
    await settle();
    const nav = await screen.findByRole('navigation');
    const store = current();
    within(nav).getByRole('img', { name: 'You have unread conversations' });
    fake.answer('unread', { unread_count: 0 });
    await act(async () => {
      await store.refresh(true);
    });
    expect(within(nav).queryByRole('img', { name: 'You have unread conversations' })).toBeNull();
  });

  it('refreshes on the sync button, busy while syncing', async () => {
    const fake = new FakeDesktop();
    await workspace(fake);
    const nav = screen.getByRole('navigation');
    fake.hold('sync');
    fireEvent.click(within(nav).getByRole('button', { name: 'Refresh · Online' }));
    await settle();
    const busy = within(nav).getByRole('button', { name: 'Refreshing… · Online' });
    expect(busy).toHaveProperty('disabled', true);
    expect(busy.getAttribute('aria-busy')).toBe('true');
    fake.next('sync').resolve({ synced_at: '2026-03-02T09:00:00Z' });
    await settle();
    within(nav).getByRole('button', { name: 'Refresh · Online' });
  });

  it('keeps the language chosen on the sign-in screen', async () => {
    const fake = new FakeDesktop().answer('shell_ready', null).answer('session', guest);
    mount(fake);
    await settle();
    fireEvent.change(screen.getByRole('combobox', { name: 'Language' }), { target: { value: 'zh-CN' } });
    await settle();
    screen.getByRole('heading', { name: '登录 TOLVI' });
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(window.localStorage.getItem('tolvi.locale')).toBe('zh-CN');
  });
});
