/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { ortEntry, pageAssets } from './pageAssets.ts';
import { pdfWorkerPatch } from './pdfWorkerPatch.ts';

// The PDF renderer's data (packed CMaps, standard fonts, image decoders) goes into the build
// under /pdfjs/ as plain assets; the development server serves the same files.
function pdfRendererData(): Plugin {
  const root = fileURLToPath(new URL('./node_modules/pdfjs-dist/', import.meta.url));
  const folders = new Map(
    ['cmaps', 'standard_fonts', 'wasm'].map((folder) => [folder, new Set(readdirSync(root + folder))]),
  );
  return {
    name: 'pdf-renderer-data',
    generateBundle() {
      for (const [folder, names] of folders) {
        for (const name of names) {
          this.emitFile({ type: 'asset', fileName: `pdfjs/${folder}/${name}`, source: readFileSync(`${root}${folder}/${name}`) });
        }
      }
    },
    configureServer(server) {
      server.middlewares.use('/pdfjs', (req, res, next) => {
        const [folder, name, ...rest] = (req.url ?? '').split('?')[0].split('/').filter(Boolean);
        if (rest.length || !folders.get(folder)?.has(name)) return next();
        res.end(readFileSync(`${root}${folder}/${name}`));
      });
    },
  };
}

// The page is served from the executable's asset catalogue, so the build goes to ../dist
// with predictable names under /assets/ and no source maps.
export default defineConfig({
  plugins: [react(), pdfRendererData(), pageAssets(), pdfWorkerPatch()],
  resolve: { alias: { 'onnxruntime-web/wasm': ortEntry } },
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
  worker: { format: 'es', plugins: () => [pdfWorkerPatch()] },
  test: {
    environment: 'happy-dom',
    root: '.',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
