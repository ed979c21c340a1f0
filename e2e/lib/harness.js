// Starts the pieces of an end-to-end run: a private home, the stand-in runtime, and tolvi
// in its real window through WebKitWebDriver. Every child gets HOME, XDG_* and LANG
// inside a temporary directory, never the real user's.

import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '..', '..');
const build = process.env.TOLVI_BUILD_DIR ?? join(root, 'build', 'e2e');
export const tolviBinary = process.env.TOLVI_BINARY ?? join(build, 'src', 'main', 'tolvi');
export const runtimeBinary =
  process.env.ORVAK_RUNTIME_BINARY ?? join(build, 'runtime', 'orvak-runtime');

// The page's refresh loop ticks every 8 seconds; a load may stretch a tick.
export const TICK = 8000;
export const AFTER_TICK = 3 * TICK;

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Polls `probe` until it returns a truthy value; fails after `ms`.
export async function eventually(probe, what, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(100);
  }
}

// A private home in a temporary directory, with the runtime's state and the session store
// inside it.
export function makeHome(prefix = 'tolvi-e2e-') {
  const dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), prefix));
  const paths = {
    dir,
    home: join(dir, 'home'),
    state: join(dir, 'runtime'),
    config: join(dir, 'store'),
    runtimeDir: join(dir, 'xdg-runtime'),
  };
  for (const p of [paths.home, paths.state, paths.config, paths.runtimeDir])
    mkdirSync(p, { recursive: true, mode: 0o700 });
  const env = {
    ...process.env,
    HOME: paths.home,
    XDG_CONFIG_HOME: join(paths.home, '.config'),
    XDG_DATA_HOME: join(paths.home, '.local', 'share'),
    XDG_CACHE_HOME: join(paths.home, '.cache'),
    XDG_STATE_HOME: join(paths.home, '.local', 'state'),
    XDG_RUNTIME_DIR: paths.runtimeDir,
    LANG: 'C.UTF-8',
    LC_ALL: 'C.UTF-8',
    ORVAK_DAEMON_STATE_DIR: paths.state,
    ORVAK_CONFIG_DIR: paths.config,
    // Less memory and no GPU paths under Xvfb; no accessibility bus to start.
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    NO_AT_BRIDGE: '1',
  };
  delete env.ORVAK_TOKEN;
  delete env.ORVAK_AGENT_ONLY;
  delete env.ORVAK_API_URL;
  return { ...paths, env, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

function collect(child) {
  const out = { stdout: '', stderr: '' };
  child.stdout?.on('data', (d) => (out.stdout += d));
  child.stderr?.on('data', (d) => (out.stderr += d));
  return out;
}

// Resolves with the exit code (or the signal's name).
export function exited(child) {
  if (child.exitCode !== null) return Promise.resolve(child.exitCode);
  if (child.signalCode !== null) return Promise.resolve(child.signalCode);
  return new Promise((done) => child.once('exit', (code, signal) => done(code ?? signal)));
}

export async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited(child);
  clearTimeout(timer);
}

