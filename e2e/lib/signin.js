// Signing in from the real window: the page's controls found by role and accessible name,
// a stand-in browser that records the address the program opens, and the approval page
// answered with plain HTTP as a browser would (its cookie, its form token, its Origin).

import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { eventually } from './harness.js';

// Runs in the page: the visible elements with `role` whose accessible name matches, inside
// the first element matching `within` (role and name too) when given. The name is
// aria-labelledby's text, else aria-label, else the text content, whitespace collapsed;
// that is all the controls here use.
const FIND = `
  const [query, withinQuery] = arguments;
  const implicit = {
    button: 'button, input[type=button], input[type=submit]',
    navigation: 'nav',
    combobox: 'select:not([multiple])',
    list: 'ul, ol',
    listitem: 'li',
    heading: 'h1, h2, h3, h4, h5, h6',
    form: 'form',
    textbox: 'textarea, input:not([type]), input[type=text]',
    link: 'a[href]',
    option: 'option',
  };
  const clean = (text) => (text ?? '').replace(/\\s+/g, ' ').trim();
  const nameOf = (el) => {
    const ids = el.getAttribute('aria-labelledby');
    if (ids) {
      const text = ids
        .split(/\\s+/)
        .map((id) => document.getElementById(id)?.textContent ?? '')
        .join(' ');
      if (clean(text)) return clean(text);
    }
    const label = el.getAttribute('aria-label');
    if (label !== null && clean(label)) return clean(label);
    return clean(el.textContent);
  };
  const visible = (el) => el.tagName === 'OPTION' || el.getClientRects().length > 0;
  const matches = (name, wanted) =>
    wanted.exact ? name === wanted.name : name.startsWith(wanted.name);
  const all = (root, wanted) => {
    const tags = implicit[wanted.role];
    const selector = '[role="' + wanted.role + '"]' + (tags ? ', ' + tags : '');
    return [...root.querySelectorAll(selector)].filter((el) => {
      const role = el.getAttribute('role');
      if (role !== null && role !== wanted.role) return false;
      return visible(el) && (wanted.name === undefined || matches(nameOf(el), wanted));
    });
  };
  let root = document;
  if (withinQuery) {
    root = all(document, withinQuery)[0];
    if (!root) return [];
  }
  return all(root, query);
`;

function query(role, name, exact) {
  return { role, name, exact: exact ?? true };
}

// The first visible element with `role` and accessible `name` (a prefix when exact is
// false), or null. `within` is {role, name} of an enclosing element.
export async function findByRole(driver, role, name, { exact, within } = {}) {
  const found = await driver.executeScript(
    FIND,
    query(role, name, exact),
    within ? query(within.role, within.name, within.exact) : null,
  );
  return found[0] ?? null;
}

export async function waitForRole(driver, role, name, options = {}) {
  const { within } = options;
  const what = `${role} "${name ?? ''}"${within ? ` in ${within.role} "${within.name}"` : ''}`;
  return eventually(() => findByRole(driver, role, name, options), what, options.ms ?? 20000);
}

export async function clickRole(driver, role, name, options = {}) {
  const element = await waitForRole(driver, role, name, options);
  await element.click();
  return element;
}

// Picks the option whose text is `optionText` in the select named `name`.
export async function chooseOption(driver, name, optionText) {
  const select = await waitForRole(driver, 'combobox', name);
  const option = await waitForRole(driver, 'option', optionText, {
    within: { role: 'combobox', name },
  });
  await select.click();
  await option.click();
  await eventually(
    async () =>
      (await driver.executeScript('return arguments[0].selectedOptions[0]?.textContent', select)) ===
      optionText,
    `"${optionText}" chosen in "${name}"`,
  );
}

