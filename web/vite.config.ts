import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The page is served from the executable's asset catalogue, so the build goes to ../dist
// with predictable names under /assets/ and no source maps.
export default defineConfig({
  plugins: [react()],
  root: 'public',
  publicDir: false,
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    sourcemap: false,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  worker: { format: 'es' },
  test: {
    environment: 'happy-dom',
    root: '.',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
