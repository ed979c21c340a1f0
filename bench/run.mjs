// Runs every benchmark against its floor measured in the same run and prints one table.
// Started by scripts/bench inside a virtual display with a window manager and a private
// D-Bus session; BENCH_BUILD names the release build tree.

import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { brotliCompressSync, constants as zlib } from 'node:zlib';

const build = process.env.BENCH_BUILD;
process.env.TOLVI_BUILD_DIR = build;
const { makeHome, startRuntime, startWindow, stop, exited, eventually, sleep, tolviBinary, root } =
  await import('../e2e/lib/harness.js');
const { answerApproval, waitForRole, clickRole, workspaceNav } = await import('../e2e/lib/signin.js');
const { call } = await import('../e2e/lib/client.js');

const bin = (name) => join(build, 'bench', name);
const rows = [];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const log = (...args) => console.error('bench:', ...args);

// figure and floor in the same unit; goal is the highest ratio that is within goal.
function row(name, figure, floor, unit, goal, { absolute = false } = {}) {
  const ratio = absolute ? figure / goal : figure / floor;
  rows.push({ name, figure, floor, unit, ratio, goal, absolute, within: ratio <= (absolute ? 1 : goal) });
}

function printTable() {
  const fmt = (x, unit) =>
    x === null || x === undefined || Number.isNaN(x) ? '-' : `${x < 10 ? x.toFixed(2) : x.toFixed(0)} ${unit}`;
  const lines = [['measure', 'figure', 'floor', 'ratio', 'goal', 'within goal']];
  for (const r of rows) {
    lines.push([
      r.name,
      fmt(r.figure, r.unit),
      r.absolute ? '-' : fmt(r.floor, r.unit),
      Number.isNaN(r.ratio) ? '-' : r.absolute ? `${r.ratio.toFixed(2)} of goal` : `${r.ratio.toFixed(2)}x`,
      r.absolute ? `<= ${r.goal} ${r.unit}` : `<= ${r.goal}x`,
      r.within ? 'yes' : 'no',
    ]);
  }
  const widths = lines[0].map((_, i) => Math.max(...lines.map((l) => l[i].length)));
  for (const l of lines) console.log(l.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd());
}

// --- processes ------------------------------------------------------------------------

function childrenOf() {
  const map = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return map;
}

function tree(pid) {
  const map = childrenOf();
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of map.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

// Totals of the process tree, and each process's PSS / private / private dirty in MB
// (private clean pages are shared as soon as another program maps the same libraries).
function memory(pid) {
  let pss = 0;
  let priv = 0;
  const each = [];
  for (const p of tree(pid)) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
      pss += kb('Pss');
      priv += kb('Private_Clean') + kb('Private_Dirty');
      const mb = (x) => Math.round(x / 1024);
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      each.push(`${name} ${mb(kb('Pss'))}/${mb(kb('Private_Clean') + kb('Private_Dirty'))}/${mb(kb('Private_Dirty'))}`);
    } catch {
      // A process without a readable map (gone, or a kernel thread).
    }
  }
  return { pss: pss / 1024, priv: priv / 1024, each };
}

const ticksPerSecond = 100;
function cpuSeconds(pids) {
  let ticks = 0;
  for (const p of pids) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // Gone meanwhile.
    }
  }
  return ticks / ticksPerSecond;
}

// Voluntary and involuntary switches of every thread of the process so far.
function contextSwitches(pid) {
  let total = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const text = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
      for (const m of text.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)) total += Number(m[1]);
    } catch {
      // Ended meanwhile.
    }
  }
  return total;
}

// Share of one core that the process tree uses while idle over `seconds`.
async function idleCpu(pid, seconds) {
  const pids = tree(pid);
  const before = cpuSeconds(pids);
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  return ((cpuSeconds(pids) - before) / wall) * 100;
}

function windowOf(pid) {
  try {
    return execFileSync('wmctrl', ['-lp'], { encoding: 'utf8' })
      .split('\n')
      .some((line) => line.split(/\s+/)[2] === String(pid));
  } catch {
    return false;
  }
}

// Seconds from launch until the program's window is mapped.
async function timeToWindow(command, args, env) {
  const start = process.hrtime.bigint();
  const child = spawn(command, args, { env, stdio: 'ignore' });
  await eventually(() => windowOf(child.pid) || child.exitCode !== null, `${command} to show`, 60000);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (child.exitCode !== null) throw new Error(`${command} ended with ${child.exitCode}`);
  return { child, seconds };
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

    row('desktop call p50 (vs raw client)', median(times), raw.p50_us, 'us', 1.3);
    row('desktop call CPU (vs raw client)', cpu, raw.cpu_us_per_call, 'us', 3);
    exchangeRow({ raw, echo });
    return { home, runtime };
  } catch (error) {
    await stop(runtime.child);
    home.remove();
    throw error;
  }
}

