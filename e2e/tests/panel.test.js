// tolvi's tray item in a real tray host: the status tray of Debian's xfce4-panel, which
// runs its own StatusNotifierWatcher, under Xvfb and the private D-Bus session of
// ../run.sh. Screenshots of the panel are read back pixel by pixel.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import dbus from 'dbus-next';

import {
  desktopCall,
  documentState,
  eventually,
  exited,
  freePort,
  makeHome,
  signInByCalls,
  sleep,
  startRuntime,
  startWindow,
  stop,
  tolviBinary,
} from '../lib/harness.js';
import { PANEL_HEIGHT, findInPanel, isBadge, savePng, screenshot, startPanel } from '../lib/panel.js';
import { APP_ID, programEnded, trayItem } from '../lib/tray.js';


let bus;
let home;
let runtime;
let window;
let panel;

before(() => {
  bus = dbus.sessionBus();
});
after(() => {
  bus?.disconnect();
});

afterEach(async () => {
  await window?.close();
  window = undefined;
  await panel?.stop();
  panel = undefined;
  await programEnded(bus, APP_ID, eventually);
  await stop(runtime?.child);
  home?.remove();
});

// Whether the window manager lists the window: a minimized window stays in its list (and
// the task switcher), a hidden one leaves it.
function listed() {
  return execFileSync('wmctrl', ['-l']).toString().includes('TOLVI');
}

const luminance = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

// The tray icon in a panel screenshot: the pixels that stand out from the panel's own
// background (read at the far right, where nothing is), with their bounding box.
function trayIcon(shot) {
  const background = shot.rgb(shot.width - 4, PANEL_HEIGHT / 2);
  const icon = findInPanel(shot, (pixel, _x, y) =>
    Math.abs(luminance(pixel) - luminance(background)) > 60,
  );
  return icon && { ...icon, background };
}

// The panel's left end as a PNG, for a person to look at, in TOLVI_E2E_SHOTS when set.
function keep(shot, name) {
  const dir = process.env.TOLVI_E2E_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  savePng(shot, join(dir, `${name}.png`), { x: 0, y: 0, width: 320, height: PANEL_HEIGHT });
}

async function click(x, y, button) {
  execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', String(button)]);
}

describe('the tray item in xfce4-panel', () => {
  test('close minimizes without a host and hides with one; the icon carries the count', async () => {
    const approvalPort = await freePort();
    home = makeHome();
    runtime = await startRuntime(home, [
      '--demo', '--quiet', '--approval-port', String(approvalPort), '--poll-interval', '1',
    ]);
    window = await startWindow(home);
    const { driver } = window;
    await eventually(async () => listed(), 'the window');

    // No tray host yet: closing keeps the window reachable from the task switcher.
    execFileSync('wmctrl', ['-c', 'TOLVI']);
    await eventually(async () => (await documentState(driver)).visibility === 'hidden', 'minimized');
    assert.equal(listed(), true);
    execFileSync('wmctrl', ['-a', 'TOLVI']);
    await eventually(async () => (await documentState(driver)).visibility === 'visible', 'restored');

    panel = await startPanel(home, bus);
    const service = await eventually(async () => (await panel.items())[0], 'the item in the panel');
    const item = await trayItem(bus, service.split('/')[0]);
    assert.equal(await item.property('Id'), 'tolvi');

    // The icon shows in the panel, without a badge while nothing is unread.
    let shot = await eventually(() => {
      const s = screenshot();
      return trayIcon(s) && s;
    }, 'the icon in the panel');
    keep(shot, 'panel-signed-out');
    const icon = trayIcon(shot);
    assert.ok(icon.right - icon.left >= 8 && icon.bottom - icon.top >= 8, JSON.stringify(icon));
    assert.equal(findInPanel(shot, isBadge), null);

    // With a host the window hides on close, and a left click on the icon brings it back.
    await eventually(async () => {
      execFileSync('wmctrl', ['-c', 'TOLVI']);
      await sleep(300);
      return !listed();
    }, 'the window to hide');
    await click(Math.round((icon.left + icon.right) / 2), Math.round((icon.top + icon.bottom) / 2), 1);
    await eventually(async () => listed() && (await documentState(driver)).visibility === 'visible', 'shown');

    // Signed in with unread messages: a red badge on the icon in the panel.
    const revision = await signInByCalls(driver, approvalPort);
    const unread = await desktopCall(driver, { op: 'unread', revision });
    assert.ok('ok' in unread, JSON.stringify(unread));
    await eventually(async () => (await item.property('XAyatanaLabel')) !== '', 'the count');
    shot = await eventually(() => {
      const s = screenshot();
      return findInPanel(s, isBadge) && s;
    }, 'the badge in the panel');
    keep(shot, 'panel-unread');
    const badge = findInPanel(shot, isBadge);
    // On the icon, in its upper half.
    assert.ok(badge.left >= icon.left - 2 && badge.right <= icon.right + 2, JSON.stringify({ badge, icon }));
    assert.ok(badge.top <= (icon.top + icon.bottom) / 2, JSON.stringify({ badge, icon }));

    // Signed out: the count is gone from the panel again.
    assert.deepEqual(await desktopCall(driver, { op: 'logout', revision }), { ok: null });
    await eventually(async () => (await item.property('XAyatanaLabel')) === '', 'no count');
    shot = await eventually(() => {
      const s = screenshot();
      return !findInPanel(s, isBadge) && trayIcon(s) && s;
    }, 'the badge to go');
    keep(shot, 'panel-signed-out-again');
  });

  test('the icon is light on a dark panel, and the menu\'s Quit ends the program with 0', async () => {
    home = makeHome();
    runtime = await startRuntime(home);
    panel = await startPanel(home, bus, { dark: true });
    const program = spawn(tolviBinary, [], { env: home.env, stdio: 'ignore' });
    try {
      await eventually(async () => (await panel.items()).length > 0, 'the item in the panel');
      const shot = await eventually(() => {
        const s = screenshot();
        return trayIcon(s) && s;
      }, 'the icon in the panel');
      keep(shot, 'panel-dark');
      const icon = trayIcon(shot);
      assert.ok(luminance(icon.background) < 100, `a dark panel: ${icon.background}`);
      // The mark is drawn lighter than the panel behind it.
      const brightest = findInPanel(shot, (pixel) => luminance(pixel) > luminance(icon.background) + 100);
      assert.ok(brightest && brightest.count >= 10, JSON.stringify(brightest));

      // A right click opens the item's menu in the panel; Up picks its last entry, "Quit
      // TOLVI", as it would for a person using the keyboard.
      const below = { left: icon.left, top: PANEL_HEIGHT + 4, right: icon.left + 60, bottom: PANEL_HEIGHT + 40 };
      const pixels = (s) => {
        const out = [];
        for (let y = below.top; y < below.bottom; y += 2)
          for (let x = below.left; x < below.right; x += 2) out.push(s.rgb(x, y).join());
        return out.join(' ');
      };
      const closed = pixels(screenshot());
      await click(Math.round((icon.left + icon.right) / 2), Math.round((icon.top + icon.bottom) / 2), 3);
      await eventually(() => pixels(screenshot()) !== closed, 'the menu to open');
      execFileSync('xdotool', ['key', 'Up', 'Return']);
      assert.equal(await exited(program), 0);
    } finally {
      await stop(program);
    }
  });
});
