import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  test: {
    environment: 'jsdom',
    include: ['core/**/*.test.{ts,tsx}', 'kit/**/*.test.{ts,tsx}', 'conversations/**/*.test.{ts,tsx}', 'home/**/*.test.{ts,tsx}'],
    css: false,
    setupFiles: ['core/testing/catalogues.ts'],
    restoreMocks: true,
    testTimeout: 20000,
  },
});
