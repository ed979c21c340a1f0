import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The build is embedded into the desktop program's asset table: one HTML page, the main
// module and its stylesheet, lazily loaded chunks with theirs, and the math fonts, all under /assets.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // A lazily loaded chunk brings its own rules (the math rules and @font-face with the math
    // code), loaded before the chunk runs, so the sign-in screen loads only what it shows.
    cssCodeSplit: true,
    // Keeps KaTeX_Size3's woff2 (3,624 bytes) inline and every other font a file.
    assetsInlineLimit: 4096,
    // The web view supports module preloads; the polyfill would only add code. A lazily
    // loaded chunk's modules are not preloaded: the web view fetches a preloaded module again
    // when it is imported, so a preload only doubles the fetches. Its stylesheets still load
    // before it runs.
    modulePreload: {
      polyfill: false,
      resolveDependencies: (_file, deps, { hostType }) => (hostType === 'html' ? deps : deps.filter((dep) => dep.endsWith('.css'))),
    },
    sourcemap: false,
    // KaTeX and the markdown pipeline make a large main module; its Brotli size is what counts.
    chunkSizeWarningLimit: 1000,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
