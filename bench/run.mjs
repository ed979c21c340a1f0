// Runs every benchmark against its floor measured in the same run and prints one table.
// Started by scripts/bench inside a virtual display with a window manager and a private
// D-Bus session; BENCH_BUILD names the release build tree.
//
// BENCH_ONLY picks a part: "call" (the desktop call and the runtime exchange), "exchange"
// (the runtime exchange alone), "reply" (a 2,000-room answer crossing the bridge), "start"
// (start-up and memory against the bare window), "rooms" (the 2,000-room workspace against
// the demo), "growth" (the runtime as its workspace grows, bench/growth.mjs).
// BENCH_IDLE_SECONDS shortens the idle CPU measure while developing.

import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { brotliCompressSync, constants as zlib } from 'node:zlib';

import { commandName, contextSwitches, cpuSeconds, memory, tree } from './procs.mjs';
import { CLEAR, LONG_TASKS, SCROLL, SWITCH, TYPE } from './page_scripts.mjs';

const build = process.env.BENCH_BUILD;
process.env.TOLVI_BUILD_DIR = build;
const { makeHome, startRuntime, startWindow, stop, exited, eventually, sleep, tolviBinary } = await import(
  '../e2e/lib/harness.js'
);
const { answerApproval, waitForRole, clickRole, workspaceNav } = await import('../e2e/lib/signin.js');
const { call } = await import('../e2e/lib/client.js');

const bin = (name) => join(build, 'bench', name);
const rows = [];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const log = (...args) => console.error('bench:', ...args);
const only = process.env.BENCH_ONLY ?? '';
const idleSeconds = Number(process.env.BENCH_IDLE_SECONDS ?? 60);

// figure and floor are one value or the values of several runs, in the same unit; a ratio
// compares medians. goal is the highest ratio within goal, or with `absolute` the highest
// figure, compared with the worst run when `worst` and with the median otherwise. `fails`
// names what else keeps the row from its goal (an error, a list not scrolled to its end).
function row(name, figure, floor, unit, goal, { absolute = false, worst = false, note = '', fails = '' } = {}) {
  const runs = (x) => (Array.isArray(x) ? x : [x]);
  const fig = runs(figure);
  const measured = absolute ? (worst ? Math.max(...fig) : median(fig)) : median(fig) / median(runs(floor));
  const ratio = absolute ? measured / goal : measured;
  const within = !Number.isNaN(ratio) && ratio <= (absolute ? 1 : goal) && fails === '';
  const floors = absolute ? null : runs(floor);
  rows.push({ name, figure: fig, floor: floors, unit, ratio, goal, absolute, worst, within, note: fails || note });
}

function printTable() {
  const one = (x) => (x === null || x === undefined || Number.isNaN(x) ? '-' : x < 10 ? x.toFixed(2) : x.toFixed(0));
  // One run as its value, several as min / median / max.
  const fmt = (xs, unit) =>
    xs === null
      ? '-'
      : xs.length === 1
        ? `${one(xs[0])} ${unit}`
        : `${one(Math.min(...xs))} / ${one(median(xs))} / ${one(Math.max(...xs))} ${unit}`;
  const lines = [['measure', 'figure (min / median / max)', 'floor', 'ratio', 'goal', 'within goal', 'note']];
  for (const r of rows) {
    lines.push([
      r.name,
      fmt(r.figure, r.unit),
      fmt(r.floor, r.unit),
      Number.isNaN(r.ratio) ? '-' : r.absolute ? `${r.ratio.toFixed(2)} of goal` : `${r.ratio.toFixed(2)}x`,
      r.absolute ? `${r.worst ? 'worst' : 'median'} <= ${r.goal} ${r.unit}` : `<= ${r.goal}x`,
      r.within ? 'yes' : 'no',
      r.note,
    ]);
  }
  const widths = lines[0].map((_, i) => Math.max(...lines.map((l) => l[i].length)));
  for (const l of lines) console.log(l.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd());
}

// --- sign-in ------------------------------------------------------------------------------

