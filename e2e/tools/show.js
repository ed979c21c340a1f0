// Opens tolvi in its window through WebKitWebDriver (for a display without a person:
// Xvfb), saves screenshots of what the window shows and prints their paths.
//   node show.js OUT_DIR [SECONDS]
// The environment (HOME, the runtime's state directory, the session store) is taken as
// given: scripts/run prepares it.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { eventually, sleep, startWindow } from '../lib/harness.js';

const outDir = process.argv[2];
const seconds = Number(process.argv[3] ?? 10);
if (!outDir || !(seconds >= 0)) {
  console.error('usage: node show.js OUT_DIR [SECONDS]');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

const window = await startWindow({ env: process.env });
try {
  const { driver } = window;
  await eventually(
    async () => (await driver.executeScript('return document.readyState')) === 'complete',
    'the page',
  );
  // Give the page a moment to render its first state.
  await sleep(2000);
  const shots = [join(outDir, 'tolvi-start.png')];
  writeFileSync(shots[0], await driver.takeScreenshot(), 'base64');
  console.log(`screenshot: ${shots[0]}`);
  if (seconds > 2) {
    await sleep((seconds - 2) * 1000);
    const later = join(outDir, 'tolvi-later.png');
    writeFileSync(later, await driver.takeScreenshot(), 'base64');
    console.log(`screenshot: ${later}`);
  }
} finally {
  await window.close();
}