// A program named xdg-open first on PATH (in `env`) that only appends the address it is
// given to a file, after the names in its environment to another.
export function installBrowser(dir, env) {
  const bin = join(dir, 'browser-bin');
  const log = join(dir, 'opened-addresses');
  const names = join(dir, 'browser-environment');
  mkdirSync(bin, { recursive: true, mode: 0o700 });
  const script = join(bin, 'xdg-open');
  writeFileSync(
    script,
    `#!/bin/sh\nenv | sed 's/=.*//' >> '${names}'\nprintf '%s\\n' "$1" >> '${log}'\n`,
  );
  chmodSync(script, 0o755);
  env.PATH = `${bin}:${env.PATH ?? '/usr/bin:/bin'}`;
  const lines = (file) =>
    existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  return { opened: () => lines(log), environment: () => lines(names) };
}

// Approves (or denies) `code` on the approval page at `address`: loads the form, then posts
// it back with the page's cookie, its form token and its own Origin.
export async function answerApproval(address, code, decision = 'approve') {
  const form = await fetch(address, { redirect: 'error' });
  const html = await form.text();
  if (!form.ok) throw new Error(`approval page answered ${form.status}: ${html}`);
  const token = /name="form_token" value="([^"]+)"/.exec(html)?.[1];
  const cookie = (form.headers.get('set-cookie') ?? '').split(';')[0];
  if (!token || !cookie) throw new Error(`approval page without a form token or cookie: ${html}`);
  const origin = new URL(address).origin;
  const answer = await fetch(new URL('/activate', address), {
    method: 'POST',
    redirect: 'error',
    headers: {
      'Content-Type': 'application/x-www-form-urlencoded',
      Cookie: cookie,
      Origin: origin,
    },
    body: new URLSearchParams({ form_token: token, user_code: code, decision }).toString(),
  });
  const text = await answer.text();
  if (!answer.ok) throw new Error(`approval answered ${answer.status}: ${text}`);
  return text;
}

export const workspaceNav = { role: 'navigation', name: 'Workspace navigation' };

// From the sign-in screen (in English) to the workspace: gets a code, opens the approval
// page through the stand-in browser, approves the code the window shows and waits for the
// workspace toolbar. `onCode` runs while the code is shown, before it is approved.
export async function signIn(driver, browser, { onCode } = {}) {
  const before = browser.opened().length;
  await clickRole(driver, 'button', 'Get sign-in code');
  const codeElement = await eventually(
    () => driver.executeScript(`return document.querySelector('code.device-code-value')`),
    'the device code',
  );
  const code = (await codeElement.getText()).trim();
  if (!code) throw new Error('the window shows an empty device code');
  await onCode?.(code);
  await clickRole(driver, 'button', 'Open approval in browser');
  const address = await eventually(() => browser.opened()[before], 'the approval page to be opened');
  const url = new URL(address);
  if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1' || url.pathname !== '/activate')
    throw new Error(`unexpected approval address ${address}`);
  const answer = await answerApproval(address, code);
  if (!answer.includes("You're signed in")) throw new Error(`approval not confirmed: ${answer}`);
  await waitForRole(driver, workspaceNav.role, workspaceNav.name, { ms: 30000 });
  return { code, address };
}

// Whether the page's visible text holds `text`.
export async function pageShows(driver, text) {
  return (await driver.executeScript('return document.body.innerText')).includes(text);
}

// Clicks the first visible button of a list (a rail, a roster, the devices) whose text holds `text`.
export async function clickListed(driver, text) {
  const button = await eventually(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('li button')].find(
           (el) => el.getClientRects().length > 0 && el.innerText.includes(arguments[0])) ?? null`,
        text,
      ),
    `a listed button with "${text}"`,
  );
  await button.click();
  return button;
}

// A page expression for the open room's composer: the one message field on screen.
export const shownComposer = `[...document.querySelectorAll('form textarea')].find((el) => el.getClientRects().length > 0)`;

export function visibleComposer(driver) {
  return eventually(() => driver.executeScript(`return ${shownComposer} ?? null`), 'the composer');
}

// The composer's text now, or null while none is on screen.
export function composerText(driver) {
  return driver.executeScript(`return ${shownComposer}?.value ?? null`);
}
