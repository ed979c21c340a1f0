import { defineConfig } from 'vitest/config';

// Browser tests: the built page in Debian's chromium with a scripted desktop bridge.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    globalSetup: ['e2e/globalSetup.ts'],
    testTimeout: 60000,
    hookTimeout: 120000,
  },
});