export async function startRuntime(home, args = ['--demo', '--quiet']) {
  const child = spawn(runtimeBinary, args, { env: home.env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = collect(child);
  const socket = join(home.state, 'daemon.sock');
  await eventually(() => existsSync(socket) || child.exitCode !== null, 'the runtime socket');
  if (child.exitCode !== null) throw new Error(`orvak-runtime ended: ${output.stderr}`);
  return { child, output };
}

export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

function stat(pid) {
  try {
    // Fields after the command name, which may hold blanks: state, parent, ...
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
  } catch {
    return null;
  }
}
const isZombie = (pid) => stat(pid)?.[0] === 'Z';
function childrenOf(parent) {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map(Number)
    .filter((pid) => Number(stat(pid)?.[1]) === parent);
}

// tolvi started by WebKitWebDriver with --automation, and a WebDriver session on its
// main web view.
export async function startWindow(home, extraArgs = []) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: home.env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const driverOutput = collect(driverProcess);
  const url = `http://127.0.0.1:${port}`;
  await eventually(async () => {
    if (driverProcess.exitCode !== null)
      throw new Error(`WebKitWebDriver ended: ${driverOutput.stderr}`);
    const answer = await fetch(`${url}/status`);
    return answer.ok;
  }, 'WebKitWebDriver');
  const capabilities = new Capabilities();
  capabilities.set('webkitgtk:browserOptions', {
    binary: tolviBinary,
    args: ['--automation', ...extraArgs],
  });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
  await driver.manage().setTimeouts({ script: 15000, pageLoad: 15000 });
  const close = async () => {
    const started = childrenOf(driverProcess.pid);
    try {
      await driver.quit();
    } catch {
      // The program may have ended already.
    }
    // The driver ends the program it started, unless it is stopped first: give it the
    // time, then end what is left here rather than leave it running.
    const alive = (pid) => existsSync(`/proc/${pid}`) && !isZombie(pid);
    try {
      await eventually(() => started.every((pid) => !alive(pid)), 'the program to end');
    } catch {
      for (const pid of started.filter(alive)) process.kill(pid, 'SIGTERM');
    }
    await stop(driverProcess);
  };
  return { driver, driverProcess, driverOutput, close };
}

// One `desktop` call from the page; {ok}, {error} (the error object) or {rejected} (text).
export async function desktopCall(driver, request) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.tolviDesktop({ request: arguments[0] }).then(
       (value) => done({ ok: value === undefined ? null : value }),
       (failure) => done(typeof failure === 'string' ? { rejected: failure } : { error: failure }));`,
    request,
  );
}

export async function documentState(driver) {
  return driver.executeScript(
    'return { visibility: document.visibilityState, url: location.href, marker: window.e2eMarker ?? null };',
  );
}

// Another launch of the program in the same session: it hands over and ends.
export async function launchAgain(home) {
  const child = spawn(tolviBinary, [], { env: home.env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = collect(child);
  const code = await exited(child);
  return { code, output };
}

// Signs in through the runtime's approval page, as a person in the browser would.
export async function signInByCalls(driver, approvalPort) {
  const begun = await desktopCall(driver, { op: 'begin_login' });
  if (typeof begun.ok?.code !== 'string') throw new Error(`begin_login: ${JSON.stringify(begun)}`);
  const origin = `http://127.0.0.1:${approvalPort}`;
  const page = await fetch(`${origin}/activate`);
  const cookie = (page.headers.get('set-cookie') ?? '').split(';')[0];
  const token = /name="form_token" value="([^"]+)"/.exec(await page.text())?.[1];
  if (!cookie || !token) throw new Error('no approval form');
  const approved = await fetch(`${origin}/activate`, {
    method: 'POST',
    headers: {
      'content-type': 'application/x-www-form-urlencoded',
      origin,
      'sec-fetch-site': 'same-origin',
      cookie,
    },
    body: new URLSearchParams({ form_token: token, user_code: begun.ok.code, decision: 'approve' }),
  });
  if (approved.status !== 200) throw new Error(`approval: ${await approved.text()}`);
  await eventually(async () => {
    const polled = await desktopCall(driver, { op: 'poll_login' });
    return 'ok' in polled;
  }, 'the sign-in', 30000);
  const session = await desktopCall(driver, { op: 'session' });
  if (typeof session.ok?.revision !== 'string') throw new Error('no session after sign-in');
  return session.ok.revision;
}

// A statement on the runtime's database, beside the runtime's own connections.
export function runtimeSql(home, statement) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', join(home.state, 'runtime.sqlite3'), statement], {
    encoding: 'utf8',
  }).trim();
}

// The process ids of the web content processes under a process (the program, or the
// driver that started it).
export function webProcesses(ancestor) {
  const parent = (pid) => {
    try {
      return Number(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ')[1]);
    } catch {
      return 0;
    }
  };
  const descends = (pid) => {
    for (let p = pid; p > 1; p = parent(p)) if (p === ancestor) return true;
    return false;
  };
  let found = '';
  try {
    found = execFileSync('pgrep', ['-f', 'WebKitWebProcess']).toString();
  } catch {
    return [];
  }
  return found.split('\n').filter(Boolean).map(Number).filter(descends);
}
