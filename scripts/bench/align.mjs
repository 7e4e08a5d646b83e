// The alignment worker in the app's web view (WebKitGTK, through WebDriver) and in Chromium, and in
// the app the whole way from opening two editions to their anchors.
import { readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { launchApp } from '../../e2e/app/lib/app.mjs';
import { SAMPLE, makeAlignResources } from '../../e2e/app/lib/alignModel.mjs';
import { OPEN_FROM_SHELF, STORE_TEXT_BOOKS, WAIT_FOR_LIBRARY } from '../../e2e/app/lib/library.mjs';
import { textEpub } from '../../e2e/browser/text-fixtures.mjs';
import { bundleScript, launchChromium, median, root, serveFiles } from './lib/browser.mjs';
import { readFileSync } from 'node:fs';

const rounds = Number(process.argv[2] ?? 3);
const cases = [[1000, 2000], [10000, 10000]];
const dist = path.join(root, 'dist');
const workerAsset = readdirSync(path.join(dist, 'assets')).find((f) => /^alignWorker-.*\.js$/.test(f));
if (!workerAsset) throw new Error('no alignment worker in dist/assets: build the page first');
const workerUrl = `/assets/${workerAsset}`;


const code = await bundleScript(path.join(root, 'scripts/bench/align-entry.ts'), 'AlignBench');
const call = `${code}\nreturn AlignBench.run(${JSON.stringify(workerUrl)}, ${JSON.stringify(cases)}, ${rounds});`;
const asyncCall = `const done = arguments[arguments.length - 1];
  (() => { ${call} })().then(done, (e) => done({ error: String(e && e.stack || e) }));`;
const minutes = { script: 30 * 60_000 };

// 1. The worker on synthetic vectors.
let appResult;
let app = await launchApp();
try {
  await app.session.setTimeouts(minutes);
  appResult = await app.executeAsync(asyncCall);
} finally {
  await app.close();
}
if (appResult.error) throw new Error(`app: ${appResult.error}`);

let chromiumResult;
const { server, origin } = await serveFiles(dist, (p) =>
  p === '/bench.html' ? { type: 'text/html', body: '<!doctype html><title>bench</title>' } : undefined);
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${origin}/bench.html`);
  chromiumResult = await page.evaluate(`(() => { ${call} })()`);
} finally {
  await browser.close();
  server.close();
}

const ms = (x) => `${(x / 1000).toFixed(2)} s`;
console.log(`alignment worker, H = 384, median of ${rounds} requests (round trip from the page, copying the vectors included)`);
for (let k = 0; k < cases.length; k++) {
  const [x, y] = [appResult[k], chromiumResult[k]];
  const side = (r) => `${ms(median(r.times)).padStart(8)} (min ${ms(Math.min(...r.times))}; page thread: posting ` +
    `${median(r.posting).toFixed(0)} ms, then its longest stall ${Math.max(...r.gaps).toFixed(0)} ms` +
    `${r.longTasks[0] === null ? '' : `, longest long task ${Math.max(...r.longTasks).toFixed(0)} ms`}; 1-1 recall ${r.recall.toFixed(3)})`;
  console.log(`${x.na} x ${x.nb}`);
  console.log(`  app      ${side(x)}`);
  console.log(`  Chromium ${side(y)}`);
  console.log(`  ratio app/Chromium ${(median(x.times) / median(y.times)).toFixed(2)}`);
}

// 2. Opening two editions of 3,000 paragraphs to their anchors, in the app on the bag encoder.
const lines = readFileSync(SAMPLE, 'utf8').split('\n').map((l) => l.trim()).filter(Boolean);
const paragraphs = 3000;
const textA = Array.from({ length: paragraphs }, (_, k) => lines[k % lines.length] + lines[(7 * k + 3) % lines.length]);
const textB = [...lines.slice(150, 156), ...textA.filter((_, k) => k % 20 !== 10)];
const epubOf = (title, paras) => textEpub({ title, chapters: [paras.map((p) => `<p>${p}</p>`).join('')] });
const MAIN = '2a4c6e80-1b3d-4f5a-9c7e-0d1f2a3b4c5d';
const OTHER = '9e8d7c6b-5a49-4382-a1b0-c9d8e7f6a5b4';

// The worker's messages timed from the page: the page makes its one alignment worker when the
// embedding is done, so the request marks the end of the embedding and the reply that of the worker;
// both panes showing their books marks the end of the opening.
const WATCH_WORKER = `
  const Plain = window.Worker;
  window.__alignTimes = [];
  (function panes() {
    if (document.querySelectorAll('.text-reader .text-content').length === 2) window.__alignTimes.push(['panes', performance.now()]);
    else setTimeout(panes, 20);
  })();
  window.Worker = class extends Plain {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => window.__alignTimes.push(['reply', performance.now()]));
    }
    postMessage(...args) {
      window.__alignTimes.push(['request', performance.now()]);
      return super.postMessage(...args);
    }
  };
  return performance.now();`;
const WAIT_FOR_ANCHORS = `
  const [id, other, done] = arguments;
  const started = performance.now();
  (function poll() {
    const open = indexedDB.open('folimora');
    open.onsuccess = () => {
      const q = open.result.transaction('books').objectStore('books').get(id);
      q.onsuccess = () => {
        open.result.close();
        const pair = q.result?.text?.pairs?.[other];
        if (pair && pair.auto && pair.gaps) return done({ at: performance.now(), anchors: pair.anchors.length, times: window.__alignTimes });
        if (performance.now() - started > 600000) return done({ error: 'no anchors after 10 minutes' });
        setTimeout(poll, 50);
      };
    };
  })();`;

const runs = [];
const dir = makeAlignResources('bag.onnx');
try {
  for (let r = 0; r < rounds; r++) {
    app = await launchApp({ env: { KQ_RESOURCE_DIR: path.join(dir, 'resources') } });
    try {
      await app.session.setTimeouts(minutes);
      if (!(await app.executeAsync(WAIT_FOR_LIBRARY))) throw new Error('the library did not show');
      const books = [
        { id: MAIN, title: '原版', addedAt: 2, base64: (await epubOf('原版', textA)).toString('base64'),
          text: { block: 0, frac: 0, progress: 0, open: [OTHER] } },
        { id: OTHER, title: '另一版', addedAt: 1, base64: (await epubOf('另一版', textB)).toString('base64'),
          text: { block: 0, frac: 0, progress: 0 } },
      ];
      if ((await app.executeAsync(STORE_TEXT_BOOKS, books)) !== 'stored') throw new Error('the books were not stored');
      await app.execute('location.reload()');
      if (!(await app.executeAsync(WAIT_FOR_LIBRARY))) throw new Error('the library did not show');
      const opened = await app.execute(WATCH_WORKER);
      if (!(await app.executeAsync(OPEN_FROM_SHELF, '原版'))) throw new Error('the book is not on the shelf');
      const end = await app.executeAsync(WAIT_FOR_ANCHORS, MAIN, OTHER);
      if (end.error) throw new Error(end.error);
      const panes = end.times.find(([kind]) => kind === 'panes')?.[1];
      const request = end.times.find(([kind]) => kind === 'request')?.[1];
      const reply = end.times.find(([kind]) => kind === 'reply')?.[1];
      runs.push({ total: end.at - opened, opening: panes - opened, embedding: request - panes, worker: reply - request, after: end.at - reply, anchors: end.anchors });
    } finally {
      await app.close();
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
const pick = (name) => median(runs.map((x) => x[name]));
console.log(`\nopening two editions of ${textA.length} and ${textB.length} paragraphs to the stored anchors, app, bag encoder, median of ${rounds}`);
console.log(`  total ${ms(pick('total'))}: opening until both panes show ${ms(pick('opening'))}, embedding ${ms(pick('embedding'))}, worker ${ms(pick('worker'))}, anchors and storing ${ms(pick('after'))} (${runs[0].anchors} anchors)`);
