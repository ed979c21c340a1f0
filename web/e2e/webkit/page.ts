// Opens the built page in the shared MiniBrowser session with the scripted bridge, and
// waits for conditions inside the page.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { inject } from 'vitest';
import type { DesktopRequest, Reply, Script } from '../fakeBridge';
import { refusePath, scriptStorageKey } from '../globalSetup';
import { Session, WebDriverError, type ElementRef } from './driver';

export function browser(): Session {
  return new Session(inject('driverUrl'), inject('sessionId'));
}

// A new document with an empty local storage and the given script behind the bridge.
export async function openPage(session: Session, script: Script, document = '1', base = inject('baseUrl')): Promise<void> {
  await session.navigate(`${base}/__blank`);
  await session.run(
    (key: string, json: string) => {
      localStorage.clear();
      sessionStorage.clear();
      sessionStorage.setItem(key, json);
    },
    scriptStorageKey,
    JSON.stringify(script),
  );
  await session.navigate(`${base}/?tolvi_document=${document}`);
}

// How a script fails when the page navigates while it runs, or when it runs in a document
// whose own scripts have not started yet: worth asking again.
export function duringNavigation(error: unknown): boolean {
  return error instanceof WebDriverError && ['javascript error', 'unknown error', 'script timeout'].includes(error.code);
}

// Runs the check in the page until it answers something other than null, undefined or
// false, and gives that answer back. A navigation may end any run of the check: the wait
// goes on across it, and names the last failure if the deadline passes.
export async function waitFor<Result, Args extends unknown[]>(
  session: Pick<Session, 'run'>,
  what: string,
  check: (...args: Args) => Result,
  ...args: Args
): Promise<NonNullable<Awaited<Result>>> {
  const deadline = Date.now() + 30_000;
  let failure: unknown = null;
  for (;;) {
    try {
      const value = await session.run(check, ...args);
      if (value !== null && value !== undefined && value !== false) return value as NonNullable<Awaited<Result>>;
      failure = null;
    } catch (error) {
      if (!duringNavigation(error)) throw error;
      failure = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${failure === null ? '' : ` (last: ${String(failure)})`}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The first shown element matching the selector whose accessible label or text is the
// name, else the first whose label or text starts with it.
export function findNamed(selector: string, name: string): Element | null {
  const shown = Array.from(document.querySelectorAll(selector)).filter((element) => element.getClientRects().length > 0);
  const label = (element: Element) => element.getAttribute('aria-label') ?? (element.textContent ?? '').trim();
  return shown.find((element) => label(element) === name) ?? shown.find((element) => label(element).startsWith(name)) ?? null;
}

export function element(session: Session, what: string, selector: string, name?: string): Promise<ElementRef> {
  return waitFor(
    session,
    what,
    (css: string, label: string | null, finder: string) => {
      const find = new Function(`return (${finder})`)() as (selector: string, name: string) => Element | null;
      return label === null ? document.querySelector(css) : find(css, label);
    },
    selector,
    name ?? null,
    findNamed.toString(),
  ) as unknown as Promise<ElementRef>;
}

export async function click(session: Session, what: string, selector: string, name?: string): Promise<void> {
  await session.click(await element(session, what, selector, name));
}

export function calls(session: Session, op: string): Promise<DesktopRequest[]> {
  return session.run((name: string) => window.__fake.calls.filter((call) => call.op === name), op);
}

export async function reply(session: Session, op: string, answer: Reply | readonly Reply[]): Promise<void> {
  await session.run((name: string, value: Reply | readonly Reply[]) => window.__fake.reply(name, value), op, answer);
}

// Scrolls the element by the distance that `measure` gives in the page, as a reader would:
// returns once the page has seen the scroll event.
export async function scrollBy(session: Session, selector: string, measure: () => number): Promise<void> {
  const script = `const done = arguments[arguments.length - 1];
    const scroller = document.querySelector(arguments[0]);
    const distance = (${measure.toString()})();
    scroller.addEventListener('scroll', () => requestAnimationFrame(() => done(true)), { once: true });
    scroller.scrollTop += distance;`;
  await session.call('POST', '/execute/async', { script, args: [selector] });
}

// A refresh as the window's focus starts one.
export async function refresh(session: Session): Promise<void> {
  const before = (await calls(session, 'sync')).length;
  await session.run(() => window.dispatchEvent(new Event('focus')));
  await waitFor(session, 'a refresh', (count: number) => window.__fake.calls.filter((call) => call.op === 'sync').length > count, before);
}

// With TOLVI_SCREENSHOTS set to a directory, keeps a picture of the page for review.
export async function keepScreenshot(session: Session, name: string): Promise<void> {
  const dir = process.env.TOLVI_SCREENSHOTS;
  if (dir === undefined || dir === '') return;
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}-webkitgtk.png`), await session.screenshot());
}

// Has the page's server refuse the files whose path starts with `prefix` (none: serve all).
export async function refuseFiles(prefix: string | null): Promise<void> {
  const query = prefix === null ? '' : `?prefix=${encodeURIComponent(prefix)}`;
  const response = await fetch(`${inject('baseUrl')}${refusePath}${query}`);
  if (!response.ok) throw new Error(`the page server did not take ${refusePath}: ${response.status}`);
}
