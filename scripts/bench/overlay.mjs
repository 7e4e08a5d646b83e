// Translated comic pages, in the app (WebKitGTK, through WebDriver) and in Chromium: a comic of
// 1131 x 1600 pages, each with a stored record of 40 balloons, opened from the shelf as a user does.
// Figures per page: the layout (call to result, and the part of it spent in the worker), the
// fitting of the 40 texts on the page's thread, the longest frame while it ran, and key press to
// the next translated page painted, its layout prepared beforehand (cached) and not (a jump).
import path from 'node:path';
import { busyPage, record } from '../../e2e/browser/comic-page-fixtures.mjs';
import { launchApp } from '../../e2e/app/lib/app.mjs';
import { buildPage, launchChromium, median, requireFromWeb, root, serveFiles } from './lib/browser.mjs';

const { BlobWriter, Uint8ArrayReader, ZipWriter } = await import(requireFromWeb.resolve('@zip.js/zip.js'));

const PAGES = 24;
const ENTRIES = 40;
const CACHED_TURNS = 6;
const JUMPS = [10, 14, 18, 22];
const LANGUAGE = '简体中文';

// Every page has text blocks of its own sizes, so no two pages share their font-size caps.
const pages = Array.from({ length: PAGES }, (_, i) => busyPage(1131, 1600, ENTRIES, i));
const writer = new ZipWriter(new BlobWriter('application/zip'));
for (const [i, p] of pages.entries()) await writer.add(`${String(i + 1).padStart(3, '0')}.png`, new Uint8ArrayReader(new Uint8Array(p.png)), { level: 0 });
const archive = Buffer.from(await (await writer.close()).arrayBuffer()).toString('base64');
const records = pages.map((p) => record(p.entries));

// In the page: stores the comic and its records (as the library database keeps them).
const STORE = `
  const [file, records, language, pageCount] = arguments;
  return new Promise((resolve, reject) => {
    const bytes = Uint8Array.from(atob(file), (c) => c.charCodeAt(0));
    const open = indexedDB.open('folimora');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction(['books', 'files', 'translations'], 'readwrite');
      tx.objectStore('books').put({ id: 'bench', title: '译文测速', author: '', fileName: 'bench.cbz', rtl: false,
        pageCount, lastPage: 0, addedAt: Date.now(), cover: null });
      tx.objectStore('files').put(new File([bytes], 'bench.cbz', { type: 'application/zip' }), 'bench');
      records.forEach((r, p) => tx.objectStore('translations').put(r, 'bench|' + language + '|' + String(p).padStart(6, '0')));
      tx.oncomplete = () => { db.close(); localStorage.setItem('folimora.double', '0'); localStorage.setItem('folimora.turnEffect', 'none'); resolve('stored'); };
      tx.onerror = () => reject(tx.error);
    };
  });`;

// In the page: one move (a key press or a jump by the slider) until the new page is painted with
// its translations fitted; frames counted by animation frames, timings from the page's timeline.
const MOVE = `
  const [how, target] = arguments;
  return new Promise((resolve) => {
    const label = document.querySelector('.manga-reader > .pager .pager-label');
    const before = label.textContent;
    const ready = () => {
      if (label.textContent === before) return false;
      const pageEl = document.querySelector('.stage[data-turn-slot="a"] > .page');
      const img = pageEl && pageEl.querySelector('img');
      const spans = pageEl ? [...pageEl.querySelectorAll('.bubble span')] : [];
      return img && img.complete && img.naturalWidth > 0 && spans.length === ${ENTRIES} && spans.every((s) => s.style.fontSize);
    };
    const mark = performance.now();
    const since = (name) => performance.getEntriesByName(name).filter((e) => e.startTime >= mark - 1);
    let frames = 0;
    let last = mark;
    let longest = 0;
    // Gaps taken on the page's own clock when each frame's callback runs: a frame's timestamp is its
    // start, which in Chromium may lie before the move began and made a one-frame turn read 0 ms.
    const tick = () => {
      const t = performance.now();
      frames++;
      longest = Math.max(longest, t - last);
      last = t;
      if (ready() || frames > 600) {
        const sum = (name) => since(name).reduce((a, e) => a + e.duration, 0);
        return resolve({ frames: ready() ? frames : -1, ms: performance.now() - mark, longest,
          layout: sum('kq-overlay-layout'), worker: sum('kq-overlay-worker'), fit: sum('kq-overlay-fit'),
          layouts: since('kq-overlay-layout').length,
          phases: since('kq-overlay-worker').map((e) => e.detail || {}).reduce((a, d) => { for (const k in d) a[k] = (a[k] || 0) + d[k]; return a; }, {}) });
      }
      requestAnimationFrame(tick);
    };
    if (how === 'key') window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    else {
      const slider = document.querySelector('.manga-reader > .pager input[type=range]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(slider, String(target));
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }
    requestAnimationFrame(tick);
  });`;

