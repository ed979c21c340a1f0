import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState, useSyncExternalStore, type ComponentType } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeTranslator, type Locale } from '../i18n';
import type { ScreenProps } from '../screens';
import { DesktopStore } from '../store/DesktopStore';
import { FakeDesktop, flush, memoryStorage } from '../store/fakeDesktop';
import { initialView, type View } from '../store/view';
import { LanguageSelect } from './LanguageSelect';
import { SessionScreen } from './SessionScreen';
import { SignInScreen } from './SignInScreen';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function Live({ store, Screen }: { store: DesktopStore; Screen: ComponentType<ScreenProps> }) {
  const view = useSyncExternalStore(store.subscribe, store.get);
  const [locale, chooseLocale] = useState<Locale>('en');
  return <Screen desktop={store} view={view} t={makeTranslator(locale)} locale={locale} chooseLocale={chooseLocale} />;
}

async function settle() {
  await act(async () => {
    await flush();
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const guestSession = { revision: null, signing_out: false, version: '0.2.67' };

// A store in phase "guest" with the sign-in screen shown.
async function signInScreen() {
  const fake = new FakeDesktop();
  fake.answer('session', guestSession);
  const store = new DesktopStore(fake.call, memoryStorage());
  await store.refresh();
  expect(store.get().phase).toBe('guest');
  const rendered = render(<Live store={store} Screen={SignInScreen} />);
  return { fake, store, ...rendered };
}

async function withChallenge(challenge: Record<string, unknown> = { code: 'WDJB-MJHT', interval: 5, expires_in: 900 }) {
  const context = await signInScreen();
  context.fake.answer('begin_login', challenge);
  fireEvent.click(screen.getByRole('button', { name: 'Get sign-in code' }));
  await settle();
  screen.getByRole('heading', { name: 'Approve this computer' });
  return context;
}

describe('SessionScreen', () => {
  const situations: ReadonlyArray<{
    name: string;
    view: Partial<View>;
    heading: string;
    body?: string;
    action?: string;
    help: boolean;
  }> = [
    { name: 'boot, no notice', view: { phase: 'boot' }, heading: 'Opening your workspace…', help: false },
    {
      name: 'boot, session check failed',
      view: { phase: 'boot', notice: 'sessionUnavailable' },
      heading: 'Could not check whether you’re signed in',
      body: 'Check again to find out whether you can open your workspace.',
      action: 'Check sign-in again',
      help: true,
    },
    {
      name: 'sign-out running',
      view: { phase: 'signout', notice: 'signingOut', loginBusy: true },
      heading: 'Signing out…',
      body: 'Your workspace stays hidden until sign-out is confirmed.',
      help: false,
    },
    {
      name: 'sign-out unconfirmed',
      view: { phase: 'signout', notice: 'logoutUnconfirmed' },
      heading: 'Sign-out not confirmed',
      body: 'Your workspace stays hidden. Closing this window does not sign you out.',
      action: 'Retry sign-out',
      help: true,
    },
    {
      name: 'sign-out failed, runtime too old',
      view: { phase: 'signout', notice: 'updateRequired' },
      heading: 'Update the local TOLVI runtime to continue.',
      body: 'Your workspace stays hidden. Closing this window does not sign you out.',
      action: 'Retry sign-out',
      help: false,
    },
    {
      name: 'a notice while busy offers no action',
      view: { phase: 'boot', notice: 'sessionUnavailable', loginBusy: true },
      heading: 'Could not check whether you’re signed in',
      body: 'Check again to find out whether you can open your workspace.',
      help: false,
    },
  ];

  it.each(situations)('$name', ({ view, heading, body, action, help }) => {
    const desktop = { refresh: vi.fn(), logout: vi.fn() } as unknown as DesktopStore;
    const shown = { ...initialView('0.2.67'), ...view };
    render(<SessionScreen desktop={desktop} view={shown} t={makeTranslator('en')} locale="en" chooseLocale={vi.fn()} />);
    const title = screen.getByRole('heading', { level: 1 });
    expect(title.textContent).toBe(heading);
    expect(document.activeElement).toBe(title);
    const paragraphs = [...document.querySelectorAll('p')].map((p) => p.textContent);
    if (body === undefined) expect(paragraphs).toEqual([]);
    else expect(paragraphs[0]).toBe(body);
    const buttons = screen.queryAllByRole('button');
    expect(buttons.map((button) => button.textContent)).toEqual(action === undefined ? [] : [action]);
    expect(paragraphs.some((text) => text?.startsWith('Still stuck?'))).toBe(help);
    expect(screen.getByRole('img', { name: 'TOLVI' })).toBeTruthy();
  });

  it('checks sign-in again and shows the check as busy until it ends', async () => {
    const fake = new FakeDesktop();
    fake.fail('session', { status: 503, code: 'daemon_unavailable' });
    const store = new DesktopStore(fake.call, memoryStorage());
    await store.refresh();
    render(<Live store={store} Screen={SessionScreen} />);
    fake.hold('session');
    fireEvent.click(screen.getByRole('button', { name: 'Check sign-in again' }));
    await settle();
    const busy = screen.getByRole('button', { name: 'Checking sign-in…' });
    expect(busy.getAttribute('aria-busy')).toBe('true');
    expect(fake.waiting('session')).toBe(1);
    fake.next('session').resolve(guestSession);
    await settle();
    expect(store.get().phase).toBe('guest');
  });

  it('retries an unconfirmed sign-out', async () => {
    const fake = new FakeDesktop();
    fake.answer('session', { revision: 'rev-1', signing_out: false, version: '0.2.67' }).hold('account');
    const store = new DesktopStore(fake.call, memoryStorage());
    void store.refresh();
    await flush();
    expect(store.get().phase).toBe('workspace');
    fake.fail('logout', { status: 503, code: 'logout_unconfirmed' }).answer('session', {
      revision: 'rev-1',
      signing_out: true,
      version: '0.2.67',
    });
    await store.logout();
    render(<Live store={store} Screen={SessionScreen} />);
    screen.getByRole('heading', { name: 'Sign-out not confirmed' });
    fake.answer('logout', null).answer('session', guestSession);
    fireEvent.click(screen.getByRole('button', { name: 'Retry sign-out' }));
    await settle();
    expect(fake.sent('logout')).toEqual([
      { op: 'logout', revision: 'rev-1' },
      { op: 'logout', revision: 'rev-1' },
    ]);
    expect(store.get().phase).toBe('guest');
  });
});

describe('LanguageSelect', () => {
  it('offers both languages by their own names and reports the choice', () => {
    const choose = vi.fn();
    const { rerender } = render(<LanguageSelect locale="en" chooseLocale={choose} t={makeTranslator('en')} />);
    const select = screen.getByRole('combobox', { name: 'Language' }) as HTMLSelectElement;
    expect([...select.options].map((option) => [option.value, option.lang, option.text])).toEqual([
      ['en', 'en', 'English'],
      ['zh-CN', 'zh-CN', '简体中文'],
    ]);
    expect(select.value).toBe('en');
    fireEvent.change(select, { target: { value: 'zh-CN' } });
    expect(choose).toHaveBeenLastCalledWith('zh-CN');
    rerender(<LanguageSelect locale="zh-CN" chooseLocale={choose} t={makeTranslator('zh-CN')} />);
    const chinese = screen.getByRole('combobox', { name: '语言' }) as HTMLSelectElement;
    expect([...chinese.options].map((option) => option.text)).toEqual(['English', '简体中文']);
    fireEvent.change(chinese, { target: { value: 'en' } });
    expect(choose).toHaveBeenLastCalledWith('en');
  });
});

describe('SignInScreen', () => {
  it('offers a sign-in code, shows the version and takes the focus to its heading', async () => {
    await signInScreen();
    const heading = screen.getByRole('heading', { level: 1, name: 'Sign in to TOLVI' });
    expect(document.activeElement).toBe(heading);
    screen.getByText('Get a one-time code to sign in in your browser. Then return here for your topics and messages.');
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByText('0.2.67').tagName).toBe('CODE');
    fireEvent.change(screen.getByRole('combobox', { name: 'Language' }), { target: { value: 'zh-CN' } });
    screen.getByRole('heading', { name: '登录 TOLVI' });
    screen.getByRole('button', { name: '获取登录代码' });
  });

  it('shows the request for a code as busy, then the code with its expiry', async () => {
    const { fake } = await signInScreen();
    fireEvent.click(screen.getByRole('button', { name: 'Get sign-in code' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Getting a sign-in code…');
    expect(screen.getByRole('button', { name: 'Get sign-in code' }).getAttribute('aria-busy')).toBe('true');
    fake.next('begin_login').resolve({ code: 'WDJB-MJHT', interval: 5, expires_in: 900 });
    await settle();
    const heading = screen.getByRole('heading', { level: 1, name: 'Approve this computer' });
    expect(document.activeElement).toBe(heading);
    expect(screen.getByText('WDJB-MJHT').tagName).toBe('CODE');
    screen.getByText('Device code');
    screen.getByText(/^Expires at \d{1,2}:\d{2}/);
    expect(screen.getAllByRole('status').map((status) => status.textContent)).toEqual([
      'Waiting for approval. TOLVI opens your workspace once it’s confirmed.',
    ]);
  });

  it('shows a code whose lifetime is beyond any date, without its expiry', async () => {
    await withChallenge({ code: 'WDJB-MJHT', interval: 5, expires_in: 1e13 });
    expect(screen.getByText('WDJB-MJHT').tagName).toBe('CODE');
    expect(screen.queryByText(/^Expires at/)).toBeNull();
  });

  it.each([
    ['copied', true, 'Copied.'],
    ['not copied', false, 'Could not copy automatically. Select the text and copy it.'],
  ])('tells whether the code was %s', async (_, works, notice) => {
    const writeText = vi.fn(() => (works ? Promise.resolve() : Promise.reject(new Error('denied'))));
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    await withChallenge();
    fireEvent.click(screen.getByRole('button', { name: 'Copy device code' }));
    await settle();
    expect(writeText).toHaveBeenCalledWith('WDJB-MJHT');
    expect(screen.getAllByRole('status').map((status) => status.textContent)).toContain(notice);
  });

  it('shows the browser opening, and a browser that did not open', async () => {
    const { fake } = await withChallenge();
    fireEvent.click(screen.getByRole('button', { name: 'Open approval in browser' }));
    await settle();
    expect(screen.getByRole('button', { name: 'Opening browser…' }).getAttribute('aria-busy')).toBe('true');
    fake.next('open_login').reject({ status: 503, code: 'browser_unavailable' });
    await settle();
    screen.getByRole('button', { name: 'Open approval in browser' });
    expect(screen.getAllByRole('status')[0]?.textContent).toBe(
      'The approval page didn’t open. Try opening it again, or cancel to return to sign-in.',
    );
  });

  it('cancels back to the start', async () => {
    const { fake } = await withChallenge();
    fake.answer('cancel_login', null);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(fake.sent('cancel_login')).toHaveLength(1);
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Sign in to TOLVI' }));
  });

  it('says the code could not be had without a runtime, with the runtime help', async () => {
    const { fake } = await signInScreen();
    fake.fail('begin_login', { status: 503, code: 'daemon_unavailable' });
    fireEvent.click(screen.getByRole('button', { name: 'Get sign-in code' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe(
      'Couldn’t get a sign-in code. Check your Runtime, then try again.',
    );
    screen.getByText(/^Still stuck\? In your system monitor/);
  });

  it('shows the notice of an ended session', async () => {
    const fake = new FakeDesktop();
    const store = new DesktopStore(fake.call, memoryStorage());
    fake.answer('session', { revision: 'rev-1', signing_out: false, version: '1' }).hold('account');
    void store.refresh();
    await flush();
    fake.fail('session', { status: 401, code: 'unauthorized' });
    void store.refresh();
    await flush();
    expect(store.get()).toMatchObject({ phase: 'guest', notice: 'sessionEnded' });
    render(<Live store={store} Screen={SignInScreen} />);
    expect(screen.getByRole('status').textContent).toBe('Your session ended. Sign in again to continue.');
  });

  describe('polling', () => {
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
      vi.setSystemTime(Date.parse('2026-03-02T09:00:00Z'));
    });

    it('polls after the interval and waits 5 s longer after "slow_down"', async () => {
      const { fake } = await withChallenge();
      fake.fail('poll_login', { status: 428, code: 'slow_down' });
      await advance(4999);
      expect(fake.sent('poll_login')).toHaveLength(0);
      await advance(1);
      expect(fake.sent('poll_login')).toHaveLength(1);
      fake.fail('poll_login', { status: 428, code: 'authorization_pending' });
      await advance(9999);
      expect(fake.sent('poll_login')).toHaveLength(1);
      await advance(1);
      expect(fake.sent('poll_login')).toHaveLength(2);
      await advance(10000);
      expect(fake.sent('poll_login')).toHaveLength(3);
    });

    it('with less time left than the interval polls at the deadline, where the code expires', async () => {
      const { fake } = await withChallenge({ code: 'WDJB-MJHT', interval: 5, expires_in: 3 });
      await advance(2999);
      screen.getByRole('heading', { name: 'Approve this computer' });
      await advance(1);
      const heading = screen.getByRole('heading', { name: 'Approval code expired' });
      expect(document.activeElement).toBe(heading);
      screen.getByText('The old code no longer works. Get a new one to try again without leaving TOLVI.');
      expect(screen.queryByRole('status')).toBeNull();
      screen.getByRole('button', { name: 'Get a new code' });
      expect(fake.sent('poll_login')).toHaveLength(0);
    });

    it('arms no further poll once the screen is gone', async () => {
      const { fake, unmount } = await withChallenge();
      await advance(5000);
      expect(fake.waiting('poll_login')).toBe(1);
      unmount();
      fake.next('poll_login').reject({ status: 428, code: 'authorization_pending' });
      await advance(60000);
      expect(fake.sent('poll_login')).toHaveLength(1);
    });
  });
});
