// Opens the built page in Debian's chromium with the fake bridge, a fixed clock and a
// fixed locale and time zone.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { inject } from 'vitest';
import { accountReply, agentEntry, dmEntry, topicEntry } from '../core/store/fakeDesktop';
import { installFakeBridge, type DesktopRequest, type Reply, type Script } from './fakeBridge';

export const REVISION = 'rev-1';
export const START = new Date('2026-03-02T09:00:00Z');

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--headless',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

export const ok = (value: unknown): Reply => ({ ok: value });
export const fail = (status: number, code: string): Reply => ({ error: { status, code } });

export function session(revision: string | null, version = '0.2.67'): Reply {
  return ok({ revision, signing_out: false, version });
}

// Every read of a signed-in session, with a topic, a direct message and an agent.
export function workspaceScript(extra: Script = {}): Script {
  return {
    shell_ready: ok(null),
    session: session(REVISION),
    account: ok(accountReply()),
    sync: ok({ synced_at: '2026-03-02T09:00:00Z' }),
    topics: ok({ items: [topicEntry(1)], has_more: false }),
    dms: ok({ items: [dmEntry(2)], has_more: false }),
    contacts: ok({ items: [] }),
    unread: ok({ unread_count: 0 }),
    devices: ok({ items: [agentEntry(2)], has_more: false }),
    settings: ok({ settings: {} }),
    inbox: ok({ items: [], pending_count: 0, has_more: false }),
    preparations: ok({ items: [] }),
    history: ok({ items: [] }),
    ...extra,
  };
}

const loadedScripts = new WeakMap<Page, string[]>();

// The paths of the scripts the page has asked for so far, in order.
export function scriptsOf(page: Page): string[] {
  return [...(loadedScripts.get(page) ?? [])];
}

export interface OpenOptions {
  readonly document?: string | null;
  readonly colorScheme?: 'light' | 'dark';
  readonly locale?: string;
}

// The page's clock stands still: its timers run only when the test moves it
// (page.clock.runFor).
export async function openPage(browser: Browser, script: Script, options: OpenOptions = {}): Promise<Page> {
  const context = await browser.newContext({
    viewport: { width: 1180, height: 760 },
    locale: options.locale ?? 'en-US',
    timezoneId: 'UTC',
    colorScheme: options.colorScheme ?? 'light',
  });
  const page = await context.newPage();
  const scripts: string[] = [];
  loadedScripts.set(page, scripts);
  page.on('request', (request) => {
    if (request.resourceType() === 'script') scripts.push(new URL(request.url()).pathname);
  });
  await page.addInitScript(installFakeBridge, script);
  await page.clock.install({ time: START.getTime() - 60000 });
  await page.clock.pauseAt(START);
  const document = options.document === undefined ? '1' : options.document;
  await page.goto(`${inject('baseUrl')}/${document === null ? '' : `?tolvi_document=${document}`}`);
  return page;
}

export function calls(page: Page, op?: string): Promise<DesktopRequest[]> {
  return page.evaluate((name) => window.__fake.calls.filter((call) => name === undefined || call.op === name), op);
}

export async function ops(page: Page): Promise<string[]> {
  return (await calls(page)).map((call) => call.op);
}

// Lets pending promise chains and renders run without moving the page's clock: message
// channel rounds are not timers, so the installed clock leaves them alone.
export async function settle(page: Page, rounds = 20): Promise<void> {
  await page.evaluate(async (count) => {
    for (let i = 0; i < count; i += 1) {
      await new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
      });
    }
  }, rounds);
}

// Waits for the workspace page to replace its loading placeholder: the view library
// throttles showing lazily loaded content with a timer, so the stopped clock is moved
// meanwhile.
export async function pageShown(page: Page): Promise<void> {
  const content = page.locator('main.kit-app-content > *');
  for (let attempt = 0; attempt < 200; attempt += 1) {
    if ((await content.count()) > 0 && (await page.locator('main .page-loading').count()) === 0) return;
    await page.clock.runFor(100);
    await page.waitForTimeout(25);
  }
  throw new Error('the workspace page did not show');
}

// With TOLVI_SCREENSHOTS set to a directory, keeps a picture of the page for review.
export async function keepScreenshot(page: Page, name: string): Promise<void> {
  const dir = process.env.TOLVI_SCREENSHOTS;
  if (dir === undefined || dir === '') return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
}
