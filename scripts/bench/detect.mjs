// Page preparation with detection on one WebAssembly thread, in the app's web view (WebKitGTK,
// through WebDriver) and in Chromium: the same bundle on each page's own origin, a generated model
// of roughly a real detector's work per 640 x 640 input, 1200 x 1800 pages.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchApp } from '../../e2e/app/lib/app.mjs';
import { makeDetectorModels } from '../../e2e/fakes/detector-models.mjs';
import { buildPage, launchChromium, requireFromWeb, root, serveFiles } from './lib/browser.mjs';

const rounds = Number(process.argv[2] ?? 9);
const outDir = path.join(root, 'build/bench-detect');

async function bundle() {
  const { build } = await import(requireFromWeb.resolve('vite'));
  const ortEntry = path.join(root, 'web/node_modules/onnxruntime-web/dist/ort.wasm.min.mjs'); // as the page's build
  const out = await build({
    configFile: false,
    logLevel: 'error',
    resolve: { alias: { 'onnxruntime-web/wasm': ortEntry } },
    build: {
      write: false,
      minify: false,
      lib: { entry: path.join(root, 'scripts/bench/detect-entry.ts'), formats: ['iife'], name: 'DetectBench' },
    },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code;
}

const models = makeDetectorModels(null, { bench: true });
const model = readFileSync(models.bench).toString('base64');
const code = await bundle();
const call = `${code}\nconst done = arguments[arguments.length - 1];
  DetectBench.run(arguments[0], arguments[1]).then(done, (e) => done({ error: String(e && e.stack || e) }));`;

const results = {};
const app = await launchApp();
try {
  await app.session.setTimeouts({ script: 600_000 });
  results.app = await app.executeAsync(call, model, rounds);
} finally {
  await app.close();
}

await buildPage(outDir);
const { server, origin } = await serveFiles(outDir, (pathname) =>
  pathname.endsWith('.mjs') ? { type: 'text/javascript', body: readFileSync(path.join(outDir, pathname)) } : undefined,
);
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${origin}/index.html`);
  results.chromium = await page.evaluate(
    ([source, m, r]) => new Promise((resolve) => new Function(source)(m, r, resolve)),
    [call, model, rounds],
  );
} finally {
  await browser.close();
  server.close();
  models.remove();
}

for (const [name, r] of Object.entries(results)) {
  if (r.error) throw new Error(`${name}: ${r.error}`);
}
const { app: a, chromium: c } = results;
const row = (label, key) =>
  console.log(`${label.padEnd(34)} app ${a[key].toFixed(0).padStart(6)} ms   chromium ${c[key].toFixed(0).padStart(6)} ms   app/chromium ${(a[key] / c[key]).toFixed(2)}`);
console.log(`detection benchmark: ${rounds} pages of 1200 x 1800, median per page (machine shared, expect noise)`);
console.log(`threads: app ${a.threads} (cross-origin isolated: ${a.isolated}), chromium ${c.threads} (isolated: ${c.isolated})`);
row('model load (once)', 'load');
row('detection (640 x 640 input)', 'detect');
row('preparePage with detection', 'page');
