// Plain files the page loads at run time that the bundler does not see as imports: the detector
// runtime's WebAssembly module with its loader under /ort/, and the detector model under /models/
// when it has been put in public/models/ (it is not part of the sources). The build emits them as
// assets (so they enter the executable's catalogue); the development server serves the same files.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const ortDist = fileURLToPath(new URL('./node_modules/onnxruntime-web/dist/', import.meta.url));
const RUNTIME_FILES = ['ort-wasm-simd-threaded.mjs', 'ort-wasm-simd-threaded.wasm'];

/** The CPU-only entry of the runtime, which loads the files above instead of carrying them. */
export const ortEntry = `${ortDist}ort.wasm.min.mjs`;

export function pageAssets(modelsDir = fileURLToPath(new URL('./public/models/', import.meta.url))): Plugin {
  const files = new Map<string, string>(RUNTIME_FILES.map((name) => [`/ort/${name}`, ortDist + name]));
  if (existsSync(modelsDir)) {
    for (const name of readdirSync(modelsDir)) {
      if (name.endsWith('.onnx')) files.set(`/models/${name}`, `${modelsDir}/${name}`);
    }
  }
  return {
    name: 'page-assets',
    generateBundle() {
      for (const [path, file] of files) this.emitFile({ type: 'asset', fileName: path.slice(1), source: readFileSync(file) });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const file = files.get((req.url ?? '').split('?')[0]);
        if (!file) return next();
        res.setHeader('Content-Type', file.endsWith('.wasm') ? 'application/wasm' : file.endsWith('.mjs') ? 'text/javascript' : 'application/octet-stream');
        res.end(readFileSync(file));
      });
    },
  };
}