class Headless {
  constructor(env) {
    this.child = spawn(tolviBinary, ['--headless'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
    this.waiting = new Map();
    this.next = 1;
    this.ready = new Promise((done) => (this.onReady = done));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const message = JSON.parse(line);
      if (message.event === 'ready') this.onReady();
      if (message.id !== undefined) {
        this.waiting.get(message.id)?.(message);
        this.waiting.delete(message.id);
      }
    });
  }
  desktop(request) {
    const id = this.next++;
    return new Promise((done) => {
      this.waiting.set(id, done);
      this.child.stdin.write(`${JSON.stringify({ id, command: 'desktop', args: { request } })}\n`);
    });
  }
  async end() {
    this.child.stdin.end();
    await exited(this.child);
  }
}

async function signInHeadless(home) {
  const tolvi = new Headless(home.env);
  await tolvi.ready;
  const begun = await tolvi.desktop({ op: 'begin_login' });
  if (!begun.ok) throw new Error(`begin_login: ${JSON.stringify(begun)}`);
  const grant = await call(home, 'POST', '/v1/auth/device', { body: {} });
  await answerApproval(grant.body.verification_uri, begun.ok.code);
  // Polled at the interval the runtime asks for: faster polls are told to slow down.
  for (let attempt = 0; attempt < 12; attempt++) {
    await sleep((begun.ok.interval ?? 1) * 1000);
    const polled = await tolvi.desktop({ op: 'poll_login' });
    if ('ok' in polled) return tolvi;
    if (!['authorization_pending', 'slow_down'].includes(polled.error?.code))
      throw new Error(`poll_login: ${JSON.stringify(polled)}`);
  }
  throw new Error('the sign-in did not complete');
}

async function deviceToken(home) {
  const grant = await call(home, 'POST', '/v1/auth/device', { body: {} });
  await answerApproval(grant.body.verification_uri, grant.body.user_code);
  const issued = await call(home, 'POST', '/v1/auth/device/token', {
    body: { device_code: grant.body.device_code },
  });
  if (!issued.body?.token) throw new Error(`no token: ${JSON.stringify(issued)}`);
  return issued.body.token;
}

function rawExchange(args) {
  return JSON.parse(execFileSync(bin('raw_exchange'), args, { encoding: 'utf8' }));
}

// --- 1 and 2: the call through the bridge and the runtime's exchange -----------------------

// The runtime's probe-plus-request exchange and the same exchange with an echo server.
function exchanges(home, token, calls) {
  return {
    raw: rawExchange(['runtime', home.state, token, String(calls)]),
    echo: rawExchange(['echo', String(calls)]),
  };
}
const exchangeRow = ({ raw, echo }) => row('runtime exchange p50 (vs echo)', raw.p50_us, echo.p50_us, 'us', 3);

// BENCH_ONLY=exchange measures the runtime's exchange alone.
async function exchangeOnly() {
  const home = makeHome('tolvi-bench-');
  const runtime = await startRuntime(home);
  try {
    exchangeRow(exchanges(home, await deviceToken(home), 2000));
  } finally {
    await stop(runtime.child);
    home.remove();
  }
}

async function callBenchmarks() {
  const calls = 2000;
  const home = makeHome('tolvi-bench-');
  const runtime = await startRuntime(home);
  try {
    const token = await deviceToken(home);
    const { raw, echo } = exchanges(home, token, calls);

    const tolvi = await signInHeadless(home);
    const { revision } = (await tolvi.desktop({ op: 'session' })).ok;
    const unread = { op: 'unread', revision };
    for (let i = 0; i < 200; i++) await tolvi.desktop(unread);
    const pids = [tolvi.child.pid];
    const cpuBefore = cpuSeconds(pids);
    const switchesBefore = contextSwitches(tolvi.child.pid);
    const times = [];
    for (let i = 0; i < calls; i++) {
      const start = process.hrtime.bigint();
      const answer = await tolvi.desktop(unread);
      times.push(Number(process.hrtime.bigint() - start) / 1000);
      if (!('ok' in answer)) throw new Error(`unread: ${JSON.stringify(answer)}`);
    }
    const cpu = ((cpuSeconds(pids) - cpuBefore) / calls) * 1e6;
    const switches = (contextSwitches(tolvi.child.pid) - switchesBefore) / calls;
    await tolvi.end();
    log(`context switches per call: desktop ${switches.toFixed(1)}, raw ${raw.switches_per_call}`);

    row('desktop call p50 (vs raw client)', median(times), raw.p50_us, 'us', 1.5);
    row('desktop call CPU (vs raw client)', cpu, raw.cpu_us_per_call, 'us', 3);
    exchangeRow({ raw, echo });
    return { home, runtime };
  } catch (error) {
    await stop(runtime.child);
    home.remove();
    throw error;
  }
}

