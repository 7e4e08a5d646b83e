// Builds the page (production build into build/bench-manga), fills Chromium's IndexedDB with two
// generated comic archives, opens them from the shelf as a user does and turns pages by key.
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { png } from '../../e2e/browser/library-fixtures.mjs';
import { buildPage, launchChromium, mb, median, requireFromWeb, root, serveFiles } from './lib/browser.mjs';

const zipjs = await import(requireFromWeb.resolve('@zip.js/zip.js'));

const bigPages = Number(process.argv[2] ?? 500);
const turns = Number(process.argv[3] ?? 30);
const outDir = path.join(root, 'build/bench-manga');

await buildPage(outDir);

/** A comic archive of `pages` pages of 1000 x 1500 pixels (ten colours, stored uncompressed). */
async function archive(pages) {
  const images = Array.from({ length: 10 }, (_, i) => png(1000, 1500, [40 + i * 20, 120, 200 - i * 15]));
  const writer = new zipjs.ZipWriter(new zipjs.BlobWriter('application/zip'));
  for (let i = 0; i < pages; i++) {
    await writer.add(`${String(i + 1).padStart(4, '0')}.png`, new zipjs.Uint8ArrayReader(new Uint8Array(images[i % 10])), { level: 0 });
  }
  return Buffer.from(await (await writer.close()).arrayBuffer());
}
const small = await archive(6 * turns + 6);
const big = await archive(bigPages);

const archives = { '/small.cbz': small, '/big.cbz': big };
const { server, origin } = await serveFiles(outDir, (pathname) =>
  archives[pathname] ? { type: 'application/zip', body: archives[pathname] } : undefined,
);

/** Proportional set size of the processes this script started (the browser and its children), in bytes. */
async function browserPss() {
  const rootPid = process.pid;
  const children = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {}
  }
  let total = 0;
  const visit = async (pid) => {
    if (pid !== rootPid) try {
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) * 1024;
    } catch {}
    for (const c of children.get(pid) ?? []) await visit(c);
  };
  await visit(rootPid);
  return total;
}

const browser = await launchChromium(['--enable-precise-memory-info']);

