// Edges a person meets in the real window against the stand-in runtime: access to a topic
// lost while typing in it, and a topic list past the runtime's listing cap. Both changes are
// made in the runtime's database, as another client of the service would make them.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';

import dbus from 'dbus-next';
import { Key } from 'selenium-webdriver';

import { AFTER_TICK, eventually, makeHome, runtimeSql, startRuntime, startWindow, stop } from '../lib/harness.js';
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


const LOST_TOPIC = 'Office and events';
const KEPT_TOPIC = 'Forecast model accuracy';
const REFRESH_FAILED = 'Sync didn’t finish. Try again later.';
const LIST_CUT = 'Only part of this list is shown: TOLVI lists at most 2,000 items.';
// More topics than a listing may hold (20 pages of 100).
const PAST_CAP = 2005;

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

const composer = () => visibleComposer(driver);

const keptText = () =>
  driver.executeScript(`return document.querySelector('.unavailable-draft blockquote')?.innerText ?? null`);

test('a topic post after access to the topic was lost keeps its text to copy or discard', async () => {
  await page('Topics');
  await clickListed(LOST_TOPIC);
  const box = await composer();
  const text = `Written before access was lost ${Date.now()}`;
  await box.sendKeys(text);
  sql(`DELETE FROM topic_members WHERE member_type = 'human'
         AND member_id = (SELECT owner_id FROM workspaces)
         AND topic_id = (SELECT id FROM topics WHERE title = '${LOST_TOPIC}')`);
  // The post re-reads the topic list first; a tick may come first: the text stays either way.
  await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  await eventually(() => shows('This conversation is no longer available.'), 'the unavailable pane', AFTER_TICK);
  assert.equal(await keptText(), text);
  assert.ok(await findByRole(driver, 'button', 'Copy draft'), 'the text can be copied');
  assert.equal(sql(`SELECT COUNT(*) FROM messages WHERE text = '${text}'`), '0', 'nothing was posted');

  await clickRole(driver, 'button', 'Discard draft');
  await eventually(async () => (await keptText()) === null, 'the kept text to go');
  assert.equal(await findByRole(driver, 'button', 'Copy draft'), null);
});

test('a topic list past the listing cap shows its part and says so, in the open window and after a relaunch', async () => {
  await page('Topics');
  await clickListed(KEPT_TOPIC);
  sql(`BEGIN;
       CREATE TEMP TABLE extra AS
         WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PAST_CAP})
         SELECT printf('topic_%032d', i) AS topic, printf('conv_%032d', i) AS conv, i,
                CAST(strftime('%s', 'now') AS INTEGER) * 1000 AS at FROM n;
       INSERT INTO conversations(ws, id, kind, created_at, updated_at)
         SELECT w.id, conv, 'topic', at, at FROM extra, workspaces w;
       INSERT INTO topics(ws, id, conv_id, title, visibility, owner_id, created_at, updated_at)
         SELECT w.id, topic, conv, 'Extra topic ' || i, 'public', w.owner_id, at, at FROM extra, workspaces w;
       INSERT INTO topic_members(ws, topic_id, member_type, member_id, state, updated_at)
         SELECT w.id, topic, 'human', w.owner_id, 'active', at FROM extra, workspaces w;
       COMMIT;`);

  // The open window keeps the topics it has, adds the part the runtime listed and says that
  // only part is shown: nothing of a failure, of loading, or of trying again.
  await eventually(() => shows(LIST_CUT), 'the rail to say only part is shown', AFTER_TICK);
  assert.ok(await shows(KEPT_TOPIC), 'the topics shown before stay');
  assert.ok(!(await shows(REFRESH_FAILED)), 'no failed refresh claimed');

  await window.close();
  await tolviEnded(bus, eventually);
  window = await startWindow(home);
  driver = window.driver;
  await waitForRole(driver, workspaceNav.role, workspaceNav.name, { ms: 30000 });
  // The dashboard is the first page: its feed says it draws on a part.
  await eventually(() => shows(LIST_CUT), 'the dashboard to say only part is shown', AFTER_TICK);
  await page('Topics');
  const railCount = () => driver.executeScript(`return document.querySelector('.topic-rail-count')?.innerText ?? ''`);
  await eventually(async () => (await railCount()) === '2,000', 'the rail to count the 2,000 topics read');
  assert.ok(await shows(LIST_CUT), 'the rail says only part is shown');
  for (const claim of [REFRESH_FAILED, 'Checking for updates…']) {
    assert.ok(!(await shows(claim)), `never "${claim}"`);
  }

  // Back under the cap, the whole list loads and the note goes.
  sql(`DELETE FROM topic_members WHERE topic_id IN (SELECT id FROM topics WHERE title LIKE 'Extra topic %');
       DELETE FROM conversations WHERE id IN (SELECT conv_id FROM topics WHERE title LIKE 'Extra topic %');
       DELETE FROM topics WHERE title LIKE 'Extra topic %';`);
  await eventually(async () => (await shows(KEPT_TOPIC)) && !(await shows(LIST_CUT)), 'the whole list', AFTER_TICK);
});