// --- 3: start-up and memory against a bare window ---------------------------------------------

// Launches the program and resolves when it writes "ready NANOSECONDS" (CLOCK_MONOTONIC, the
// clock of process.hrtime) on `stream`: milliseconds from launch.
async function timeToReady(command, env, stream) {
  const start = process.hrtime.bigint();
  const stdio = ['ignore', stream === 'stdout' ? 'pipe' : 'ignore', stream === 'stderr' ? 'pipe' : 'ignore'];
  const child = spawn(command, [], { env, stdio });
  try {
    const at = await new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error(`${command} did not report ready`)), 60000);
      createInterface({ input: child[stream] }).on('line', (line) => {
        const ready = /^ready (\d+)$/.exec(line);
        if (!ready) return;
        clearTimeout(timer);
        done(BigInt(ready[1]));
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        fail(new Error(`${command} ended with ${code} before it was ready`));
      });
    });
    return Number(at - start) / 1e6;
  } finally {
    await stop(child);
  }
}

// The bare window reports its page's first script; tolvi, through the preloaded probe, its
// page's first shell_ready. Launches alternate, each side's first one only warms the caches.
async function startUp(env, runs = 5) {
  const floor = () => timeToReady(bin('bare_window'), env, 'stdout');
  const tolvi = () => timeToReady(tolviBinary, { ...env, LD_PRELOAD: bin('libready_probe.so') }, 'stderr');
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
  row('start-up to shell_ready (vs bare window first script)', figures, floors, 'ms', 1.1);
}

function tolviPid(driverProcess) {
  return tree(driverProcess.pid).find((p) => commandName(p) === 'tolvi');
}

const pages = {
  topics: { button: 'Topics', list: 'ul.topic-list' },
  dms: { button: 'Direct messages', list: 'ul.room-list' },
  contacts: { button: 'Contacts', list: 'ul.contact-list' },
};
const topicSearch = 'input[type=search][placeholder="Find a topic"]';

async function rowsShown(driver, list, ms = 60000) {
  await eventually(
    () => driver.executeScript(`return !!document.querySelector(arguments[0] + ' > li[data-index]')`, list),
    `rows in ${list}`,
    ms,
  );
}

async function openPage(driver, page, ms) {
  await clickRole(driver, 'button', page.button, { within: workspaceNav });
  await rowsShown(driver, page.list, ms);
}

async function visitEveryPage(driver) {
  for (const page of Object.values(pages)) await openPage(driver, page);
  for (const name of ['Devices', 'Inbox', 'TOLVI · Dashboard']) {
    await clickRole(driver, 'button', name, { within: workspaceNav, exact: false });
    await sleep(1500);
  }
}

async function windowSession(home, measure) {
  const window = await startWindow(home);
  try {
    await window.driver.manage().setTimeouts({ script: 120000, pageLoad: 60000 });
    await waitForRole(window.driver, workspaceNav.role, workspaceNav.name, { ms: 60000 });
    return await measure(window.driver, tolviPid(window.driverProcess));
  } finally {
    await window.close();
  }
}

// The signed-in window with every page visited and a bare window open beside it, measured at
// the same moment: a WebKit process's share of the libraries depends on who else maps them.
async function memoryRows(home, runs = 3) {
  const pss = { figure: [], floor: [] };
  const uss = { figure: [], floor: [] };
  for (let i = 0; i < runs; i++) {
    const bare = spawn(bin('bare_window'), [], { env: home.env, stdio: 'ignore' });
    try {
      const pair = await windowSession(home, async (driver, pid) => {
        await visitEveryPage(driver);
        await sleep(4000);
        return { tolvi: memory(pid), bare: memory(bare.pid) };
      });
      log(`memory per process, PSS/USS MB: window ${pair.tolvi.each.join(', ')}; bare ${pair.bare.each.join(', ')}`);
      pss.figure.push(pair.tolvi.pss);
      pss.floor.push(pair.bare.pss);
      uss.figure.push(pair.tolvi.uss);
      uss.floor.push(pair.bare.uss);
    } finally {
      await stop(bare);
    }
  }
  row('signed-in window PSS, every page visited (vs bare window beside it)', pss.figure, pss.floor, 'MB', 1.4);
  row('signed-in window USS, every page visited (vs bare window beside it)', uss.figure, uss.floor, 'MB', 1.6);
}

