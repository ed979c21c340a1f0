// Runs every benchmark against its floor measured in the same run and prints one table.
// Started by scripts/bench inside a virtual display with a window manager and a private
// D-Bus session; BENCH_BUILD names the release build tree.
//
// BENCH_ONLY picks a part: "call" (the desktop call, headless and from the page, and the
// runtime exchange), "exchange" (the runtime exchange alone), "reply" (a 2,000-room answer
// crossing the bridge), "start" (start-up and memory against the bare window), "memory" (its
// memory rows alone), "rooms" (the 2,000-room workspace against the demo), "growth" (the
// runtime as its workspace grows, bench/growth.mjs). BENCH_IDLE_SECONDS, BENCH_SCROLL_SECONDS, BENCH_SCROLL_PASSES and
// BENCH_LAUNCHES shorten the rooms part while developing.

import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants as zlib } from 'node:zlib';

import { callRows, exchangeOnly } from './calls.mjs';
import { roomsRows } from './rooms.mjs';
import { bin, build, harness, signedInHome } from './session.mjs';
import { log, printTable, row } from './table.mjs';
import { memoryRows, startUp } from './window.mjs';

const { stop } = harness;
const only = process.env.BENCH_ONLY ?? '';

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

const growth = async () => (await import('./growth.mjs')).growth({ row, log, bin });

let failed = false;
let demo;
const started = Date.now();
try {
  if (only === 'exchange') {
    await exchangeOnly();
  } else if (only === 'growth') {
    await growth();
  } else if (only === 'reply') {
    replyCrossing();
  } else {
    if (only === '') {
      bundles();
      replyCrossing();
    }
    demo = await signedInHome('tolvi-bench-');
    if (only === '' || only === 'call') await callRows(demo);
    if (only === '' || only === 'start') {
      log('start-up and memory');
      await startUp(demo.home.env);
      await memoryRows(demo.home);
    }
    if (only === 'memory') await memoryRows(demo.home);
    if (only === '' || only === 'rooms') await roomsRows(demo);
    await stop(demo.runtime.child);
    if (only === '') await growth();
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
log(`took ${((Date.now() - started) / 60000).toFixed(1)} min`);
process.exit(failed ? 1 : 0);
