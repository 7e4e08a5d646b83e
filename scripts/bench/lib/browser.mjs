// What the Chromium benchmarks share: the web package's modules, Debian's Chromium (never a
// downloaded one), builds of the page or a test harness, a static server on 127.0.0.1 and the
// figures' helpers.
import { execSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = fileURLToPath(new URL('../../..', import.meta.url));
/** Resolves packages as the web package does (its node_modules). */
export const requireFromWeb = createRequire(path.join(root, 'web/package.json'));

/** Chromium from KQ_CHROMIUM or PATH, with the flags every benchmark uses plus `extraArgs`. */
export function launchChromium(extraArgs = []) {
  const { chromium } = requireFromWeb('playwright-core');
  const executablePath = process.env.KQ_CHROMIUM || execSync('command -v chromium', { encoding: 'utf8' }).trim();
  return chromium.launch({ executablePath, args: ['--disable-gpu', '--no-first-run', ...extraArgs] });
}

async function vite() {
  return import(requireFromWeb.resolve('vite'));
}

/** A production build of the page itself into `outDir`. */
export async function buildPage(outDir) {
  const { build } = await vite();
  await build({
    configFile: path.join(root, 'web/vite.config.ts'),
    root: path.join(root, 'web/public'),
    logLevel: 'error',
    build: { outDir, emptyOutDir: true },
  });
}

/** One module of the page and its imports as a classic script that sets the global `name`. */
export async function bundleScript(entry, name) {
  const { build } = await vite();
  const out = await build({
    configFile: false,
    logLevel: 'error',
    build: { write: false, minify: false, lib: { entry, formats: ['iife'], name } },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code;
}

/** A production build of one test harness (a folder with its index.html) into `outDir`. */
export async function buildHarness(harnessDir, outDir) {
  const { build } = await vite();
  const react = (await import(requireFromWeb.resolve('@vitejs/plugin-react'))).default;
  await build({
    configFile: false,
    root: harnessDir,
    base: './',
    plugins: [react()],
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, target: 'es2022', modulePreload: { polyfill: false } },
  });
}

const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.cbz': 'application/zip',
};

/**
 * Serves the files under `dir` on 127.0.0.1 at a free port; `extra` maps further paths to bodies
 * ({ type, body }) made by the benchmark. Resolves to { server, origin }.
 */
export async function serveFiles(dir, extra = () => undefined) {
  const server = createServer(async (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const made = extra(pathname);
    if (made) return res.writeHead(200, { 'Content-Type': made.type }).end(made.body);
    const file = path.join(dir, path.normalize(pathname));
    if (!file.startsWith(dir)) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
/** Bytes as MiB with `digits` decimals, unit appended. */
export const mb = (bytes, digits = 1) => `${(bytes / 1048576).toFixed(digits)} MB`;