// --- 4: the 2,000-room workspace in the real window ----------------------------------------

// A D-Bus session of its own, so that a second tolvi runs beside the first instead of handing
// over to it.
async function privateBus() {
  const child = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((done, fail) => {
    createInterface({ input: child.stdout }).once('line', done);
    child.once('exit', (code) => fail(new Error(`dbus-daemon ended with ${code}`)));
  });
  return { address, end: () => stop(child) };
}

const roomsHome = () =>
  signedInHome('tolvi-bench-rooms-', {
    seed: (home) =>
      execFileSync(bin('seed_rooms'), ['--mixed', join(home.state, 'runtime.sqlite3'), '2000'], { stdio: 'inherit' }),
    runtimeArgs: ['--quiet'],
  });

// Warm switches from the dashboard, interleaved between the pages.
async function switches(driver, runs = 5) {
  const times = Object.fromEntries(Object.keys(pages).map((key) => [key, []]));
  for (let i = 0; i < runs; i++) {
    for (const [key, page] of Object.entries(pages)) {
      await clickRole(driver, 'button', 'TOLVI · Dashboard', { within: workspaceNav });
      await sleep(500);
      const button = await waitForRole(driver, 'button', page.button, { within: workspaceNav });
      const switched = await driver.executeAsyncScript(SWITCH, button, page.list);
      if (switched.ms === undefined) throw new Error(`no rows shown on ${page.button}: ${switched.page}`);
      times[key].push(switched.ms);
    }
  }
  return times;
}

// Each query's every keystroke changes the rows the topic list shows on the mixed seed, whose
// newest topics are numbered 1990 to 2000.
async function keystrokes(driver) {
  await openPage(driver, pages.topics);
  const times = [];
  const unchanged = [];
  for (const query of ['37', '58', '640']) {
    const typed = await driver.executeAsyncScript(TYPE, query, topicSearch, pages.topics.list);
    times.push(...typed.times);
    if (typed.unchanged !== undefined) unchanged.push(typed.unchanged);
    await driver.executeAsyncScript(CLEAR, topicSearch, pages.topics.list);
    await sleep(500);
  }
  return { times, unchanged };
}

// A page that failed while scrolling one list is loaded again for the next.
async function scrolls(driver) {
  const results = {};
  for (const [key, page] of Object.entries(pages)) {
    await openPage(driver, page);
    await sleep(1000);
    const scrolled = await driver.executeAsyncScript(SCROLL, page.list);
    results[key] = scrolled;
    if (scrolled.errors.length === 0 && scrolled.end === 'bottom') continue;
    const errors = [...new Set(scrolled.errors)].map((e) => `${scrolled.errors.filter((x) => x === e).length}x ${e}`);
    log(`scrolling ${page.button} (${scrolled.scrolled}) ended: ${scrolled.end}; errors:`, errors.join(' | '));
    await driver.executeScript('location.reload()');
    await waitForRole(driver, workspaceNav.role, workspaceNav.name, { ms: 60000 });
  }
  return results;
}

// Idle CPU of each window's program, its WebKit processes and its runtime over the same period.
function idleSide(pid, runtimePid) {
  return { program: tree(pid), runtime: runtimePid };
}

