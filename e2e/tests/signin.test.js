// Signing in and out in the real window: the device code is approved on the runtime's
// approval page with plain HTTP, as the browser the program opens would.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import dbus from 'dbus-next';

import { eventually, makeHome, startRuntime, startWindow, stop } from '../lib/harness.js';
import {
  chooseOption,
  clickRole,
  findByRole,
  installBrowser,
  signIn,
  waitForRole,
  workspaceNav,
} from '../lib/signin.js';
import { endFile } from '../lib/tray.js';


let bus;
let home;
let runtime;
let window;

before(() => {
  bus = dbus.sessionBus();
});

after(() => endFile({ window, bus, runtime, home }, { eventually, stop }));

const lang = (driver) => driver.executeScript('return document.documentElement.lang');

test('signs in with an approved code, switches language both ways and signs out', async () => {
  home = makeHome();
  const browser = installBrowser(home.dir, home.env);
  runtime = await startRuntime(home);
  window = await startWindow(home);
  const { driver } = window;

  await waitForRole(driver, 'heading', 'Sign in to TOLVI');
  const { address } = await signIn(driver, browser);
  // The program opened only the runtime's own approval page, once.
  assert.deepEqual(browser.opened(), [address]);
  // The browser does not inherit what the window set for its own web engine.
  assert.ok(browser.environment().includes('PATH'), 'the browser environment was recorded');
  assert.ok(!browser.environment().includes('WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR'));
  assert.equal(await lang(driver), 'en');

  // The language is chosen on the dashboard's account card.
  await clickRole(driver, 'button', 'TOLVI · Dashboard', { within: workspaceNav });
  await chooseOption(driver, 'Language', '简体中文');
  await waitForRole(driver, 'navigation', '工作区导航');
  assert.equal(await lang(driver), 'zh-CN');
  assert.ok(await findByRole(driver, 'button', '登出'), 'the sign-out button in Chinese');
  assert.equal(await findByRole(driver, 'navigation', 'Workspace navigation'), null);

  await chooseOption(driver, '语言', 'English');
  await waitForRole(driver, workspaceNav.role, workspaceNav.name);
  assert.equal(await lang(driver), 'en');

  await clickRole(driver, 'button', 'Sign out');
  await waitForRole(driver, 'heading', 'Sign in to TOLVI', { ms: 30000 });
  await waitForRole(driver, 'button', 'Get sign-in code');
  assert.equal(await findByRole(driver, workspaceNav.role, workspaceNav.name), null);
});
