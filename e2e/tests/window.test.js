// tolvi in its real window under Xvfb and a private D-Bus session (see ../run.sh), with the
// stand-in runtime, driven through WebKitWebDriver.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import {
  desktopCall,
  documentState,
  eventually,
  exited,
  freePort,
  launchAgain,
  makeHome,
  startRuntime,
  signInByCalls,
  startWindow,
  stop,
  tolviBinary,
  webProcesses,
} from '../lib/harness.js';
import { screenshot } from '../lib/panel.js';
import { APP_ID, programEnded, startWatcher, trayItem } from '../lib/tray.js';


let watcher;
let home;
let runtime;
let window;

before(async () => {
  watcher = await startWatcher();
});
after(async () => {
  await watcher?.close();
});

async function open({ runtimeArgs } = {}) {
  home = makeHome();
  runtime = await startRuntime(home, runtimeArgs);
  window = await startWindow(home);
  await eventually(
    async () => (await window.driver.executeScript('return document.readyState')) === 'complete',
    'the first page',
  );
  return window.driver;
}

afterEach(async () => {
  watcher.reset();
  await window?.close();
  window = undefined;
  // One instance per bus: wait until this one is gone before the next test starts.
  await programEnded(watcher.bus, APP_ID, eventually);
  await stop(runtime?.child);
  home?.remove();
});

// Sends the window manager's close request, as the title bar's close button does.
function closeWindow() {
  execFileSync('wmctrl', ['-c', 'TOLVI']);
}