try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  await context.addInitScript(() => {
    const live = new Map();
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (o) => {
      const u = create(o);
      live.set(u, o.size ?? 0);
      return u;
    };
    URL.revokeObjectURL = (u) => {
      live.delete(u);
      revoke(u);
    };
    window.objectUrls = () => ({ live: live.size, bytes: [...live.values()].reduce((a, b) => a + b, 0) });
  });
  const page = await context.newPage();
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('.library .empty, .library .shelf');
  await page.evaluate(async ({ bigPages, smallPages }) => {
    const db = await new Promise((resolve, reject) => {
      const r = indexedDB.open('folimora');
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    const files = {};
    for (const name of ['small', 'big']) files[name] = await (await fetch(`/${name}.cbz`)).blob();
    const tx = db.transaction(['books', 'files'], 'readwrite');
    const add = (id, title, pageCount, addedAt, blob) => {
      tx.objectStore('books').put({ id, title, author: '', fileName: `${id}.cbz`, rtl: false, pageCount, lastPage: 0, addedAt, cover: null });
      tx.objectStore('files').put(new File([blob], `${id}.cbz`, { type: 'application/zip' }), id);
    };
    add('small', '翻页测速', smallPages, 2, files.small);
    add('big', '五百页', bigPages, 1, files.big);
    await new Promise((resolve, reject) => {
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
    localStorage.setItem('folimora.double', '1');
  }, { bigPages, smallPages: 6 * turns + 6 });

  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const gcHeap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    return Object.fromEntries(metrics.map((x) => [x.name, x.value])).JSHeapUsedSize;
  };
  const open = async (title, effect) => {
    await page.evaluate((effect) => localStorage.setItem('folimora.turnEffect', effect), effect);
    await page.reload();
    await page.locator('.shelf .book', { hasText: title }).first().click();
    await page.waitForSelector('.manga-reader .stage .page img');
  };

  /** One key press: frames until the new spread is in a painted frame, and the frame gaps of the effect. */
  const turnOnce = () =>
    page.evaluate(
      () =>
        new Promise((resolve) => {
          const label = document.querySelector('.manga-reader > .pager .pager-label');
          const before = label.textContent;
          const ready = () =>
            label.textContent !== before &&
            [...document.querySelectorAll('.stage[data-turn-slot="a"] > .page img')].every((img) => img.complete && img.naturalWidth > 0);
          let frames = 0;
          let shownAt = 0;
          const stamps = [];
          const tick = (t) => {
            frames++;
            stamps.push(t);
            if (!shownAt && ready()) shownAt = frames;
            if (frames > 600) {
              const imgs = [...document.querySelectorAll('.stage[data-turn-slot="a"] > .page img')].map((i) => `${i.complete}/${i.naturalWidth}`);
              return resolve({ frames: -1, gaps: [], stuck: `${before} -> ${label.textContent} turn=${document.documentElement.getAttribute('data-turn')} imgs=${imgs}` });
            }
            // Follow the frames of a running effect (0.42 s) after the new spread is shown.
            if (shownAt && (!document.documentElement.hasAttribute('data-turn') || frames > 120)) {
              const gaps = stamps.slice(1).map((s, i) => s - stamps[i]);
              resolve({ frames: shownAt, gaps: gaps.slice(shownAt - 1) });
            } else requestAnimationFrame(tick);
          };
          window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
          requestAnimationFrame(tick);
        }),
    );

  // The frame interval of an idle page, the yardstick for dropped frames.
  const idleFrame = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const stamps = [];
        const tick = (t) => {
          stamps.push(t);
          if (stamps.length < 61) requestAnimationFrame(tick);
          else resolve(stamps.slice(1).map((s, i) => s - stamps[i]).sort((a, b) => a - b)[30]);
        };
        requestAnimationFrame(tick);
      }),
  );
  const latency = {};
  for (const effect of ['none', 'slide', 'flip']) {
    await open('翻页测速', effect);
    if (process.env.KQ_BENCH_DEBUG) console.error('opened', effect);
    await page.waitForTimeout(300);
    const runs = [];
    for (let i = 0; i < turns; i++) {
      runs.push(await turnOnce());
      if (process.env.KQ_BENCH_DEBUG) console.error('turn', i, runs.at(-1).frames, runs.at(-1).stuck ?? '');
      await page.waitForTimeout(150); // the neighbours are prefetched meanwhile
    }
    const gaps = runs.flatMap((r) => r.gaps);
    const frame = idleFrame;
    latency[effect] = {
      frames: median(runs.map((r) => r.frames)),
      worst: Math.max(...runs.map((r) => r.frames)),
      dropped: gaps.filter((g) => g > frame * 1.5).length,
      frameMs: frame,
      effectMs: median(gaps),
      effectFrames: gaps.length,
    };
  }

  // Paging through the big archive, then closing it.
  await open('五百页', 'none');
  await page.evaluate(() => localStorage.setItem('folimora.double', '0'));
  await page.reload();
  await page.locator('.shelf .book', { hasText: '五百页' }).first().click();
  await page.waitForSelector('.manga-reader .stage .page img');
  const heapOpen = await gcHeap();
  const t0 = Date.now();
  for (let i = 1; i < bigPages; i++) {
    if (process.env.KQ_BENCH_DEBUG && i % 50 === 0) console.error('page', i);
    await page.evaluate(
      (want) =>
        new Promise((resolve) => {
          window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
          const label = document.querySelector('.manga-reader > .pager .pager-label');
          const check = () => (label.textContent.startsWith(`${want} /`) ? resolve() : requestAnimationFrame(check));
          check();
        }),
      i + 1,
    );
  }
  const pagingMs = Date.now() - t0;
  await page.waitForTimeout(500);
  const paged = { urls: await page.evaluate(() => window.objectUrls()), heap: await gcHeap(), pss: await browserPss() };
  await page.getByRole('button', { name: '← 书架' }).click();
  await page.waitForSelector('.library .shelf');
  await page.waitForTimeout(1000);
  const closed = { urls: await page.evaluate(() => window.objectUrls()), heap: await gcHeap(), pss: await browserPss() };

  // What the browser gives back when asked to free its caches.
  await cdp.send('Memory.simulatePressureNotification', { level: 'critical' });
  await page.waitForTimeout(1500);
  const purged = await browserPss();

  console.log(`manga bench: viewport 1280x860, pages 1000x1500 PNG, ${turns} turns per effect (two-page spreads)`);
  for (const [effect, r] of Object.entries(latency)) {
    console.log(
      `  key press -> new spread painted, effect ${effect}: median ${r.frames} frame(s), worst ${r.worst}; ` +
        (effect === 'none' ? '(target: the next frame)' : `frames during the effects ${r.effectFrames}, of which late (> 1.5 idle frames) ${r.dropped}; idle frame ${r.frameMs.toFixed(1)} ms, median frame during the effect ${r.effectMs.toFixed(1)} ms`),
    );
  }
  console.log(`  paging through ${bigPages} single pages: ${(pagingMs / bigPages).toFixed(1)} ms per page on average`);
  console.log(`  after paging: live object URLs ${paged.urls.live} (${mb(paged.urls.bytes)} of page images), JS heap ${mb(paged.heap)} (at opening ${mb(heapOpen)}), browser processes PSS ${mb(paged.pss)}`);
  console.log(`  after closing: live object URLs ${closed.urls.live} (${mb(closed.urls.bytes)}), JS heap ${mb(closed.heap)}, browser processes PSS ${mb(closed.pss)}, after a memory-pressure signal ${mb(purged)}`);
} finally {
  await browser.close();
  server.close();
}
