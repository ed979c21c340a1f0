// The signed-in window against a bare GTK + WebKitGTK window: start-up until the workspace's
// first rows are drawn, and memory with a topic, a direct message and an agent opened.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

import { commandName, memory, privateKinds, tree } from './procs.mjs';
import { bin, dashboard, harness, openPage, pages, signin, windowSession } from './session.mjs';
import { log, median, row } from './table.mjs';

const { eventually, sleep, stop, tolviBinary } = harness;
const { clickListed, clickRole, pageShows, workspaceNav } = signin;

// Launches the program and collects the "NAME NANOSECONDS" lines (CLOCK_MONOTONIC, the clock
// of process.hrtime) it writes on `stream` until `until` comes: milliseconds from launch.
async function launchUntil(command, env, stream, until) {
  const start = process.hrtime.bigint();
  const stdio = ['ignore', stream === 'stdout' ? 'pipe' : 'ignore', stream === 'stderr' ? 'pipe' : 'ignore'];
  const child = spawn(command, [], { env, stdio });
  const marks = {};
  try {
    await new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error(`${command} did not report ${until}`)), 60000);
      createInterface({ input: child[stream] }).on('line', (line) => {
        const m = /^(\w+) (\d+)$/.exec(line);
        if (!m) return;
        marks[m[1]] ??= Number(BigInt(m[2]) - start) / 1e6;
        if (m[1] !== until) return;
        clearTimeout(timer);
        done();
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        fail(new Error(`${command} ended with ${code} before ${until}`));
      });
    });
    return marks;
  } finally {
    await stop(child);
  }
}

// The bare window reports its page's first script. tolvi, signed in to the demo, opens on the
// dashboard; the preloaded probe reports the first feed row drawn, after the frame that shows
// it. Launches alternate; each side's first one only warms the caches.
export async function startUp(env, runs = 5) {
  const floor = async () => (await launchUntil(bin('bare_window'), env, 'stdout', 'ready')).ready;
  const shellReady = [];
  const tolvi = async () => {
    const marks = await launchUntil(tolviBinary, { ...env, LD_PRELOAD: bin('libready_probe.so') }, 'stderr', 'rows');
    shellReady.push(marks.shell_ready);
    return marks.rows;
  };
  const floors = [];
  const figures = [];
  for (let i = 0; i <= runs; i++) {
    const order = i % 2 ? [[figures, tolvi], [floors, floor]] : [[floors, floor], [figures, tolvi]];
    for (const [into, launch] of order) {
      const ms = await launch();
      if (i > 0) into.push(ms);
      await sleep(500);
    }
  }
  const ready = shellReady.slice(1);
  row("start-up until the dashboard's first rows are drawn, demo (vs bare window's first script)", figures, floors, 'ms', 2, {
    note: `shell_ready (loading screen) at ${Math.min(...ready).toFixed(0)} / ${median(ready).toFixed(0)} / ${Math.max(...ready).toFixed(0)} ms`,
  });
}

// The demo's rooms and agent the memory row opens.
const TOPIC = 'Forecast model accuracy';
const DM = 'Jonas Weber';
const AGENT = 'Atlas';

const historyShown = (driver) =>
  eventually(
    () => driver.executeScript(`return [...document.querySelectorAll('[data-sequence]')].some((el) => el.getClientRects().length > 0)`),
    'the history',
  );

// Every page visited, then a topic and a direct message opened with their histories shown,
// then an agent's inspector open.
async function openConversations(driver) {
  for (const page of Object.values(pages)) await openPage(driver, page);
  for (const name of ['Inbox', dashboard]) {
    await clickRole(driver, 'button', name, { within: workspaceNav, exact: false });
    await sleep(1000);
  }
  await openPage(driver, pages.topics);
  await clickListed(driver, TOPIC);
  await historyShown(driver);
  await openPage(driver, pages.dms);
  await clickListed(driver, DM);
  await historyShown(driver);
  await clickRole(driver, 'button', 'Devices', { within: workspaceNav, exact: false });
  await clickListed(driver, AGENT);
  await eventually(() => pageShows(driver, "Mira's ThinkPad ·"), 'the agent inspector');
}

// The web process's private memory by kind, "anon 45 + heap 11 + code 3 + files 20 MB".
function webProcessKinds(pid) {
  const web = tree(pid).find((p) => commandName(p)?.startsWith('WebKitWebProc'));
  if (web === undefined) return 'none';
  const kinds = privateKinds(web);
  return `${Object.entries(kinds).map(([kind, mb]) => `${kind} ${mb.toFixed(1)}`).join(' + ')} MB`;
}

// The window and a bare window open beside it, measured at the same moment: a WebKit process's
// share of the libraries depends on who else maps them.
export async function memoryRows(home, runs = 3) {
  const pss = { figure: [], floor: [] };
  const uss = { figure: [], floor: [] };
  for (let i = 0; i < runs; i++) {
    const bare = spawn(bin('bare_window'), [], { env: home.env, stdio: 'ignore' });
    try {
      const pair = await windowSession(home, async (driver, pid) => {
        await openConversations(driver);
        await sleep(4000);
        const kinds = { tolvi: webProcessKinds(pid), bare: webProcessKinds(bare.pid) };
        return { tolvi: memory(pid), bare: memory(bare.pid), kinds };
      });
      log(`memory per process, PSS/USS MB: window ${pair.tolvi.each.join(', ')}; bare ${pair.bare.each.join(', ')}`);
      log(`web process, private: window ${pair.kinds.tolvi}; bare ${pair.kinds.bare}`);
      pss.figure.push(pair.tolvi.pss);
      pss.floor.push(pair.bare.pss);
      uss.figure.push(pair.tolvi.uss);
      uss.floor.push(pair.bare.uss);
    } finally {
      await stop(bare);
    }
  }
  const what = 'a topic, a direct message and an agent opened (vs bare window beside it)';
  row(`window PSS, demo, ${what}`, pss.figure, pss.floor, 'MB', 1.4);
  row(`window USS, demo, ${what}`, uss.figure, uss.floor, 'MB', 1.6);
}
