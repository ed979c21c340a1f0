// The stand-in runtime as its workspace grows: the demo with 0, 20,000 and 200,000 older
// messages behind it (bench/seed_messages), one runtime each, measured in interleaved
// rounds. Per size: one POST /local/v1/sync, a refresh tick's reads as the page makes them,
// a post's latency while another client ticks, and the runtime's peak RSS; each against
// the demo's figure in the same round.

import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

const { makeHome, startRuntime, stop } = await import('../e2e/lib/harness.js');
const { answerApproval } = await import('../e2e/lib/signin.js');
const { call } = await import('../e2e/lib/client.js');

const SIZES = [0, 20000, 200000];
const ROUNDS = Number(process.env.BENCH_GROWTH_ROUNDS ?? 7);
const GOAL = 1.5;
const LOCAL = { 'x-orvak-local-read': 'snapshot' };

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;

async function ok(answer, what) {
  const { status, body } = await answer;
  if (status < 200 || status > 299) throw new Error(`${what} answered ${status}: ${JSON.stringify(body)}`);
  return body;
}

async function deviceToken(home) {
  const grant = await ok(call(home, 'POST', '/v1/auth/device', { body: {} }), 'device authorization');
  await answerApproval(grant.verification_uri, grant.user_code);
  const issued = await ok(
    call(home, 'POST', '/v1/auth/device/token', { body: { device_code: grant.device_code } }),
    'device token',
  );
  return issued.token;
}

// Every page of a listing, read locally as the page reads it on a tick.
async function listing(home, token, path) {
  let next = path;
  while (next) {
    const page = await ok(call(home, 'GET', next, { token, headers: LOCAL }), `GET ${next}`);
    next = page.has_more && page.next_cursor ? `${path}&cursor=${encodeURIComponent(page.next_cursor)}` : null;
  }
}

// A refresh tick's reads: the account, then together the rooms, the contacts, the
// devices, the unread count and the open room's latest history.
async function tickReads(site, token) {
  const { home, room } = site;
  await ok(call(home, 'GET', '/v1/me', { token, headers: LOCAL }), 'account');
  await Promise.all([
    listing(home, token, '/v1/topics?limit=100&participating=true'),
    listing(home, token, '/v1/dm?limit=100'),
    listing(home, token, '/v1/friends?limit=100'),
    listing(home, token, '/v1/agent/connections?limit=100'),
    ok(call(home, 'GET', '/local/v1/unread', { token, headers: LOCAL }), 'unread'),
    ok(call(home, 'GET', `${room.history}?latest=true&limit=50`, { token, headers: LOCAL }), 'history'),
  ]);
}

const sync = (site, token) => ok(call(site.home, 'POST', '/local/v1/sync', { token }), 'sync');

function post(site, text) {
  return ok(
    call(site.home, 'POST', site.room.post, {
      token: site.token,
      body: { text },
      headers: { 'Idempotency-Key': randomBytes(16).toString('hex') },
    }),
    'post',
  );
}

function peakRss(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmHWM:\s+(\d+)/m.exec(status)[1]) / 1024;
}

async function start(bin, messages, log) {
  const home = makeHome('tolvi-bench-growth-');
  const database = join(home.state, 'runtime.sqlite3');
  execFileSync(bin('seed_messages'), [database, String(messages)], { stdio: 'inherit' });
  let runtime;
  try {
    runtime = await startRuntime(home, ['--quiet']);
    const token = await deviceToken(home);
    const ticker = await deviceToken(home);
    // The busiest room the person takes part in: the one whose history grew most.
    const topics = await ok(call(home, 'GET', '/v1/topics?limit=100&participating=true', { token }), 'topics');
    const busiest = [...topics.items].sort((a, b) => b.head_sequence - a.head_sequence)[0];
    const room = { history: `/v1/topics/${busiest.id}/messages`, post: `/v1/topics/${busiest.id}/messages` };
    const mb = (statSync(database).size / 1e6).toFixed(1);
    log(`growth: +${messages} messages, database ${mb} MB, busiest topic at sequence ${busiest.head_sequence}`);
    return { messages, home, runtime, token, ticker, room };
  } catch (error) {
    if (runtime) await stop(runtime.child);
    home.remove();
    throw error;
  }
}

// One round at one size: the median of a few of each.
async function round(site) {
  const syncs = [];
  for (let i = 0; i < 9; i++) {
    const t = process.hrtime.bigint();
    await sync(site, site.token);
    syncs.push(ms(t));
  }
  const ticks = [];
  for (let i = 0; i < 7; i++) {
    const t = process.hrtime.bigint();
    await tickReads(site, site.token);
    ticks.push(ms(t));
  }
  // Another client ticks all along (a sync, then the reads) while this one posts.
  let ticking = true;
  const other = (async () => {
    while (ticking) {
      await sync(site, site.ticker);
      await tickReads(site, site.ticker);
    }
  })();
  const posts = [];
  try {
    for (let i = 0; i < 15; i++) {
      const t = process.hrtime.bigint();
      await post(site, `Growth check ${i}: a short note while another device refreshes.`);
      posts.push(ms(t));
    }
  } finally {
    ticking = false;
    await other;
  }
  return { sync: median(syncs), tick: median(ticks), post: median(posts) };
}

export async function growth({ row, log, bin }) {
  const sites = [];
  try {
    for (const messages of SIZES) sites.push(await start(bin, messages, log));
    const figures = new Map(sites.map((site) => [site.messages, []]));
    for (let r = 0; r < ROUNDS; r++) {
      for (const site of sites) figures.get(site.messages).push(await round(site));
    }
    const demo = figures.get(0);
    const label = (n) => `+${n.toLocaleString('en-US')} messages`;
    for (const site of sites.slice(1)) {
      const mine = figures.get(site.messages);
      for (const [key, what] of [
        ['sync', 'one POST /local/v1/sync'],
        ['tick', "a refresh tick's reads"],
        ['post', 'a post while another client ticks'],
      ]) {
        const ratios = mine.map((figure, i) => figure[key] / demo[i][key]);
        const spread = `ratio min/med/max ${Math.min(...ratios).toFixed(2)}/${median(ratios).toFixed(2)}/${Math.max(...ratios).toFixed(2)}`;
        row(
          `growth ${label(site.messages)}: ${what} (vs demo; ${spread})`,
          median(mine.map((f) => f[key])),
          median(demo.map((f) => f[key])),
          'ms',
          GOAL,
        );
      }
    }
    const demoRss = peakRss(sites[0].runtime.child.pid);
    for (const site of sites.slice(1)) {
      row(`growth ${label(site.messages)}: runtime peak RSS (vs demo)`, peakRss(site.runtime.child.pid), demoRss, 'MB', GOAL);
    }
  } finally {
    for (const site of sites) {
      await stop(site.runtime.child);
      site.home.remove();
    }
  }
}