async function idleTogether(sides, seconds) {
  const each = (side) => side.program.map((p) => cpuSeconds([p]));
  const before = sides.map((side) => ({ program: each(side), runtime: cpuSeconds([side.runtime]) }));
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  const share = (now, then) => ((now - then) / wall) * 100;
  return sides.map((side, i) => {
    const processes = each(side).map((now, k) => share(now, before[i].program[k]));
    const names = side.program.map((p, k) => `${commandName(p)} ${processes[k].toFixed(1)}`);
    return {
      program: processes.reduce((a, b) => a + b, 0),
      runtime: share(cpuSeconds([side.runtime]), before[i].runtime),
      processes: names.join(', '),
    };
  });
}

async function roomsRows(demo) {
  log('the 2,000-room workspace');
  const big = await roomsHome();
  const bus = await privateBus();
  let result;
  let failure;
  try {
    const home = { ...big.home, env: { ...big.home.env, DBUS_SESSION_BUS_ADDRESS: bus.address } };
    result = await windowSession(home, async (driver, pid) => {
      // The first visit loads the whole lists; it may take long at this size.
      for (const page of Object.values(pages)) await openPage(driver, page, 180000);
      const switched = await switches(driver);
      const typed = await keystrokes(driver);
      // The demo workspace's window beside it, on the same page, idle over the same period.
      const idle = await windowSession(demo.home, async (demoDriver, demoPid) => {
        await openPage(demoDriver, pages.topics);
        await sleep(5000);
        const sides = [idleSide(pid, big.runtime.child.pid), idleSide(demoPid, demo.runtime.child.pid)];
        return idleTogether(sides, idleSeconds);
      });
      const long = await driver.executeAsyncScript(LONG_TASKS, 20000);
      const scrolled = await scrolls(driver);
      return { switched, typed, scrolled, idle, long };
    });
  } catch (error) {
    // The rows stay in the table, unmeasured, so that a missing figure is seen.
    const none = { longest: NaN, over: 0, frames: 0, errors: [String(error?.message ?? error)], lastRow: -1, setSize: 0 };
    const idle = { program: NaN, runtime: NaN, processes: '' };
    result = {
      switched: Object.fromEntries(Object.keys(pages).map((key) => [key, [NaN]])),
      typed: { times: [NaN], unchanged: [] },
      scrolled: Object.fromEntries(Object.keys(pages).map((key) => [key, none])),
      idle: [idle, idle],
      long: { kind: 'not measured', longest: NaN },
    };
    failure = error;
  } finally {
    await bus.end();
    await stop(big.runtime.child);
    big.home.remove();
  }
  for (const [key, page] of Object.entries(pages)) {
    const name = `2,000 rooms: switch to ${page.button} until its rows are drawn, warm`;
    row(name, result.switched[key], null, 'ms', 100, { absolute: true });
  }
  const { times, unchanged } = result.typed;
  row('2,000 rooms: topic search keystroke until the list shows its new rows', times, null, 'ms', 50, {
    absolute: true,
    worst: true,
    fails: unchanged.length > 0 ? `rows unchanged after typing ${unchanged.join(', ')}` : '',
  });
  for (const [key, page] of Object.entries(pages)) {
    const s = result.scrolled[key];
    const reached = s.lastRow + 1 >= s.setSize && s.setSize > 0;
    const problems = [
      ...(s.errors.length > 0 ? [`${s.errors.length} page errors, first: ${s.errors[0].slice(0, 120)}`] : []),
      ...(reached ? [] : [`stopped at row ${s.lastRow + 1} of ${s.setSize} (${s.end} of ${s.scrolled})`]),
    ];
    row(`2,000 rooms: scroll through ${page.button}, longest frame gap`, s.longest, null, 'ms', 50, {
      absolute: true,
      worst: true,
      note: `${s.over} gaps over 50 ms in ${s.frames} frames`,
      fails: problems.length > 0 ? `${s.over} gaps over 50 ms; ${problems.join('; ')}` : '',
    });
  }
  const [rooms, demoIdle] = result.idle;
  log(`idle CPU % of a core per process: 2,000 rooms ${rooms.processes}; demo ${demoIdle.processes}`);
  const split = `program ${rooms.program.toFixed(1)} vs ${demoIdle.program.toFixed(1)}, runtime ${rooms.runtime.toFixed(1)} vs ${demoIdle.runtime.toFixed(1)}`;
  row(
    `2,000 rooms: idle CPU % of a core over ${idleSeconds} s, program + runtime (vs demo beside it)`,
    rooms.program + rooms.runtime,
    demoIdle.program + demoIdle.runtime,
    '%',
    1.5,
    { note: split },
  );
  const long = `2,000 rooms: longest task over 20 s idle (${result.long.kind})`;
  row(long, result.long.longest, null, 'ms', 50, { absolute: true, worst: true });
  if (failure !== undefined) throw failure;
}

