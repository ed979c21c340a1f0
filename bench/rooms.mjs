// The 2,000-room workspace (bench/seed_rooms.cpp --mixed) in the real window: the first visit
// to each list after a launch, warm switches, a search keystroke, scrolling across refresh
// ticks, the longest main-thread task while idle, idle CPU against the demo's window beside
// it and the UI process's receive calls per refresh tick.

import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { CLEAR, LONG_TASKS, SCROLL, SWITCH, TYPE } from './page_scripts.mjs';
import { commandName, cpuSeconds, tree } from './procs.mjs';
import {
  bin,
  dashboard,
  harness,
  nearTicks,
  openPage,
  pages,
  privateBus,
  signedInHome,
  signin,
  ticksBetween,
  windowSession,
  withProbe,
} from './session.mjs';
import { log, median, row } from './table.mjs';

const { eventually, exited, sleep, stop } = harness;
const { clickRole, waitForRole, workspaceNav } = signin;

const LAUNCHES = Number(process.env.BENCH_LAUNCHES ?? 3);
const SCROLL_SECONDS = Number(process.env.BENCH_SCROLL_SECONDS ?? 30);
const SCROLL_PASSES = Number(process.env.BENCH_SCROLL_PASSES ?? 2);
const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS ?? 40);
// The page's refresh loop ticks every 8 seconds: four periods, and six for the receive
// calls, which are counted over whole periods between ticks.
const QUIET_SECONDS = 32;
const RECEIVE_SECONDS = 48;
const topicSearch = 'input[type=search][placeholder="Find a topic"]';

const roomsHome = () =>
  signedInHome('tolvi-bench-rooms-', {
    seed: (home) =>
      execFileSync(bin('seed_rooms'), ['--mixed', join(home.state, 'runtime.sqlite3'), '2000'], { stdio: 'inherit' }),
    runtimeArgs: ['--quiet'],
  });

const now = () => process.hrtime.bigint();

async function switchTo(driver, page) {
  const button = await waitForRole(driver, 'button', page.button, { within: workspaceNav });
  const switched = await driver.executeAsyncScript(SWITCH, button, page.list);
  if (switched.ms === undefined) throw new Error(`no rows shown on ${page.button}: ${switched.page}`);
  return switched.ms;
}

async function toDashboard(driver) {
  await clickRole(driver, 'button', dashboard, { within: workspaceNav });
  await sleep(500);
}

// Right after a launch, once the dashboard's rows are drawn and a person could click: each
// list's first visit from the dashboard, the launch's index choosing which list goes first.
async function firstVisits(driver, launch, into) {
  await eventually(
    () => driver.executeScript(`return !!document.querySelector('.feed-row')`),
    "the dashboard's rows",
    60000,
  );
  await sleep(1000);
  const keys = Object.keys(pages);
  const order = keys.map((_, i) => keys[(i + launch) % keys.length]);
  for (const key of order) {
    into[key].push(await switchTo(driver, pages[key]));
    await toDashboard(driver);
  }
}