describe('the embedded page', () => {
  test('loads from our scheme with the policy in force', async () => {
    const driver = await open();
    assert.equal(await driver.getCurrentUrl(), 'tolvi://localhost/index.html');

    // Every stylesheet is served as text/css under "nosniff", so the page is styled.
    const sheets = await driver.executeScript(
      `return [...document.styleSheets].map((sheet) => sheet.cssRules.length);`,
    );
    assert.ok(sheets.length > 0 && sheets.every((rules) => rules > 0), `rules: ${sheets}`);

    const inline = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let violation = null;
      document.addEventListener('securitypolicyviolation',
        (e) => { violation = violation ?? e.effectiveDirective; });
      const script = document.createElement('script');
      script.textContent = 'window.e2eInlineRan = true;';
      document.head.appendChild(script);
      setTimeout(() => done({ ran: window.e2eInlineRan === true, violation }), 300);`);
    assert.deepEqual(inline.ran, false);
    assert.match(inline.violation ?? '', /^script-src/);

    let hits = 0;
    const server = createServer((request, response) => {
      hits += 1;
      response.writeHead(200, { 'content-type': 'image/png' }).end();
    });
    const port = await freePort();
    await new Promise((done) => server.listen(port, '127.0.0.1', done));
    try {
      const image = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const img = new Image();
         img.onload = () => done('load');
         img.onerror = () => done('error');
         img.src = arguments[0];`,
        `http://127.0.0.1:${port}/avatar.png`,
      );
      assert.equal(image, 'error');
      const fetched = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         fetch(arguments[0]).then(() => done('fetched'), () => done('refused'));`,
        `http://127.0.0.1:${port}/data`,
      );
      assert.equal(fetched, 'refused');
      assert.equal(hits, 0);
    } finally {
      server.close();
    }
  });

  test('desktop calls round-trip to the runtime', async () => {
    const driver = await open();
    const session = await desktopCall(driver, { op: 'session' });
    assert.deepEqual(session, { ok: { revision: null, signing_out: false, version: '0.2.67' } });

    // begin_login asks the runtime for a device code.
    const login = await desktopCall(driver, { op: 'begin_login' });
    assert.equal(typeof login.ok?.code, 'string', JSON.stringify(login));

    const malformed = await desktopCall(driver, { op: 'no_such_operation' });
    assert.equal(typeof malformed.rejected, 'string');
    const badDocument = await desktopCall(driver, { op: 'shell_ready', document: '-1' });
    assert.deepEqual(badDocument, { error: { code: 'invalid_request', status: 400 } });

    // A page on our scheme in the main window is the only caller there is; nothing can
    // open a second one.
    const opened = await driver.executeScript("return window.open('tolvi://localhost/') === null");
    assert.equal(opened, true);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
  });

  test('answers cross to the page intact, whatever their size and characters', async () => {
    const approvalPort = await freePort();
    const driver = await open({ runtimeArgs: ['--demo', '--quiet', '--approval-port', String(approvalPort)] });
    const revision = await signInByCalls(driver, approvalPort);
    const topics = await desktopCall(driver, { op: 'topics', revision });
    const id = topics.ok?.items?.[0]?.id;
    assert.equal(typeof id, 'string', JSON.stringify(topics).slice(0, 300));

    // Characters a text reply must carry unchanged: line and paragraph separators (once
    // not allowed raw in script source), astral and joined emoji, quotes, backslashes,
    // markup, right-to-left text and combining marks; each message the longest allowed,
    // so the history answer is megabytes.
    const pattern = 'a\u2028b\u2029c 😀 👩‍💻 "q" \\ </script> \u05e9\u05dc\u05d5\u05dd e\u0301 漢字\t\n';
    const texts = [];
    for (let i = 0; i < 50; i++) {
      let text = `#${i} `;
      while ([...text].length + [...pattern].length <= 10000) text += pattern;
      texts.push(`${text}end`);
    }
    for (const [i, text] of texts.entries()) {
      const key = i.toString(16).padStart(32, '0');
      const sent = await desktopCall(driver, { op: 'send', revision, kind: 'topic', id, text, key });
      assert.ok('ok' in sent, JSON.stringify(sent).slice(0, 300));
    }

    const history = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.tolviDesktop({ request: arguments[0] })
         .then((value) => done({ texts: value.items.map((item) => item.payload.text) }))
         .catch((failure) => done({ failure: String(failure?.code ?? failure) }));`,
      { op: 'history', revision, kind: 'topic', id },
    );
    assert.equal(history.failure, undefined);
    assert.deepEqual(history.texts.filter((text) => text.startsWith('#')).sort(), [...texts].sort());
  });
});

describe('the window', () => {
  test('close hides it, another launch shows it, and a hidden reload reveals the new page', async () => {
    const driver = await open();
    // The page reports its document without a session, as the web client does at boot.
    assert.deepEqual(await desktopCall(driver, { op: 'shell_ready', document: '0' }), { ok: null });
    await driver.executeScript('window.e2eMarker = 1;');

    closeWindow();
    await eventually(async () => (await documentState(driver)).visibility === 'hidden', 'hidden');

    const second = await launchAgain(home);
    assert.equal(second.code, 0, second.output.stderr);
    let state = await eventually(async () => {
      const s = await documentState(driver);
      return s.visibility === 'visible' && s;
    }, 'shown again');
    // Same session as when it was shown: the page was kept.
    assert.equal(state.marker, 1);
    assert.equal(state.url, 'tolvi://localhost/index.html');

    // A session store that cannot be read forces a fresh page.
    closeWindow();
    await eventually(async () => (await documentState(driver)).visibility === 'hidden', 'hidden');
    chmodSync(home.config, 0o755);
    try {
      assert.equal((await launchAgain(home)).code, 0);
      state = await eventually(async () => {
        const s = await documentState(driver);
        return s.url === 'tolvi://localhost/?tolvi_document=1' && s;
      }, 'the reloaded page');
      assert.equal(state.marker, null);
      // A report for another document does not reveal it.
      await desktopCall(driver, { op: 'shell_ready', document: '0' });
      // The new document's report does (the page may have sent its own already).
      assert.deepEqual(await desktopCall(driver, { op: 'shell_ready', document: '1' }), {
        ok: null,
      });
      await eventually(async () => (await documentState(driver)).visibility === 'visible', 'revealed');
    } finally {
      chmodSync(home.config, 0o700);
    }
  });
});


describe('recovery', () => {
  // Started without WebDriver, whose session ends with the web process it drives.
  test('a killed web process is replaced by a new document and the window shows it again', async () => {
    home = makeHome();
    runtime = await startRuntime(home);
    const program = spawn(tolviBinary, [], { env: home.env, stdio: 'ignore' });
    try {
      const listed = () => execFileSync('wmctrl', ['-l']).toString().includes('TOLVI');
      await eventually(listed, 'the window');
      const area = () => {
        const geometry = execFileSync('xdotool', ['search', '--name', '^TOLVI$', 'getwindowgeometry'])
          .toString();
        const [, x, y] = /Position: (\d+),(\d+)/.exec(geometry);
        const [, width, height] = /Geometry: (\d+)x(\d+)/.exec(geometry);
        return { x: Number(x), y: Number(y), width: Number(width), height: Number(height) };
      };
      // The window's pixels, every fourth one each way.
      const pixels = () => {
        const { x, y, width, height } = area();
        const shot = screenshot();
        const out = [];
        for (let j = y; j < Math.min(y + height, shot.height); j += 4)
          for (let i = x; i < Math.min(x + width, shot.width); i += 4) out.push(shot.rgb(i, j).join());
        return out;
      };
      const distinct = (p) => new Set(p).size;
      // The sign-in screen, drawn and settled: two looks in a row agree.
      let before = null;
      await eventually(() => {
        const now = pixels();
        const settled = before && distinct(now) > 8 && now.join() === before.join();
        before = now;
        return settled;
      }, 'the first page drawn');

      const victims = await eventually(
        () => webProcesses(program.pid).length && webProcesses(program.pid),
        'the web process',
      );
      for (const pid of victims) process.kill(pid, 'SIGKILL');
      // The dead page is taken off the screen while the new document loads, and the window
      // comes back with the same screen once that document reports.
      await eventually(() => !listed(), 'the window hidden for the reload', 40000);
      await eventually(() => {
        if (!listed()) return false;
        const now = pixels();
        const differing = now.filter((p, i) => p !== before[i]).length;
        return differing < now.length / 100;
      }, 'the sign-in screen again', 40000);
      assert.equal(program.exitCode, null);
      assert.ok(webProcesses(program.pid).every((pid) => !victims.includes(pid)));
    } finally {
      await stop(program);
    }
  });
});

describe('quitting', () => {
  test('Ctrl+Q in the window ends the program with status 0', async () => {
    home = makeHome();
    runtime = await startRuntime(home);
    const program = spawn(tolviBinary, [], { env: home.env, stdio: 'ignore' });
    try {
      await eventually(() => execFileSync('wmctrl', ['-l']).toString().includes('TOLVI'), 'the window');
      execFileSync('wmctrl', ['-a', 'TOLVI']);
      execFileSync('xdotool', ['key', 'ctrl+q']);
      assert.equal(await exited(program), 0);
    } finally {
      await stop(program);
    }
  });
});

describe('the tray item', () => {
  test('shows the window on a click and carries the unread count', async () => {
    const approvalPort = await freePort();
    const driver = await open({
      runtimeArgs: ['--demo', '--quiet', '--approval-port', String(approvalPort), '--poll-interval', '1'],
    });
    const item = await trayItem(watcher.bus, await watcher.registered());
    assert.equal(await item.property('Id'), 'tolvi');
    // Hosts pick the pixmap size they draw at; a named symbolic icon they may recolour.
    const pixmaps = await item.property('IconPixmap');
    assert.deepEqual(
      pixmaps.map(([width, height, bytes]) => [width, height, bytes.length]),
      [16, 22, 24, 32, 48, 64].map((size) => [size, size, size * size * 4]),
    );
    const iconName = await item.property('IconName');
    assert.equal(iconName, 'com.varnstead.tolvi-symbolic');
    const themePath = await item.property('IconThemePath');
    assert.ok(existsSync(join(themePath, 'hicolor', 'scalable', 'apps', `${iconName}.svg`)), themePath);
    assert.equal(await item.property('Title'), 'TOLVI');
    assert.deepEqual(
      (await item.menuItems()).map((i) => i.label),
      ['Open TOLVI', 'Quit TOLVI'],
    );

    closeWindow();
    await eventually(async () => (await documentState(driver)).visibility === 'hidden', 'hidden');
    await item.activate();
    await eventually(async () => (await documentState(driver)).visibility === 'visible', 'shown');

    const revision = await signInByCalls(driver, approvalPort);
    const unread = await desktopCall(driver, { op: 'unread', revision });
    assert.ok('ok' in unread, JSON.stringify(unread));
    const count = unread.ok.unread_count ?? (unread.ok.unread ? 1 : 0);
    const expected = count === 0 ? '' : count > 99 ? ' 99+' : ` ${count}`;
    await eventually(async () => (await item.property('XAyatanaLabel')) === expected, 'the title');
    assert.notEqual(expected, '', 'the demo workspace has unread messages');
    // Hosts that show no label get the count in the title, the tool tip and a badge.
    const title = `TOLVI (${expected.trim()})`;
    assert.equal(await item.property('Title'), title);
    assert.equal((await item.property('ToolTip'))[2], title);
    // A named icon cannot carry the count: hosts draw the pixmap with its badge instead.
    assert.equal(await item.property('IconName'), '');
    assert.notDeepEqual(await item.property('IconPixmap'), pixmaps);
    for (const name of ['NewIcon', 'NewTitle', 'NewToolTip', 'XAyatanaNewLabel'])
      assert.ok(item.signals.includes(name), `${name} in ${item.signals}`);
  });

  test('"Quit TOLVI" ends the program with status 0', async () => {
    home = makeHome();
    runtime = await startRuntime(home);
    const program = spawn(tolviBinary, [], { env: home.env, stdio: 'ignore' });
    try {
      const service = await watcher.registered();
      const item = await trayItem(watcher.bus, service);
      await item.click('Quit TOLVI');
      assert.equal(await exited(program), 0);
    } finally {
      await stop(program);
    }
  });
});
