// Opens tolvi in its window through WebKitWebDriver (for a display without a person:
// Xvfb), saves screenshots of what the window shows and prints their paths.
//   node show.js OUT_DIR [SECONDS]
// After the first screen it signs in as a person would (the approval page answered over
// plain HTTP, the "browser" a stand-in that records the address), shows each workspace
// page with something open in it, and signs out again if it signed in, so the demo store
// is left as it was found. The window stays open at least SECONDS in all.
// The environment (HOME, the runtime's state directory, the session store) is taken as
// given: scripts/run prepares it.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import dbus from 'dbus-next';

import { eventually, sleep, startWindow } from '../lib/harness.js';
import { PANEL_HEIGHT, findInPanel, isBadge, savePng, screenshot, startPanel } from '../lib/panel.js';
import {
  clickRole,
  findByRole,
  installBrowser,
  signIn,
  waitForRole,
  workspaceNav,
} from '../lib/signin.js';

const outDir = process.argv[2];
const seconds = Number(process.argv[3] ?? 10);
if (!outDir || !(seconds >= 0)) {
  console.error('usage: node show.js OUT_DIR [SECONDS]');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });
const started = Date.now();

const scratch = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'tolvi-show-'));
const env = { ...process.env };
const browser = installBrowser(scratch, env);

async function shot(driver, name) {
  // Give the page a moment to settle (smooth scrolling, images, fonts).
  await sleep(1200);
  const path = join(outDir, `tolvi-${name}.png`);
  writeFileSync(path, await driver.takeScreenshot(), 'base64');
  console.log(`screenshot: ${path}`);
}

// The tray panel's left end, three times its size so that the count reads.
async function panelShot(name) {
  // The count's badge arrives with the next refresh of the title.
  try {
    await eventually(() => findInPanel(screenshot(), isBadge), 'the count in the tray', 15000);
  } catch (error) {
    console.error(`show: ${error.message}`);
  }
  const path = join(outDir, `tolvi-${name}.png`);
  savePng(screenshot(), path, { x: 0, y: 0, width: 200, height: PANEL_HEIGHT, scale: 3 });
  console.log(`screenshot: ${path}`);
}

async function openPage(driver, name, { exact = true } = {}) {
  const button = await clickRole(driver, 'button', name, { within: workspaceNav, exact });
  await eventually(
    async () => (await button.getAttribute('aria-current')) === 'page',
    `the ${name} page`,
  );
}

// Opens the first entry of the list named `list`: it becomes the current one and its
// composer appears.
async function openFirst(driver, list) {
  const entry = await clickRole(driver, 'button', undefined, {
    within: { role: 'list', name: list },
  });
  await eventually(
    async () => (await entry.getAttribute('aria-current')) === 'true',
    `the first of ${list} open`,
  );
  await waitForRole(driver, 'textbox');
}

// One page after another; a page that cannot be shown is reported and the tour goes on.
async function tour(driver) {
  const steps = [
    ['home', () => openPage(driver, 'TOLVI · Dashboard')],
    [
      'topics',
      async () => {
        await openPage(driver, 'Topics');
        await openFirst(driver, 'Topics');
      },
    ],
    [
      'dms',
      async () => {
        await openPage(driver, 'Direct messages');
        await openFirst(driver, 'Direct messages');
      },
    ],
    [
      'inbox',
      async () => {
        await openPage(driver, 'Inbox', { exact: false });
        await waitForRole(driver, 'list', 'Inbox');
      },
    ],
    ['contacts', () => openPage(driver, 'Contacts')],
    [
      'devices',
      async () => {
        await openPage(driver, 'Devices');
        const row = await eventually(
          () => driver.executeScript(`return document.querySelector('ul.device-list button')`),
          'an agent in the device list',
        );
        await row.click();
        await waitForRole(driver, 'form', 'Agent settings');
      },
    ],
  ];
  let failed = 0;
  for (const [name, show] of steps) {
    try {
      await show();
    } catch (error) {
      failed += 1;
      console.error(`show: the ${name} page: ${error.message}`);
    }
    await shot(driver, name);
  }
  return failed;
}

let status = 0;
// A real tray host in the virtual display: xfce4-panel with its status tray.
const bus = dbus.sessionBus();
let panel = null;
try {
  panel = await startPanel({ env }, bus);
} catch (error) {
  console.error(`show: no tray panel: ${error.message}`);
}
const window = await startWindow({ env });
try {
  const { driver } = window;
  await eventually(
    async () => (await driver.executeScript('return document.readyState')) === 'complete',
    'the page',
  );
  // Give the page a moment to render its first state.
  await sleep(2000);
  await shot(driver, 'start');

  let signedIn = false;
  if (!(await findByRole(driver, workspaceNav.role, workspaceNav.name))) {
    await signIn(driver, browser, { onCode: () => shot(driver, 'sign-in-code') });
    signedIn = true;
  }
  if ((await tour(driver)) > 0) status = 1;
  if (panel) await panelShot('tray');

  const left = seconds * 1000 - (Date.now() - started);
  if (left > 0) await sleep(left);
  if (signedIn) {
    await openPage(driver, 'TOLVI · Dashboard');
    await clickRole(driver, 'button', 'Sign out');
    await waitForRole(driver, 'button', 'Get sign-in code', { ms: 30000 });
    await shot(driver, 'signed-out');
  }
} catch (error) {
  console.error(`show: ${error.message}`);
  status = 1;
} finally {
  await window.close();
  await panel?.stop();
  bus.disconnect();
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(status);
