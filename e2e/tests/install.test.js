// `cmake --install` into a temporary prefix: the programs, a desktop entry that validates
// and matches the window's class, the icons in the hicolor theme; a launch from the entry
// shows the running window.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';

import { eventually, makeHome, startRuntime, stop, tolviBinary } from '../lib/harness.js';
import { APP_ID, startWatcher, trayItem } from '../lib/tray.js';

// The build tree holding the tolvi under test.
const build = dirname(dirname(dirname(tolviBinary)));

let home;
let prefix;

before(() => {
  home = makeHome('tolvi-install-');
  prefix = join(home.dir, 'prefix');
  execFileSync('cmake', ['--install', build, '--prefix', prefix], { stdio: 'pipe' });
});
after(() => home?.remove());

// The [Desktop Entry] group as key -> value.
function desktopEntry(path) {
  const entry = {};
  let group = '';
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const header = /^\[(.*)\]$/.exec(line);
    if (header) group = header[1];
    const pair = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (pair && group === 'Desktop Entry') entry[pair[1]] = pair[2];
  }
  return entry;
}

test('installs the programs, the desktop entry and the icons', () => {
  for (const program of ['tolvi', 'orvak-runtime'])
    assert.ok(existsSync(join(prefix, 'bin', program)), program);
  const entryPath = join(prefix, 'share', 'applications', `${APP_ID}.desktop`);
  execFileSync('desktop-file-validate', [entryPath]);
  const entry = desktopEntry(entryPath);
  assert.equal(entry.Type, 'Application');
  assert.equal(entry.Exec.split(' ')[0], 'tolvi');
  assert.equal(entry.StartupWMClass, APP_ID);
  const icons = join(prefix, 'share', 'icons', 'hicolor', 'scalable', 'apps');
  for (const name of [entry.Icon, `${entry.Icon}-symbolic`]) {
    const svg = readFileSync(join(icons, `${name}.svg`), 'utf8');
    assert.match(svg, /^<svg /, name);
  }
});

test('a launch from the entry shows the running window, whose class is the entry\'s', async () => {
  const env = { ...home.env, PATH: `${join(prefix, 'bin')}:${process.env.PATH}` };
  const runtime = await startRuntime(home);
  const watcher = await startWatcher();
  const program = spawn(join(prefix, 'bin', 'tolvi'), [], { env, stdio: 'ignore' });
  try {
    // The installed program finds its symbolic icon in the theme beside it.
    const item = await trayItem(watcher.bus, await watcher.registered());
    assert.equal(await item.property('IconThemePath'), join(prefix, 'share', 'icons'));

    const listed = () => execFileSync('wmctrl', ['-lx']).toString();
    await eventually(() => listed().includes('TOLVI'), 'the window');
    const entry = desktopEntry(join(prefix, 'share', 'applications', `${APP_ID}.desktop`));
    // wmctrl -lx gives the class as "name.Class".
    assert.ok(listed().includes(`${entry.StartupWMClass}.${entry.StartupWMClass}`), listed());

    execFileSync('wmctrl', ['-c', 'TOLVI']);
    await eventually(() => !listed().includes('TOLVI'), 'the window to hide');
    // Launched as a desktop does: from the entry, which runs a second tolvi that hands over.
    execFileSync('gio', ['launch', join(prefix, 'share', 'applications', `${APP_ID}.desktop`)], {
      env,
    });
    await eventually(() => listed().includes('TOLVI'), 'the window shown again');
    assert.equal(program.exitCode, null);
  } finally {
    await stop(program);
    await watcher.close();
    await stop(runtime.child);
  }
});
