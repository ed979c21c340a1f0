// Fresh state in the real window against the stand-in runtime: posts from another device,
// read marks that hold over later ticks, the runtime stopping and returning, and an agent
// revoked before a relaunch.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import dbus from 'dbus-next';

import { secondDevice } from '../lib/client.js';
import { AFTER_TICK, TICK, eventually, makeHome, sleep, startRuntime, startWindow, stop } from '../lib/harness.js';
import {
  clickListed as clickListedIn,
  clickRole,
  findByRole,
  installBrowser,
  pageShows,
  signIn,
  waitForRole,
  visibleComposer,
  workspaceNav,
} from '../lib/signin.js';
import { endFile, tolviEnded } from '../lib/tray.js';


let bus;
let home;
let browser;
let runtime;
let window;
let other;
let driver;

// The demo rooms these tests use; every other room is marked read before the window opens.
const PERSON_DM = 'Jonas Weber';
const UNREAD_DM = '陈宇';
const UNREAD_TOPIC = 'Forecast model accuracy';
const POST_TOPIC = 'Office and events';
const CLOSED_TOPIC = 'Q3 retrospective';
const AGENT = 'Atlas';

let rooms;

before(async () => {
  bus = dbus.sessionBus();
  home = makeHome();
  browser = installBrowser(home.dir, home.env);
  runtime = await startRuntime(home);
  other = await secondDevice(home);
  const topics = (await other.get('/v1/topics')).items;
  const dms = (await other.get('/v1/dm')).items;
  rooms = {
    dm: dms.find((room) => room.other_display_name === PERSON_DM),
    unreadDm: dms.find((room) => room.other_display_name === UNREAD_DM),
    unreadTopic: topics.find((room) => room.title === UNREAD_TOPIC),
    postTopic: topics.find((room) => room.title === POST_TOPIC),
  };
  assert.ok(rooms.dm && rooms.unreadDm && rooms.unreadTopic && rooms.postTopic, 'the demo rooms');
  // One topic and one direct message stay unread.
  for (const room of [...topics, ...dms]) {
    if (room.id === rooms.unreadTopic.id || room.id === rooms.unreadDm.id) continue;
    if (!(room.unread_count > 0) || room.participant === false) continue;
    await other.put(`/v1/conversations/${room.conversation_id}/read`, { sequence: room.head_sequence });
  }
  window = await startWindow(home);
  driver = window.driver;
  await waitForRole(driver, 'heading', 'Sign in to TOLVI');
  await signIn(driver, browser);
});

after(() => endFile({ window, bus, runtime, home }, { eventually, stop }));

const page = (name) => clickRole(driver, 'button', name, { within: workspaceNav });
const shows = (text) => pageShows(driver, text);

const clickListed = (text) => clickListedIn(driver, text);

const composer = () => visibleComposer(driver);

// The open room's history has rows on screen.
const historyShown = () =>
  eventually(
    () => driver.executeScript(`return [...document.querySelectorAll('[data-sequence]')].some((el) => el.getClientRects().length > 0)`),
    'the history',
  );

async function openRoom(pageName, title) {
  await page(pageName);
  await clickListed(title);
}

// Every unread mark the page shows: the toolbar's bell and each count of a room.
const unreadMarks = () =>
  driver.executeScript(`
    const marks = [...document.querySelectorAll('[role="img"][aria-label]')]
      .map((el) => el.getAttribute('aria-label'))
      .filter((label) => / unread$/.test(label) || label === 'You have unread conversations');
    const rows = document.querySelectorAll('[data-unread]').length;
    return { marks, rows };
  `);

async function noUnreadMarks(where) {
  const { marks, rows } = await unreadMarks();
  assert.deepEqual(marks, [], `unread marks on ${where}`);
  assert.equal(rows, 0, `unread rows on ${where}`);
}

