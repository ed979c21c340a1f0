// What every benchmark part shares: the build's programs, signed-in homes, the headless
// program, the real window through WebDriver and the probe preloaded into tolvi.
// BENCH_BUILD names the release build tree.

import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { commandName, tree } from './procs.mjs';

export const build = process.env.BENCH_BUILD;
process.env.TOLVI_BUILD_DIR = build;
export const harness = await import('../e2e/lib/harness.js');
export const signin = await import('../e2e/lib/signin.js');
const { call } = await import('../e2e/lib/client.js');
const { makeHome, startRuntime, startWindow, stop, exited, eventually, sleep, tolviBinary } = harness;
const { answerApproval, waitForRole, clickRole, workspaceNav } = signin;

export const bin = (name) => join(build, 'bench', name);

// --- the headless program and sign-in -----------------------------------------------------

export class Headless {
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

export async function signInHeadless(home) {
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

export async function deviceToken(home) {
  const grant = await call(home, 'POST', '/v1/auth/device', { body: {} });
  await answerApproval(grant.body.verification_uri, grant.body.user_code);
  const issued = await call(home, 'POST', '/v1/auth/device/token', {
    body: { device_code: grant.body.device_code },
  });
  if (!issued.body?.token) throw new Error(`no token: ${JSON.stringify(issued)}`);
  return issued.body.token;
}

// A home signed in to its own runtime: the demo workspace, or a database seeded first.
export async function signedInHome(prefix, { seed, runtimeArgs } = {}) {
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

// A D-Bus session of its own, so that a second tolvi runs beside the first instead of handing
// over to it.
export async function privateBus() {
  const child = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((done, fail) => {
    createInterface({ input: child.stdout }).once('line', done);
    child.once('exit', (code) => fail(new Error(`dbus-daemon ended with ${code}`)));
  });
  return { address, end: () => stop(child) };
}

// --- the probe ---------------------------------------------------------------------------------

// The home's environment with bench/ready_probe.cpp preloaded into tolvi (a driver passes it
// on), its moments written to `log`.
export const withProbe = (home, log) => ({
  ...home,
  env: { ...home.env, LD_PRELOAD: bin('libready_probe.so'), BENCH_PROBE_LOG: log },
});

// The probe's moments so far: {name: [nanoseconds, ...]}.
export function probeMarks(log) {
  const marks = {};
  if (!existsSync(log)) return marks;
  for (const line of readFileSync(log, 'utf8').split('\n')) {
    const m = /^(\w+) (\d+)$/.exec(line);
    if (m) (marks[m[1]] ??= []).push(BigInt(m[2]));
  }
  return marks;
}

// The starts of the refresh ticks between two process.hrtime.bigint() readings, on the wall
// clock in milliseconds (as the page's performance.timeOrigin + performance.now()).
export function ticksBetween(log, from, to) {
  const wallOffset = Date.now() - Number(process.hrtime.bigint()) / 1e6;
  return (probeMarks(log).sync ?? []).filter((t) => t >= from && t <= to).map((t) => Number(t) / 1e6 + wallOffset);
}

// How many of the stalls ([end, length] on the wall clock, ms) overlap the `within` ms after
// a tick's start.
export const nearTicks = (stalls, ticks, within = 2000) =>
  stalls.filter(([end, length]) => ticks.some((t) => end >= t && end - length <= t + within)).length;

// --- the real window ----------------------------------------------------------------------

export function tolviPid(driverProcess) {
  return tree(driverProcess.pid).find((p) => commandName(p) === 'tolvi');
}

export const pages = {
  topics: { button: 'Topics', list: 'ul.topic-list' },
  dms: { button: 'Direct messages', list: 'ul.room-list' },
  contacts: { button: 'Contacts', list: 'ul.contact-list' },
};
export const dashboard = 'TOLVI · Dashboard';

export async function rowsShown(driver, list, ms = 60000) {
  await eventually(
    () => driver.executeScript(`return !!document.querySelector(arguments[0] + ' > li[data-index]')`, list),
    `rows in ${list}`,
    ms,
  );
}

export async function openPage(driver, page, ms) {
  await clickRole(driver, 'button', page.button, { within: workspaceNav });
  await rowsShown(driver, page.list, ms);
}

export async function windowSession(home, measure) {
  const window = await startWindow(home);
  try {
    await window.driver.manage().setTimeouts({ script: 120000, pageLoad: 60000 });
    await waitForRole(window.driver, workspaceNav.role, workspaceNav.name, { ms: 60000 });
    return await measure(window.driver, tolviPid(window.driverProcess));
  } finally {
    await window.close();
  }
}
