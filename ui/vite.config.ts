import { defineConfig } from 'vitest/config';

// The shell embeds exactly three files under fixed names, so the build must
// produce one script chunk and one stylesheet with these names and nothing else.
const SCRIPT = 'assets/index-CIxk3jxw.js';
const STYLE = 'assets/index-DuWVO7lS.css';

export default defineConfig({
  base: '/',
  publicDir: false,
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: SCRIPT,
        chunkFileNames: SCRIPT,
        assetFileNames: (info) => {
          const names = info.names ?? [];
          if (names.some((n) => n.endsWith('.css'))) return STYLE;
          throw new Error(`unexpected asset in build: ${names.join(', ')}`);
        },
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{ts,tsx}'],
    globals: true,
    setupFiles: ['test/setup.ts'],
  },
});
