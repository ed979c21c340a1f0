// The desktop call against a raw client doing the same probe-plus-request exchange (a local
// read of the account), headless and from the page, in interleaved rounds; and the runtime's
// exchange against a trivial echo server.

import { execFileSync } from 'node:child_process';

import { contextSwitches, cpuSeconds } from './procs.mjs';
import { PAGE_CALLS } from './page_scripts.mjs';
import { Headless, bin, deviceToken, harness, windowSession } from './session.mjs';
import { log, median, row } from './table.mjs';

const { makeHome, startRuntime, stop } = harness;

const ROUNDS = 5;
const CALLS = 400;
const ACCOUNT = '/v1/me';

function rawExchange(args) {
  return JSON.parse(execFileSync(bin('raw_exchange'), args, { encoding: 'utf8' }));
}
const rawAccount = (home, token) => rawExchange(['runtime', home.state, token, String(CALLS), ACCOUNT]);

// The runtime's probe-plus-request exchange (the unread count) and the same exchange with an
// echo server.
function exchangeRow(home, token, calls = 2000) {
  const raw = rawExchange(['runtime', home.state, token, String(calls)]);
  const echo = rawExchange(['echo', String(calls)]);
  row('runtime exchange p50 (vs echo)', raw.p50_us, echo.p50_us, 'us', 3);
}

// BENCH_ONLY=exchange measures the runtime's exchange alone.
export async function exchangeOnly() {
  const home = makeHome('tolvi-bench-');
  const runtime = await startRuntime(home);
  try {
    exchangeRow(home, await deviceToken(home));
  } finally {
    await stop(runtime.child);
    home.remove();
  }
}

// `account` through `tolvi --headless` on the home's session, each round beside a raw client's
// round, the side that goes first alternating.
async function headlessRows(home, token) {
  const tolvi = new Headless(home.env);
  try {
    await tolvi.ready;
    const { revision } = (await tolvi.desktop({ op: 'session' })).ok;
    const account = { op: 'account', revision, snapshot: true };
    // A sync first, so that the local read is answered from the runtime's snapshot.
    const synced = await tolvi.desktop({ op: 'sync', revision });
    if (!('ok' in synced)) throw new Error(`sync: ${JSON.stringify(synced)}`);
    for (let i = 0; i < 200; i++) await tolvi.desktop(account);
    const p50 = { figure: [], floor: [] };
    const cpu = { figure: [], floor: [] };
    const switches = { figure: [], floor: [] };
    for (let r = 0; r < ROUNDS; r++) {
      const sides = [
        () => {
          const raw = rawAccount(home, token);
          p50.floor.push(raw.p50_us);
          cpu.floor.push(raw.cpu_us_per_call);
          switches.floor.push(raw.switches_per_call);
        },
        async () => {
          const pids = [tolvi.child.pid];
          const cpuBefore = cpuSeconds(pids);
          const switchesBefore = contextSwitches(tolvi.child.pid);
          const times = [];
          for (let i = 0; i < CALLS; i++) {
            const start = process.hrtime.bigint();
            const answer = await tolvi.desktop(account);
            times.push(Number(process.hrtime.bigint() - start) / 1000);
            if (!('ok' in answer)) throw new Error(`account: ${JSON.stringify(answer)}`);
          }
          p50.figure.push(median(times));
          cpu.figure.push(((cpuSeconds(pids) - cpuBefore) / CALLS) * 1e6);
          switches.figure.push((contextSwitches(tolvi.child.pid) - switchesBefore) / CALLS);
        },
      ];
      for (const side of r % 2 ? sides.reverse() : sides) await side();
    }
    log(`context switches per call: desktop ${median(switches.figure).toFixed(1)}, raw ${median(switches.floor)}`);
    row('desktop call `account` headless, p50 per round (vs raw client)', p50.figure, p50.floor, 'us', 1.5);
    row('desktop call `account` headless, CPU per call (vs raw client)', cpu.figure, cpu.floor, 'us', 3);
  } finally {
    await tolvi.end();
  }
}

// `account` from the signed-in window's page, timed in the page (the mean of a round: the
// page's clock is too coarse for one call), each round beside a raw client's round.
async function pageRow(home, token) {
  const result = await windowSession(home, async (driver) => {
    const session = await driver.executeAsyncScript(PAGE_CALLS, { op: 'session' }, 1);
    if (session.error) throw new Error(`session from the page: ${session.error}`);
    const account = { op: 'account', revision: session.last.revision, snapshot: true };
    await driver.executeAsyncScript(PAGE_CALLS, account, 200);
    const figure = [];
    const floor = [];
    for (let r = 0; r < ROUNDS; r++) {
      const sides = [
        () => floor.push(rawAccount(home, token).mean_us),
        async () => {
          const calls = await driver.executeAsyncScript(PAGE_CALLS, account, CALLS);
          if (calls.error) throw new Error(`account from the page: ${calls.error}`);
          figure.push((calls.ms * 1000) / CALLS);
        },
      ];
      for (const side of r % 2 ? sides.reverse() : sides) await side();
    }
    return { figure, floor };
  });
  row('desktop call `account` from the page, mean per round (vs raw client)', result.figure, result.floor, 'us', 2);
}

// The demo's home and runtime, signed in, for the parts that follow.
export async function callRows(demo) {
  const token = await deviceToken(demo.home);
  await headlessRows(demo.home, token);
  await pageRow(demo.home, token);
  exchangeRow(demo.home, token);
}