// A home signed in to its own runtime: the demo workspace, or a database seeded first.
async function signedInHome(prefix, { seed, runtimeArgs } = {}) {
  const home = makeHome(prefix);
  seed?.(home);
  const runtime = await startRuntime(home, runtimeArgs);
  try {
    await (await signInHeadless(home)).end();
    return { home, runtime };
  } catch (error) {
    await stop(runtime.child);
    home.remove();
    throw error;
  }
}

const demoHome = () => signedInHome('tolvi-bench-');

// --- 4b: a 2,000-room answer crossing the bridge ----------------------------------------------

// The window's own reply path and shim in a bare window: the main thread's share of each
// reply must stay within a frame.
function replyCrossing() {
  let result = { bytes: NaN, ui_ms: NaN, ui_max_ms: NaN };
  try {
    const out = execFileSync(bin('reply_crossing'), { encoding: 'utf8' });
    result = JSON.parse(out.trim().split('\n').pop());
  } catch (error) {
    // The rows stay in the table, unmeasured.
    log('the reply crossing failed:', error?.message ?? error);
  }
  const frame = Math.round((1000 / 60) * 10) / 10;
  const size = Number.isNaN(result.bytes) ? '2,000-room' : `${(result.bytes / 1e6).toFixed(1)} MB`;
  row(`${size} reply: UI main thread, median`, result.ui_ms, null, 'ms', frame, { absolute: true });
  row(`${size} reply: UI main thread, worst`, result.ui_max_ms, null, 'ms', frame, { absolute: true });
}

// --- 5: bundle sizes -------------------------------------------------------------------------

function bundles() {
  const dist = join(build, 'src', 'main', 'generated', 'web-dist');
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const brotli = (file) =>
    brotliCompressSync(readFileSync(join(dist, file)), {
      params: { [zlib.BROTLI_PARAM_QUALITY]: 11 },
    }).length / 1024;
  const refs = (pattern) => [...html.matchAll(pattern)].map((m) => m[1].replace(/^\.?\//, ''));
  const entry = refs(/<script[^>]*type="module"[^>]*src="([^"]+)"/g);
  const upFront = [
    ...entry,
    ...refs(/<link[^>]*rel="stylesheet"[^>]*href="([^"]+)"/g),
    ...refs(/<link[^>]*rel="modulepreload"[^>]*href="([^"]+)"/g),
  ].filter((f) => existsSync(join(dist, f)));
  const signIn = upFront.reduce((sum, f) => sum + brotli(f), 0);
  row('sign-in screen, brotli (entry + css + preloads)', signIn, null, 'KB', 80, { absolute: true });
  row('main module, brotli', entry.reduce((sum, f) => sum + brotli(f), 0), null, 'KB', 300, {
    absolute: true,
  });
}

let failed = false;
let demo;
try {
  if (only === 'exchange') {
    await exchangeOnly();
  } else if (only === 'growth') {
    await (await import('./growth.mjs')).growth({ row, log, bin });
  } else if (only === 'reply') {
    replyCrossing();
  } else {
    if (only === '') {
      bundles();
      replyCrossing();
    }
    demo = only === '' || only === 'call' ? await callBenchmarks() : await demoHome();
    if (only === '' || only === 'start') {
      log('start-up and memory');
      await startUp(demo.home.env);
      await memoryRows(demo.home);
    }
    if (only === '' || only === 'rooms') await roomsRows(demo);
    await stop(demo.runtime.child);
    if (only === '') await (await import('./growth.mjs')).growth({ row, log, bin });
  }
} catch (error) {
  failed = true;
  log('a benchmark failed:', error?.stack ?? error);
} finally {
  if (demo !== undefined) {
    await stop(demo.runtime.child);
    demo.home.remove();
  }
}
printTable();
process.exit(failed ? 1 : 0);
