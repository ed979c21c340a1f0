import { defineConfig } from 'vitest/config';

// Browser tests: the built page in Debian's chromium with a scripted desktop bridge (the
// WebKitGTK ones have their own configuration).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    exclude: ['e2e/webkit/**'],
    globalSetup: ['e2e/globalSetup.ts'],
    testTimeout: 60000,
    hookTimeout: 120000,
  },
});