// Warm switches from the dashboard, interleaved between the pages.
async function switches(driver, runs = 5) {
  const times = Object.fromEntries(Object.keys(pages).map((key) => [key, []]));
  for (let i = 0; i < runs; i++) {
    for (const [key, page] of Object.entries(pages)) {
      await toDashboard(driver);
      times[key].push(await switchTo(driver, page));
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

// Passes of SCROLL_SECONDS over each list, long enough for refresh ticks to land meanwhile; a
// page that failed while scrolling one list is loaded again for the next.
async function scrolls(driver, probeLog) {
  const results = Object.fromEntries(Object.keys(pages).map((key) => [key, []]));
  for (let pass = 0; pass < SCROLL_PASSES; pass++) {
    for (const [key, page] of Object.entries(pages)) {
      await openPage(driver, page);
      await sleep(1000);
      const from = now();
      const scrolled = await driver.executeAsyncScript(SCROLL, page.list, SCROLL_SECONDS);
      results[key].push({ ...scrolled, ticks: ticksBetween(probeLog, from, now()) });
      if (scrolled.errors.length === 0 && scrolled.bottoms > 0) continue;
      const errors = [...new Set(scrolled.errors)].map((e) => `${scrolled.errors.filter((x) => x === e).length}x ${e}`);
      log(`scrolling ${page.button} (${scrolled.scrolled}) ended: ${scrolled.end}; errors:`, errors.join(' | '));
      await driver.executeScript('location.reload()');
      await waitForRole(driver, workspaceNav.role, workspaceNav.name, { ms: 60000 });
    }
  }
  return results;
}

// Idle CPU of each window's program with its WebKit processes, and of its runtime, over the
// same period.
async function idleTogether(sides, seconds) {
  const each = (side) => side.program.map((p) => cpuSeconds([p]));
  const before = sides.map((side) => ({ program: each(side), runtime: cpuSeconds([side.runtime]) }));
  const start = now();
  await sleep(seconds * 1000);
  const wall = Number(now() - start) / 1e9;
  const share = (later, earlier) => ((later - earlier) / wall) * 100;
  return sides.map((side, i) => {
    const processes = each(side).map((later, k) => share(later, before[i].program[k]));
    // The kernel keeps 15 characters of a command's name.
    const isWeb = (p) => commandName(p)?.startsWith('WebKitWebProces');
    const web = side.program.reduce((sum, p, k) => (isWeb(p) ? sum + processes[k] : sum), 0);
    const names = side.program.map((p, k) => `${commandName(p)} ${processes[k].toFixed(1)}`);
    return {
      program: processes.reduce((a, b) => a + b, 0),
      web,
      runtime: share(cpuSeconds([side.runtime]), before[i].runtime),
      processes: names.join(', '),
    };
  });
}

const RECEIVE = ['read', 'readv', 'recv', 'recvfrom', 'recvmsg', 'recvmmsg'];

// The receive calls of each process's threads over `seconds`, traced by strace with their
// times, counted between the first and the last refresh tick its probe saw meanwhile: whole
// tick periods, none cut at the window's edges. {perTick, ticks, calls: {name: count}}.
async function receiveCalls(sides, seconds, dir) {
  const traces = sides.map(({ pid }, i) => {
    const output = join(dir, `strace-${i}.txt`);
    const args = ['-f', '-ttt', '-e', `trace=${RECEIVE.join(',')}`, '-o', output, '-p', String(pid)];
    return { child: spawn('strace', args, { stdio: 'ignore' }), output };
  });
  const from = now();
  await sleep(seconds * 1000);
  const to = now();
  const counts = [];
  for (const [i, { child, output }] of traces.entries()) {
    child.kill('SIGINT');
    await exited(child);
    const ticks = ticksBetween(sides[i].probeLog, from, to);
    const [first, last] = [ticks[0], ticks[ticks.length - 1]];
    const calls = {};
    for (const line of readFileSync(output, 'utf8').split('\n')) {
      // "[PID ]SECONDS.MICROS NAME(...", a call's start; its "<... NAME resumed>" is not counted.
      const m = /^(?:\d+\s+)?(\d+\.\d+) (\w+)\(/.exec(line);
      if (!m || !RECEIVE.includes(m[2]) || ticks.length < 2) continue;
      const at = Number(m[1]) * 1000;
      if (at >= first && at < last) calls[m[2]] = (calls[m[2]] ?? 0) + 1;
    }
    const periods = ticks.length - 1;
    counts.push({ perTick: periods > 0 ? sum(calls) / periods : NaN, ticks: ticks.length, calls });
  }
  return counts;
}

const sum = (calls) => Object.values(calls).reduce((a, b) => a + b, 0);
const spread = (xs) => xs.map((x) => x.toFixed(0)).join(', ');

// Everything the first launch measures beside the first visits; the demo's window, on its own
// D-Bus session, is the idle floor.
async function settled(driver, pid, big, demo, probeLog) {
  const switched = await switches(driver);
  const typed = await keystrokes(driver);
  const demoLog = join(demo.home.dir, 'probe-demo.log');
  const idle = await windowSession(withProbe(demo.home, demoLog), async (demoDriver, demoPid) => {
    const sides = [
      { program: tree(pid), runtime: big.runtime.child.pid },
      { program: tree(demoPid), runtime: demo.runtime.child.pid },
    ];
    await toDashboard(driver);
    await sleep(3000);
    const onDashboard = await idleTogether(sides, IDLE_SECONDS);
    await openPage(driver, pages.topics);
    await openPage(demoDriver, pages.topics);
    await sleep(3000);
    const onTopics = await idleTogether(sides, IDLE_SECONDS);
    const [calls, demoCalls] = await receiveCalls(
      [
        { pid, probeLog },
        { pid: demoPid, probeLog: demoLog },
      ],
      RECEIVE_SECONDS,
      big.home.dir,
    );
    return { onDashboard, onTopics, calls, demoCalls };
  });
  const from = now();
  const long = await driver.executeAsyncScript(LONG_TASKS, QUIET_SECONDS * 1000);
  long.ticks = ticksBetween(probeLog, from, now());
  const scrolled = await scrolls(driver, probeLog);
  return { switched, typed, idle, long, scrolled };
}

function settledRows(result) {
  for (const [key, page] of Object.entries(pages)) {
    row(`2,000 rooms: switch to ${page.button} until its rows are drawn, warm`, result.switched[key], null, 'ms', 100, {
      absolute: true,
    });
  }
  const { times, unchanged } = result.typed;
  row('2,000 rooms: topic search keystroke until the list shows its new rows', times, null, 'ms', 50, {
    absolute: true,
    worst: true,
    fails: unchanged.length > 0 ? `rows unchanged after typing ${unchanged.join(', ')}` : '',
  });
  for (const [key, page] of Object.entries(pages)) {
    const passes = result.scrolled[key];
    const problems = [];
    for (const s of passes) {
      if (s.errors.length > 0) problems.push(`${s.errors.length} page errors, first: ${s.errors[0].slice(0, 120)}`);
      if (!(s.lastRow + 1 >= s.setSize && s.setSize > 0))
        problems.push(`stopped at row ${s.lastRow + 1} of ${s.setSize} (${s.end} of ${s.scrolled})`);
    }
    const over = passes.reduce((n, s) => n + s.over, 0);
    const frames = passes.reduce((n, s) => n + s.frames, 0);
    const near = passes.reduce((n, s) => n + nearTicks(s.slow, s.ticks), 0);
    const ticks = passes.map((s) => s.ticks.length).join(', ');
    row(
      `2,000 rooms: scroll ${page.button} down and up for at least ${SCROLL_SECONDS} s across refresh ticks, longest frame gap per pass`,
      passes.map((s) => s.longest),
      null,
      'ms',
      50,
      {
        absolute: true,
        worst: true,
        note: `${over} gaps over 50 ms in ${frames} frames, ${near} of them within 2 s after a tick began; ticks per pass ${ticks}`,
        fails: problems.length > 0 ? `${over} gaps over 50 ms, ${near} within 2 s after a tick began; ${problems.join('; ')}` : '',
      },
    );
  }
  const { long } = result;
  row(`2,000 rooms: longest main-thread task over ${QUIET_SECONDS} s idle on Topics (${long.kind})`, long.longest, null, 'ms', 50, {
    absolute: true,
    worst: true,
    note: `${long.over} over 50 ms, ${nearTicks(long.slow, long.ticks)} of them within 2 s after a tick began; ${long.ticks.length} ticks meanwhile`,
  });
  const { idle } = result;
  for (const [where, [rooms, demoIdle]] of [
    ['the dashboard', idle.onDashboard],
    ['Topics', idle.onTopics],
  ]) {
    log(`idle CPU % of a core per process on ${where}: 2,000 rooms ${rooms.processes}; demo ${demoIdle.processes}`);
    const split = `program ${rooms.program.toFixed(1)} vs ${demoIdle.program.toFixed(1)}, runtime ${rooms.runtime.toFixed(1)} vs ${demoIdle.runtime.toFixed(1)}`;
    const name = `2,000 rooms idle on ${where}: CPU % of a core over ${IDLE_SECONDS} s`;
    row(`${name}, program + WebKit processes + runtime (vs demo beside it)`, rooms.program + rooms.runtime, demoIdle.program + demoIdle.runtime, '%', 1.5, {
      note: split,
    });
    row(`${name}, web process alone (vs demo beside it)`, rooms.web, demoIdle.web, '%', 1.5);
  }
  const split = Object.entries(idle.calls.calls)
    .map(([name, n]) => `${name} ${n}`)
    .join(', ');
  row(
    `2,000 rooms: UI process receive calls per refresh tick, idle on Topics (strace)`,
    idle.calls.perTick,
    null,
    'calls',
    1000,
    {
      absolute: true,
      note: `between the first and the last of ${idle.calls.ticks} ticks in ${RECEIVE_SECONDS} s: ${split}; demo beside it ${idle.demoCalls.perTick.toFixed(0)} per tick`,
    },
  );
}

function unmeasured() {
  const none = { longest: NaN, over: 0, slow: [], frames: 0, errors: ['not measured'], lastRow: -1, setSize: 0, ticks: [] };
  const idle = { program: NaN, web: NaN, runtime: NaN, processes: '' };
  return {
    switched: Object.fromEntries(Object.keys(pages).map((key) => [key, [NaN]])),
    typed: { times: [NaN], unchanged: [] },
    scrolled: Object.fromEntries(Object.keys(pages).map((key) => [key, [none]])),
    idle: {
      onDashboard: [idle, idle],
      onTopics: [idle, idle],
      calls: { perTick: NaN, ticks: 0, calls: {} },
      demoCalls: { perTick: NaN, ticks: 0, calls: {} },
    },
    long: { kind: 'not measured', longest: NaN, over: 0, slow: [], ticks: [] },
  };
}

export async function roomsRows(demo) {
  log('the 2,000-room workspace');
  const big = await roomsHome();
  const bus = await privateBus();
  const first = Object.fromEntries(Object.keys(pages).map((key) => [key, []]));
  const home = { ...big.home, env: { ...big.home.env, DBUS_SESSION_BUS_ADDRESS: bus.address } };
  let failure;
  let result;
  try {
    for (let launch = 0; launch < LAUNCHES; launch++) {
      const probeLog = join(home.dir, `probe-${launch}.log`);
      const measured = await windowSession(withProbe(home, probeLog), async (driver, pid) => {
        await firstVisits(driver, launch, first);
        return launch === 0 ? settled(driver, pid, big, demo, probeLog) : undefined;
      });
      result ??= measured;
    }
  } catch (error) {
    failure = error;
  } finally {
    await bus.end();
    await stop(big.runtime.child);
    big.home.remove();
  }
  for (const [key, page] of Object.entries(pages)) {
    const warm = result ? `warm switch median ${median(result.switched[key]).toFixed(0)} ms` : '';
    row(`2,000 rooms: first visit to ${page.button} after launch until its rows are drawn`, first[key].length ? first[key] : [NaN], null, 'ms', 100, {
      absolute: true,
      note: `${LAUNCHES} launches: ${spread(first[key])} ms; ${warm}`,
    });
  }
  // The rows stay in the table, unmeasured, so that a missing figure is seen.
  settledRows(result ?? unmeasured());
  if (failure !== undefined) throw failure;
}
