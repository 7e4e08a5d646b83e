// Measures saving a reading place through the library database module: in the real app
// (WebKitGTK, the book stored in an earlier launch, as a reader meets it) and in Chromium.
// Two kinds of save, each 200 times in a row: a comic's place (page, direction, companions) and a
// text book's state with a linked companion's anchors and pins.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp } from '../../e2e/app/lib/app.mjs';
import { bundleDb, openDbHarness, routeDbHarness } from '../../e2e/browser/db-harness.mjs';
import { launchChromium, requireFromWeb, root, serveFiles } from './lib/browser.mjs';

const saves = Number(process.argv[2] ?? 200);

// Stores the two books, each with a 60 KB cover and a file, as the import does.
const ADD_BOOKS = async (db) => {
  const cover = () => new Blob([crypto.getRandomValues(new Uint8Array(60000))], { type: 'image/jpeg' });
  const base = { author: '', rtl: true, pageCount: 200, lastPage: 0, addedAt: Date.now() };
  await db.addBook({ ...base, id: 'comic', title: '漫画', fileName: 'c.cbz', cover: cover() }, new Blob(['c']));
  await db.addBook({ ...base, id: 'text', title: '小说', fileName: 't.epub', rtl: false, pageCount: 0, cover: cover(),
    text: { block: 0, frac: 0, parser: 2, progress: 0 } }, new Blob(['t']));
};

// Saves `count` places of each kind one after another; answers each save's time in ms.
const MEASURE = async (db, count) => {
  const anchors = Array.from({ length: 1000 }, (_, i) => [i * 997, i * 1013]);
  const comic = [];
  const text = [];
  for (let i = 0; i < count; i++) {
    let t = performance.now();
    await db.updateBook('comic', (stored) => ({
      lastPage: i % 200, rtl: true, compares: [{ bookId: 'other', page: i % 180, locked: true }, ...(stored.compares ?? []).slice(1)],
      compare: undefined,
    }));
    comic.push(performance.now() - t);
    t = performance.now();
    await db.updateBook('text', {
      text: { block: i, frac: 0.5, parser: 2, progress: i / count, open: ['other'],
        pairs: { other: { pos: { block: i, frac: 0.2 }, anchors, pins: anchors.slice(0, 20), auto: true, linked: true, chars: [1e6, 1.02e6] } } },
    });
    text.push(performance.now() - t);
  }
  return { comic, text };
};

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const quantile = (xs, q) => sorted(xs)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const ms = (n) => `${n.toFixed(2)} ms`;
/** Median, p95, and the medians of the first and last quarter (growth over the run). */
function describe(times) {
  const quarter = Math.max(1, Math.floor(times.length / 4));
  return `median ${ms(quantile(times, 0.5))}, p95 ${ms(quantile(times, 0.95))}, max ${ms(Math.max(...times))}; ` +
    `first ${quarter} ${ms(quantile(times.slice(0, quarter), 0.5))} -> last ${quarter} ${ms(quantile(times.slice(-quarter), 0.5))}`;
}

/** The smallest step of the page's clock (WebKit rounds performance.now()). */
const CLOCK_STEP = () => {
  let step = Infinity;
  for (let i = 0; i < 200; i++) {
    const a = performance.now();
    let b = a;
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  return step;
};

// The module as a classic script for the app page: `libraryDb` becomes a global.
async function dbScript() {
  const { build } = await import(requireFromWeb.resolve('vite'));
  const result = await build({
    configFile: false,
    root: join(root, 'web'),
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      target: 'es2022',
      lib: { entry: join(root, 'web/src/library/db.ts'), formats: ['iife'], name: 'libraryDb', fileName: 'db' },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  return outputs.find((o) => o.type === 'chunk' && o.isEntry).code;
}

const inPage = (fn, ...args) => `
  const done = arguments[arguments.length - 1];
  (${fn})(window.libraryDb, ...${JSON.stringify(args)}).then(done, (e) => done({ error: String(e) }));`;

async function inApp() {
  const code = await dbScript();
  const dataDir = await mkdtemp(join(tmpdir(), 'kq-bench-save-'));
  const open = async () => {
    const app = await launchApp({ dataDir, navigate: false });
    await app.session.navigate('kq://app/__save-bench__');
    await app.execute('window.eval(arguments[0]);', code);
    return app;
  };
  try {
    let app = await open();
    try {
      const added = await app.executeAsync(inPage(ADD_BOOKS));
      if (added?.error) throw new Error(added.error);
    } finally {
      await app.close();
    }
    app = await open();
    try {
      const times = await app.executeAsync(inPage(MEASURE, saves));
      if (times.error) throw new Error(times.error);
      const step = await app.execute(`return (${CLOCK_STEP})();`);
      return { ...times, step };
    } finally {
      await app.close();
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
}

async function inChromium() {
  await bundleDb();
  const { server, origin } = await serveFiles(await mkdtemp(join(tmpdir(), 'kq-bench-empty-')));
  const browser = await launchChromium();
  try {
    const context = await browser.newContext();
    await routeDbHarness(context, origin);
    const page = await context.newPage();
    await openDbHarness(page, origin);
    await page.evaluate(`(${ADD_BOOKS})(window.libraryDb)`);
    const times = await page.evaluate(`(${MEASURE})(window.libraryDb, ${saves})`);
    const step = await page.evaluate(`(${CLOCK_STEP})()`);
    return { ...times, step };
  } finally {
    await browser.close();
    server.close();
  }
}

const app = await inApp();
const chromium = await inChromium();
console.log(`reading-place saves, ${saves} of each kind in a row (target: under 5 ms, no growth)`);
for (const [name, figures] of [['app (WebKitGTK)', app], ['Chromium', chromium]]) {
  console.log(`${name} (clock step ${ms(figures.step)}):`);
  console.log(`  comic place:            ${describe(figures.comic)}`);
  console.log(`  text state, 1000 anchors: ${describe(figures.text)}`);
}
