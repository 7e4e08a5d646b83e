// Serves the library database module on a tiny page of its own, so browser tests and the
// benchmark can call its operations in real Chromium IndexedDB through page.evaluate.
// The module is bundled with its dependencies by Vite; the page is answered by a route, on the
// origin the caller names, so it shares that origin's storage across reloads.
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const webDir = fileURLToPath(new URL('../../web/', import.meta.url));

export const HARNESS_PAGE = '/__db-harness/index.html';
const MODULE_PATH = '/__db-harness/db.js';

const html = `<!doctype html><html lang="zh-CN"><head><meta charset="UTF-8"><title>db</title></head>
<body><script type="module">import * as db from '${MODULE_PATH}'; window.libraryDb = db; document.body.dataset.ready = '1';</script></body></html>`;

let bundled;

/** The database module as one ES module text (built once per process). */
export function bundleDb() {
  bundled ??= build({
    configFile: false,
    root: webDir,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      target: 'es2022',
      lib: { entry: `${webDir}src/library/db.ts`, formats: ['es'], fileName: 'db' },
    },
  }).then((result) => {
    const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
    const entry = outputs.find((o) => o.type === 'chunk' && o.isEntry);
    if (!entry) throw new Error('database module bundle has no entry chunk');
    return entry.code;
  });
  return bundled;
}

/** Answers the harness page and module under `origin` in a browser context (or page). */
export async function routeDbHarness(target, origin) {
  const code = await bundleDb();
  await target.route(`${origin}/__db-harness/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === MODULE_PATH) return route.fulfill({ contentType: 'text/javascript', body: code });
    if (path === HARNESS_PAGE) return route.fulfill({ contentType: 'text/html', body: html });
    return route.fulfill({ status: 404, body: '' });
  });
}

/** Opens the harness page and waits for the module to be ready. */
export async function openDbHarness(page, origin) {
  await page.goto(origin + HARNESS_PAGE);
  await page.waitForFunction(() => document.body.dataset.ready === '1');
}
