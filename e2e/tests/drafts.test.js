// Text a person typed, in the real window against the stand-in runtime: it outlives a reload
// of the page and a Quit with a relaunch, and a message the runtime stored is told as sent
// where it landed, even when the room it was written in is gone.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';

import dbus from 'dbus-next';
import { Key } from 'selenium-webdriver';

import { AFTER_TICK, eventually, makeHome, runtimeSql, startRuntime, startWindow, stop, webProcesses } from '../lib/harness.js';
import {
  clickListed as clickListedIn,
  clickRole,
  composerText,
  installBrowser,
  pageShows,
  shownComposer,
  signIn,
  visibleComposer,
  waitForRole,
  workspaceNav,
} from '../lib/signin.js';
import { endFile, tolviEnded } from '../lib/tray.js';

const RELOADED_TOPIC = 'Forecast model accuracy';
const QUIT_TOPIC = 'Office and events';
const CRASH_TOPIC = 'Release 2.4 planning';
const PERSON = 'Jonas Weber';

let bus;
let home;
let browser;
let runtime;
let window;
let driver;

before(async () => {
  bus = dbus.sessionBus();
  home = makeHome();
  browser = installBrowser(home.dir, home.env);
  runtime = await startRuntime(home);
  window = await startWindow(home);
  driver = window.driver;
  await waitForRole(driver, 'heading', 'Sign in to TOLVI');
  await signIn(driver, browser);
});

after(() => endFile({ window, bus, runtime, home }, { eventually, stop }));

const sql = (statement) => runtimeSql(home, statement);

const page = (name) => clickRole(driver, 'button', name, { within: workspaceNav });
const shows = (text) => pageShows(driver, text);
const clickListed = (text) => clickListedIn(driver, text);

async function openTopic(title) {
  await page('Topics');
  await clickListed(title);
  return visibleComposer(driver);
}

async function relaunch() {
  await window.close();
  window = await startWindow(home);
  driver = window.driver;
  await waitForRole(driver, workspaceNav.role, workspaceNav.name, { ms: 30000 });
}

test('a draft is back after a reload of the page', async () => {
  const box = await openTopic(RELOADED_TOPIC);
  const text = `Typed before a reload ${Date.now()}`;
  await box.sendKeys(text);
  await driver.executeScript('location.reload()');
  await waitForRole(driver, workspaceNav.role, workspaceNav.name, { ms: 30000 });
  await openTopic(RELOADED_TOPIC);
  await eventually(async () => (await composerText(driver)) === text, 'the text after the reload');
});

// What the composer shows, and whether the page has written it to its storage yet.
const composerState = () =>
  driver.executeScript(`
    const shown = ${shownComposer}?.value ?? null;
    const kept = Object.keys(localStorage).filter((key) => key.startsWith('tolvi.drafts.'));
    const written = shown !== null && kept.some((key) => localStorage.getItem(key).includes(JSON.stringify(shown)));
    return { shown, written };`);

test('a draft typed just before Quit is back after a relaunch', async () => {
  const box = await openTopic(QUIT_TOPIC);
  let text = `Typed before Quit ${Date.now()}`;
  await box.sendKeys(text);
  // Typed on the keyboard, and Quit while the composer shows text the page has not written
  // yet, as when a person quits at once: a few tries, since the page writes soon by itself.
  execFileSync('wmctrl', ['-a', 'TOLVI']);
  for (const more of [' and the last words', '!', '!', '!', '!', '!']) {
    execFileSync('xdotool', ['type', '--delay', '5', more]);
    text += more;
    const state = await eventually(async () => {
      const now = await composerState();
      return now.shown === text && now;
    }, 'the typed text in the composer');
    if (!state.written) break;
  }
  execFileSync('xdotool', ['key', 'ctrl+q']);
  await tolviEnded(bus, eventually);
  await relaunch();
  await openTopic(QUIT_TOPIC);
  await eventually(async () => (await composerText(driver)) === text, 'the text after the relaunch');
  // The other room's draft came back too.
  await openTopic(RELOADED_TOPIC);
  await eventually(async () => (await composerText(driver))?.startsWith('Typed before a reload'), 'the other draft');
});


test('a draft written before the web process crashed outlives the recovery, Quit and a relaunch', async () => {
  const box = await openTopic(CRASH_TOPIC);
  const text = `Typed before a crash ${Date.now()}`;
  await box.sendKeys(text);
  // What the page wrote before it died is what a crash can keep.
  await eventually(async () => (await composerState()).written, 'the draft written');
  const victims = webProcesses(window.driverProcess.pid);
  assert.ok(victims.length > 0, 'a web process');
  for (const pid of victims) process.kill(pid, 'SIGKILL');
  // The WebDriver session ends with the web process it drove; the program recovers on its
  // own: the window goes while a new document loads and comes back once it reports.
  const listed = () => execFileSync('wmctrl', ['-l']).toString().includes('TOLVI');
  await eventually(() => !listed(), 'the window hidden for the reload', 40000);
  await eventually(listed, 'the recovered window', 40000);
  execFileSync('wmctrl', ['-a', 'TOLVI']);
  execFileSync('xdotool', ['key', 'ctrl+q']);
  await tolviEnded(bus, eventually);
  await relaunch();
  await openTopic(CRASH_TOPIC);
  await eventually(async () => (await composerText(driver)) === text, 'the text after the relaunch');
});

test('a direct message whose room the runtime lost is shown as sent in the room it opened', async () => {
  await page('Direct messages');
  await clickListed(PERSON);
  const box = await visibleComposer(driver);
  const person = `(SELECT id FROM users WHERE display_name = '${PERSON}')`;
  const lost = sql(`SELECT conv_id FROM dms WHERE other_user_id = ${person}`);
  assert.match(lost, /^conv_[0-9a-f]{32}$/);
  const text = `Sent after the room was lost ${Date.now()}`;
  await box.sendKeys(text);
  sql(`DELETE FROM dms WHERE conv_id = '${lost}'`);
  await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));

  await eventually(() => sql(`SELECT COUNT(*) FROM messages WHERE text = '${text}'`) === '1', 'the stored post');
  const landed = sql(`SELECT conv_id FROM messages WHERE text = '${text}'`);
  assert.notEqual(landed, lost);
  // The window shows it in the new room, with an empty composer and nothing to copy or resend.
  await eventually(() => shows(text), 'the message in the open conversation', AFTER_TICK);
  assert.equal(await composerText(driver), '');
  assert.ok(!(await shows('This conversation is no longer available')), 'no unavailable pane');
  assert.ok(!(await shows('Copy draft')), 'no kept text');
  const listed = () =>
    driver.executeScript(
      `return [...document.querySelectorAll('li button')].filter((el) => el.innerText.includes(arguments[0])).length`,
      PERSON,
    );
  assert.equal(await listed(), 1, 'the person listed once, with the new room');
  assert.equal(sql(`SELECT COUNT(*) FROM messages WHERE text = '${text}'`), '1');
});
