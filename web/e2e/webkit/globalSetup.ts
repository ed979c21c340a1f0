// Starts WebKitWebDriver with one MiniBrowser session that every WebKitGTK test file
// shares, and serves the built page with the scripted bridge in front of it.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer, type AddressInfo } from 'node:net';
import type { TestProject } from 'vitest/node';
import { buildAndServe } from '../globalSetup';
import { endSession, newSession, Session, viewport } from './driver';

declare module 'vitest' {
  export interface ProvidedContext {
    driverUrl: string;
    sessionId: string;
  }
}

const browsers = [
  process.env.TOLVI_MINIBROWSER ?? '',
  '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
];

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as AddressInfo;
      probe.close(() => resolve(port));
    });
  });
}

async function waitForDriver(url: string, driver: ChildProcess): Promise<void> {
  for (let attempt = 0; attempt < 300; attempt += 1) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with status ${driver.exitCode}`);
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

export default async function setup(project: TestProject) {
  if ((process.env.DISPLAY ?? '') === '') throw new Error('the WebKitGTK tests need a display (run them under xvfb-run)');
  const binary = browsers.find((path) => path !== '' && existsSync(path));
  if (binary === undefined) throw new Error('MiniBrowser was not found (Debian package libwebkit2gtk-4.1-0)');

  const page = await buildAndServe(true);
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, TZ: 'UTC' },
  });
  const driverUrl = `http://127.0.0.1:${port}`;
  let sessionId: string | undefined;
  try {
    await waitForDriver(driverUrl, driver);
    sessionId = await newSession(driverUrl, { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } });
    await new Session(driverUrl, sessionId).setWindowSize(viewport.width, viewport.height);
  } catch (error) {
    driver.kill();
    await page.close();
    throw error;
  }
  project.provide('baseUrl', page.baseUrl);
  project.provide('driverUrl', driverUrl);
  project.provide('sessionId', sessionId);
  return async () => {
    await endSession(driverUrl, sessionId).catch(() => undefined);
    driver.kill();
    await page.close();
  };
}