// --- 3: memory and start-up -----------------------------------------------------------------

async function bareWindow(env) {
  const starts = [];
  let mem;
  for (let i = 0; i < 3; i++) {
    const { child, seconds } = await timeToWindow(bin('bare_window'), [], env);
    starts.push(seconds);
    if (i === 2) {
      await sleep(4000);
      mem = memory(child.pid);
    }
    await stop(child);
  }
  return { start: median(starts), mem };
}

async function startUp(env) {
  const starts = [];
  for (let i = 0; i < 3; i++) {
    const { child, seconds } = await timeToWindow(tolviBinary, [], env);
    starts.push(seconds);
    await stop(child);
  }
  return median(starts);
}

function tolviPid(driverProcess) {
  return tree(driverProcess.pid).find((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'tolvi';
    } catch {
      return false;
    }
  });
}

async function openTopics(driver) {
  await clickRole(driver, 'button', 'Topics', { within: workspaceNav });
  await eventually(
    () => driver.executeScript('return !!document.querySelector(\'input[type=search][placeholder="Find a topic"]\')'),
    'the topics page',
    60000,
  );
}

// --- 4: the 2,000-room workspace in the real window ----------------------------------------

const SWITCH = `
  const [button, done] = arguments;
  const start = performance.now();
  button.click();
  const check = () => {
    const shown = document.querySelector('input[type=search][placeholder="Find a topic"]') &&
      document.body.innerText.includes('release planning and follow-ups');
    if (shown) requestAnimationFrame(() => done({ ms: performance.now() - start }));
    else if (performance.now() - start > 20000) done({ page: document.body.innerText.slice(0, 600) });
    else requestAnimationFrame(check);
  };
  check();`;

const TYPE = `
  const [text, done] = arguments;
  const input = document.querySelector('input[type=search][placeholder="Find a topic"]');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  input.focus();
  const times = [];
  let i = 0;
  const step = () => {
    if (i === text.length) return done(times);
    const start = performance.now();
    setter.call(input, input.value + text[i++]);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    requestAnimationFrame(() => {
      times.push(performance.now() - start);
      setTimeout(step, 50);
    });
  };
  step();`;

// The longest main-thread task over the period: long-task entries where the engine has
// them, else the longest gap between animation frames.
const LONG_TASKS = `
  const [ms, done] = arguments;
  const kind = (PerformanceObserver.supportedEntryTypes || []).includes('longtask') ? 'longtask' : 'frame gap';
  let longest = 0;
  let over = 0;
  if (kind === 'longtask') {
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) { longest = Math.max(longest, e.duration); if (e.duration > 50) over++; }
    });
    observer.observe({ type: 'longtask' });
    setTimeout(() => { observer.disconnect(); done({ kind, longest, over }); }, ms);
  } else {
    // Gaps are counted from the first frame half a second after the script starts: the
    // driver's own work for the call stalls the frames just after it, not a task of the page.
    const settle = performance.now() + 500;
    let end;
    let last;
    const frame = (now) => {
      if (last === undefined) {
        if (now < settle) return requestAnimationFrame(frame);
        last = now;
        end = now + ms;
        return requestAnimationFrame(frame);
      }
      const gap = now - last;
      last = now;
      longest = Math.max(longest, gap);
      if (gap > 50) over++;
      if (now < end) requestAnimationFrame(frame); else done({ kind, longest, over });
    };
    requestAnimationFrame(frame);
  }`;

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

// BENCH_ONLY=rooms measures the 2,000-room workspace and the demo's idle floor alone;
// BENCH_ONLY=call the desktop call and the runtime exchange alone; BENCH_ONLY=reply the
// 2,000-room answer crossing the bridge alone.
const only = process.env.BENCH_ONLY ?? '';

async function demoHome() {
  const home = makeHome('tolvi-bench-');
  const runtime = await startRuntime(home);
  try {
    await (await signInHeadless(home)).end();
    return { home, runtime };
  } catch (error) {
    await stop(runtime.child);
    home.remove();
    throw error;
  }
}