const OPEN = `
  return new Promise((resolve) => {
    const started = Date.now();
    (function poll() {
      const book = document.querySelector('.shelf .book');
      if (book) { book.click(); return wait(); }
      if (Date.now() - started > 20000) return resolve(false);
      setTimeout(poll, 50);
    })();
    function wait() {
      const spans = document.querySelectorAll('.stage[data-turn-slot="a"] .bubble span');
      if (spans.length === ${ENTRIES} && [...spans].every((s) => s.style.fontSize)) {
        const fits = performance.getEntriesByName('kq-overlay-fit');
        return resolve({ fit: fits.reduce((a, e) => a + e.duration, 0), fitLayouts: fits.reduce((a, e) => a + ((e.detail && e.detail.layouts) || 0), 0) });
      }
      if (Date.now() - started > 30000) return resolve(false);
      setTimeout(wait, 50);
    }
  });`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Runs the moves through `run(script, ...args)` (a promise-returning script in the page). */
async function measure(run) {
  const opened = await run(OPEN);
  if (!opened) throw new Error('the comic did not open with its translations');
  await sleep(1500);
  const cached = [];
  for (let i = 0; i < CACHED_TURNS; i++) {
    cached.push(await run(MOVE, 'key'));
    await sleep(1200); // the neighbours are laid out meanwhile
  }
  const jumps = [];
  for (const target of JUMPS) {
    jumps.push(await run(MOVE, 'seek', target));
    await sleep(1200);
  }
  return { cached, jumps, openFit: opened.fit, openLayouts: opened.fitLayouts };
}

function report(name, { cached, jumps, openFit, openLayouts }) {
  const m = (runs, key) => median(runs.map((r) => r[key]));
  const f = (v) => v.toFixed(1);
  console.log(`  ${name}:`);
  console.log(
    `    not prepared (a jump by the slider): ${m(jumps, 'frames')} frame(s), ${f(m(jumps, 'ms'))} ms to painted; ` +
      `layout ${f(m(jumps, 'layout'))} ms call to result, of it ${f(m(jumps, 'worker'))} ms in the worker; ` +
      `fitting ${f(m(jumps, 'fit'))} ms on the page's thread; longest frame meanwhile ${f(m(jumps, 'longest'))} ms`,
  );
  const phases = Object.keys(jumps[0].phases);
  if (phases.length) console.log(`    in the worker: ${phases.map((k) => `${k} ${f(median(jumps.map((r) => r.phases[k] ?? 0)))} ms`).join(', ')}`);
  console.log(
    `    prepared (key press, layout cached): ${m(cached, 'frames')} frame(s) (worst ${Math.max(...cached.map((r) => r.frames))}), ` +
      `${f(m(cached, 'ms'))} ms; fitting ${f(m(cached, 'fit'))} ms; longest frame ${f(m(cached, 'longest'))} ms; ` +
      `layouts run during the turn ${m(cached, 'layouts')}`,
  );
  console.log(`    the first page, with no font sizes used before: fitting ${f(openFit)} ms (${openLayouts} trial layouts)`);
  console.log(`    layout + fitting of one page: ${f(m(jumps, 'layout') + m(jumps, 'fit'))} ms (target < 100 ms)`);
}

console.log(`overlay bench: ${PAGES} pages of 1131 x 1600 px, ${ENTRIES} balloons each (${(archive.length / 1.37 / 1048576).toFixed(1)} MB archive), single pages; medians of ${CACHED_TURNS} turns and ${JUMPS.length} jumps (a shared machine: figures vary)`);

// The app: its own page from its asset catalogue.
if (process.env.KQ_APP_BINARY) {
  const app = await launchApp();
  try {
    await app.setWindowRect({ x: 0, y: 0, width: 1280, height: 900 });
    const run = (script, ...args) =>
      app.executeAsync(`const done = arguments[arguments.length - 1]; (function () { ${script} }).apply(null, Array.prototype.slice.call(arguments, 0, -1)).then(done, (e) => done({ error: String(e) }));`, ...args);
    await app.executeAsync(`const done = arguments[0]; (function poll() { document.querySelector('.library') ? done() : setTimeout(poll, 50); })();`);
    const stored = await run(STORE, archive, records, LANGUAGE, PAGES);
    if (stored !== 'stored') throw new Error(JSON.stringify(stored));
    await app.execute('location.reload()');
    report('app (WebKitGTK)', await measure(run));
  } finally {
    await app.close();
  }
} else console.log('  app: KQ_APP_BINARY not set, skipped');

// Chromium: the same page build served on 127.0.0.1.
const outDir = path.join(root, 'build/bench-overlay');
await buildPage(outDir);
const { server, origin } = await serveFiles(outDir);
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const tab = await context.newPage();
  await tab.goto(`${origin}/index.html`);
  await tab.waitForSelector('.library');
  const run = (script, ...args) => tab.evaluate(({ script, args }) => new Function(script).apply(null, args), { script, args });
  await run(STORE, archive, records, LANGUAGE, PAGES);
  await tab.reload();
  report('Chromium', await measure(run));
} finally {
  await browser.close();
  server.close();
}