test('a post from another device shows in the open direct message and the open topic', async () => {
  const dmText = `From the phone, direct ${Date.now()}`;
  await openRoom('Direct messages', PERSON_DM);
  await composer();
  await other.post(`/v1/dm/${rooms.dm.id}/messages`, { text: dmText });
  await eventually(() => shows(dmText), 'the direct message from the other device', AFTER_TICK);

  const topicText = `From the phone, topic ${Date.now()}`;
  await openRoom('Topics', POST_TOPIC);
  await waitForRole(driver, 'heading', POST_TOPIC);
  await other.post(`/v1/topics/${rooms.postTopic.id}/messages`, { text: topicText });
  await eventually(() => shows(topicText), 'the topic post from the other device', AFTER_TICK);
});

test('"Mark as read" clears every badge and they stay cleared over later ticks', async () => {
  for (const [name, title] of [
    ['Topics', UNREAD_TOPIC],
    ['Direct messages', UNREAD_DM],
  ]) {
    await openRoom(name, title);
    await historyShown();
    // A topic opens at its start; marking reads what was scrolled to, so go to the end.
    if (name === 'Topics') await clickRole(driver, 'button', 'Jump to latest message');
    const mark = await waitForRole(driver, 'button', 'Mark as read');
    await eventually(() => mark.isEnabled(), `Mark as read in ${title} enabled`);
    await mark.click();
    await eventually(async () => (await findByRole(driver, 'button', 'Mark as read')) === null, `${title} read`);
  }
  await eventually(async () => {
    const { marks } = await unreadMarks();
    return marks.length === 0 || Promise.reject(new Error(marks.join(', ')));
  }, 'the badges to clear');

  // Two more ticks: nothing may bring a badge back, on any page.
  const end = Date.now() + 2 * TICK + 2000;
  while (Date.now() < end) {
    for (const name of ['Topics', 'Direct messages', 'TOLVI · Dashboard']) {
      await page(name);
      await noUnreadMarks(name);
    }
    await sleep(500);
  }
  assert.ok(await shows('All caught up'), 'the dashboard says all is read');
});