async function main() {
  const { home, runtime } = only === 'rooms' ? await demoHome() : await callBenchmarks();
  // BENCH_ONLY=call: the call rows alone, for quick before-and-after comparisons.
  if (only === 'call') {
    await stop(runtime.child);
    home.remove();
    return;
  }
  let demoIdle;
  try {
    let bare;
    if (only !== 'rooms') {
      log('start-up and memory');
      bare = await bareWindow(home.env);
      const start = await startUp(home.env);
      row('start-up to shell_ready (vs bare first script)', start * 1000, bare.start * 1000, 'ms', 1.15);
    }
    const demo = await windowSession(home, async (driver, pid) => {
      await openTopics(driver);
      await sleep(4000);
      const mem = memory(pid);
      const idle = await idleCpu(pid, 15);
      return { mem, idle };
    });
    if (bare !== undefined) {
      log('memory per process, PSS/private/private dirty MB: bare window:', bare.mem.each.join(', '));
      log('memory per process, PSS/private/private dirty MB: signed-in window:', demo.mem.each.join(', '));
      row('signed-in window PSS (vs bare window)', demo.mem.pss, bare.mem.pss, 'MB', 1.4);
      row('signed-in window private (vs bare window)', demo.mem.priv, bare.mem.priv, 'MB', 1.4);
    }
    demoIdle = demo.idle;
  } finally {
    await stop(runtime.child);
    home.remove();
  }

  log('the 2,000-room workspace');
  const big = makeHome('tolvi-bench-rooms-');
  execFileSync(bin('seed_rooms'), [join(big.state, 'runtime.sqlite3'), '2000'], { stdio: 'inherit' });
  const bigRuntime = await startRuntime(big, ['--quiet']);
  try {
    await (await signInHeadless(big)).end();
    const result = await windowSession(big, async (driver, pid) => {
      await openTopics(driver);
      // The first visit loads the whole list; it may take long at this size.
      await eventually(
        () => driver.executeScript("return document.body.innerText.includes('release planning and follow-ups')"),
        'the seeded topics on the first visit',
        180000,
      );
      const switches = [];
      for (let i = 0; i < 3; i++) {
        await clickRole(driver, 'button', 'TOLVI · Dashboard', { within: workspaceNav });
        await sleep(500);
        const topics = await waitForRole(driver, 'button', 'Topics', { within: workspaceNav });
        const switched = await driver.executeAsyncScript(SWITCH, topics);
        if (switched.ms === undefined) throw new Error(`no seeded topic shown: ${switched.page}`);
        switches.push(switched.ms);
      }
      await sleep(1000);
      const keys = await driver.executeAsyncScript(TYPE, 'Topic 19');
      await driver.executeScript(`
        const input = document.querySelector('input[type=search][placeholder="Find a topic"]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
        input.dispatchEvent(new Event('input', { bubbles: true }));`);
      await sleep(2000);
      const idle = await idleCpu(pid, 15);
      const long = await driver.executeAsyncScript(LONG_TASKS, 20000);
      return { switches, keys, idle, long };
    });
    const frame = 1000 / 60;
    rowsOfRooms(result, demoIdle, frame);
  } catch (error) {
    // The rows stay in the table, unmeasured, so that a missing figure is seen.
    const none = { switches: [NaN], keys: [NaN], idle: NaN, long: { kind: 'not measured', longest: NaN } };
    rowsOfRooms(none, demoIdle, 1000 / 60);
    throw error;
  } finally {
    await stop(bigRuntime.child);
    big.remove();
  }
}

function rowsOfRooms(result, demoIdle, frame) {
  row('2,000 rooms: switch to Topics, warm', median(result.switches), null, 'ms', 100, { absolute: true });
    row('2,000 rooms: keystroke median', median(result.keys), null, 'ms', Math.round(frame * 10) / 10, {
      absolute: true,
    });
    row('2,000 rooms: keystroke worst', Math.max(...result.keys), null, 'ms', 50, { absolute: true });
    row('2,000 rooms: idle CPU % of a core (vs demo)', result.idle, demoIdle, '%', 1.5);
    row(`2,000 rooms: longest task over 20 s (${result.long.kind})`, result.long.longest, null, 'ms', 50, {
      absolute: true,
    });
}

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
try {
  if (only === 'exchange') {
    await exchangeOnly();
  } else if (only === 'growth') {
    await (await import('./growth.mjs')).growth({ row, log, bin });
  } else if (only === 'reply') {
    replyCrossing();
  } else {
    if (only !== 'rooms') {
      bundles();
      replyCrossing();
    }
    await main();
    if (only === '') await (await import('./growth.mjs')).growth({ row, log, bin });
  }
} catch (error) {
  failed = true;
  log('a benchmark failed:', error?.stack ?? error);
}
printTable();
process.exit(failed ? 1 : 0);
