import { defineConfig } from 'vitest/config';

// Browser tests in the engine that ships: the built page in Debian's MiniBrowser through
// WebKitWebDriver, one browser session for all files, so the files run one after another.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/webkit/**/*.test.ts'],
    globalSetup: ['e2e/webkit/globalSetup.ts'],
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 120000,
  },
});