test('the runtime stopped: offline, no online claim, a send keeps its draft; restarted: recovers', async () => {
  await stop(runtime.child);
  await eventually(
    () => findByRole(driver, 'button', 'Refresh · Offline', { within: workspaceNav }),
    'the toolbar to show offline',
    AFTER_TICK,
  );
  await page('TOLVI · Dashboard');
  await eventually(async () => !(await shows('Last request succeeded')), 'no succeeded model request');
  const pills = await driver.executeScript(
    'return document.querySelectorAll(\'.presence-pill[data-presence="online"], .overview-presence-cell[data-presence="online"] .overview-presence-dot\').length',
  );
  assert.equal(pills, 0, 'no agent shown online');

  // The devices page and the inspector claim no device or agent online either.
  await page('Devices');
  await eventually(() => shows("Mira's ThinkPad"), 'the device cards');
  const heads = await driver.executeScript(
    'return [...document.querySelectorAll(\'.device-head\')].map((head) => head.getAttribute(\'data-presence\'))',
  );
  assert.ok(heads.length > 0 && !heads.includes('online'), `no device card shown online: ${heads}`);
  await clickListed(AGENT);
  await eventually(() => shows("Mira's ThinkPad ·"), 'the inspector with its device');
  assert.ok(!(await shows('Online')), 'the inspector shows neither its device nor its agent online');
  await clickRole(driver, 'button', 'Back to devices');

  await openRoom('Direct messages', PERSON_DM);
  assert.ok(!(await shows('Agent · Online')), 'no agent in the direct messages shown online');
  const box = await composer();
  const draft = 'Written while the runtime was away';
  await box.sendKeys(draft);
  await clickRole(driver, 'button', 'Send');
  await eventually(() => shows('Could not reach the local runtime. Try again.'), 'the plain failure notice');
  assert.equal(await box.getAttribute('value'), draft);
  assert.ok(!(await shows('Send not confirmed')), 'never an unconfirmed send');

  // A topic's send says the same, not that the topic is read-only, and keeps the text editable.
  await openRoom('Topics', POST_TOPIC);
  let topicBox = await composer();
  const topicDraft = 'A topic post written while the runtime was away';
  await topicBox.sendKeys(topicDraft);
  await clickRole(driver, 'button', 'Send');
  await eventually(() => shows('Could not reach the local runtime. Try again.'), 'the topic failure notice');
  assert.ok(!(await shows('Could not verify posting access')), 'no claim that the topic is read-only');
  assert.equal(await topicBox.getAttribute('value'), topicDraft);
  assert.ok(await topicBox.isEnabled(), 'the topic text stays editable');

  // A read-only topic's posting check says the same, not that the check was answered; the
  // topic stays open while the runtime comes back.
  await openRoom('Topics', CLOSED_TOPIC);
  await clickRole(driver, 'button', 'Check posting access');
  await eventually(() => shows('Could not reach the local runtime. Try again.'), 'the posting check notice');
  assert.ok(!(await shows('Could not verify posting access')), 'no claim that the check was answered');

  runtime = await startRuntime(home);
  await eventually(
    () => findByRole(driver, 'button', 'Refresh · Online', { within: workspaceNav }),
    'the toolbar to show online again',
    AFTER_TICK + 10000,
  );
  // The failure no longer holds: its notice goes at the first sync, before any send, and
  // each draft is still ready and sends now.
  await eventually(async () => !(await shows('Could not reach the local runtime')), 'the check notice to go', AFTER_TICK);
  await openRoom('Topics', POST_TOPIC);
  topicBox = await composer();
  assert.ok(!(await shows('Could not reach the local runtime')), 'no failure notice on the topic draft');
  assert.equal(await topicBox.getAttribute('value'), topicDraft);
  await clickRole(driver, 'button', 'Send');
  await eventually(async () => (await topicBox.getAttribute('value')) === '', 'the topic draft to be sent');
  const discussion = await other.get(`/v1/topics/${rooms.postTopic.id}/messages?latest=true&limit=50`);
  assert.equal(discussion.items.filter((message) => message.payload?.text === topicDraft).length, 1);

  await openRoom('Direct messages', PERSON_DM);
  const dmBox = await composer();
  assert.equal(await dmBox.getAttribute('value'), draft);
  assert.ok(!(await shows('Could not reach the local runtime')), 'no failure notice on the direct message');
  await clickRole(driver, 'button', 'Send');
  await eventually(async () => (await dmBox.getAttribute('value')) === '', 'the draft to be sent');
  const history = await other.get(`/v1/dm/${rooms.dm.id}/messages`);
  assert.equal(history.items.filter((message) => message.payload?.text === draft).length, 1);
});

test('an agent revoked in the inspector is still revoked after a relaunch', async () => {
  await page('Devices');
  await clickListed(AGENT);
  await clickRole(driver, 'button', 'Revoke Agent access on all devices');
  await clickRole(driver, 'button', 'Revoke access and remove local record', { within: { role: 'dialog', name: '', exact: false } });
  await eventually(() => shows('Access revoked and local record removed.'), 'the revocation to be confirmed');

  await window.close();
  await tolviEnded(bus, eventually);
  window = await startWindow(home);
  driver = window.driver;
  await waitForRole(driver, workspaceNav.role, workspaceNav.name, { ms: 30000 });
  await page('Devices');
  const rowText = () =>
    driver.executeScript(
      `return [...document.querySelectorAll('li button')].find((el) => el.innerText.includes(arguments[0]))?.innerText ?? ''`,
      AGENT,
    );
  await eventually(async () => (await rowText()).includes('Revoked'), `${AGENT} shown revoked`, AFTER_TICK);
  assert.ok(!(await rowText()).includes('Authorized'));
});
