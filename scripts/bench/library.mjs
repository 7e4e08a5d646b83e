// Builds the library screen alone (production build of the test harness), fills Chromium's
// IndexedDB with books carrying real JPEG covers, and mounts the screen again and again.
import path from 'node:path';
import { buildHarness, launchChromium, mb, median, root, serveFiles } from './lib/browser.mjs';

const books = Number(process.argv[2] ?? 1000);
const mounts = Number(process.argv[3] ?? 20);
const outDir = path.join(root, 'build/bench-library');

await buildHarness(path.join(root, 'e2e/browser/library-harness'), outDir);

const { server, origin } = await serveFiles(outDir);

const browser = await launchChromium(['--enable-precise-memory-info', '--js-flags=--expose-gc']);

try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  // Count the object URLs the page makes and releases.
  await context.addInitScript(() => {
    const live = new Set();
    let made = 0;
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (o) => {
      const u = create(o);
      live.add(u);
      made++;
      return u;
    };
    URL.revokeObjectURL = (u) => {
      live.delete(u);
      revoke(u);
    };
    window.objectUrls = () => ({ live: live.size, made });
  });
  const page = await context.newPage();
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('body[data-ready="1"]');

  const fillMs = await page.evaluate(async (count) => {
    const db = window.harness.db;
    const canvas = new OffscreenCanvas(320, 456);
    const g = canvas.getContext('2d');
    const started = performance.now();
    for (let i = 0; i < count; i++) {
      g.fillStyle = `hsl(${(i * 37) % 360} 55% 45%)`;
      g.fillRect(0, 0, 320, 456);
      g.fillStyle = '#fff';
      g.font = '48px sans-serif';
      g.fillText(String(i), 30, 120);
      const cover = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.8 });
      const text = i % 2 === 0 ? { block: 0, frac: 0, progress: (i % 100) / 100 } : undefined;
      await db.addBook(
        {
          id: crypto.randomUUID(),
          title: `第 ${i} 本书`,
          author: '佚名',
          fileName: `book-${i}.${text ? 'epub' : 'cbz'}`,
          rtl: false,
          pageCount: 200,
          lastPage: i % 200,
          addedAt: 1_700_000_000_000 + i * 1000,
          cover,
          ...(text ? { text } : {}),
        },
        new Blob([`file ${i}`]),
      );
    }
    return performance.now() - started;
  }, books);

  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const gcHeap = async () => {
    // Twice, a moment apart: the DOM's own heap is swept after the script heap.
    await cdp.send('HeapProfiler.collectGarbage');
    await new Promise((r) => setTimeout(r, 500));
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    return { heap: m.JSHeapUsedSize, nodes: m.Nodes };
  };
  const before = await gcHeap();

  const readMs = await page.evaluate(async () => {
    const t0 = performance.now();
    await Promise.all([window.harness.db.listBooks(), window.harness.db.listSets()]);
    return performance.now() - t0;
  });
  const runs = [];
  let afterFirst = before;
  for (let i = 0; i < mounts; i++) {
    const r = await page.evaluate(async (count) => {
      const started = performance.now();
      window.harness.library();
      // The first frame that shows books on the shelf, then the frame that holds all of them.
      const frameWith = (n) =>
        new Promise((resolve) => {
          const check = () => {
            if (document.querySelectorAll('.shelf > .book').length >= n) requestAnimationFrame(() => resolve());
            else requestAnimationFrame(check);
          };
          check();
        });
      await frameWith(1);
      const paintMs = performance.now() - started;
      await frameWith(count);
      const allMs = performance.now() - started;
      await new Promise((r) => setTimeout(r, 150)); // covers near the viewport load
      const shown = window.objectUrls();
      const heap = performance.memory?.usedJSHeapSize ?? 0;
      window.harness.unmount();
      await new Promise((r) => setTimeout(r, 0));
      return { paintMs, allMs, shownLive: shown.live, afterUnmount: window.objectUrls().live, heap };
    }, books);
    runs.push(r);
    if (i === 0) afterFirst = await gcHeap();
  }
  const after = await gcHeap();
  const totalMade = (await page.evaluate(() => window.objectUrls())).made;

  console.log(`library bench: ${books} books with JPEG covers (filled in ${(fillMs / 1000).toFixed(1)} s), ${mounts} mounts, viewport 1280x860`);
  console.log(`  mount -> shelf painted: first ${runs[0].paintMs.toFixed(1)} ms, median ${median(runs.map((r) => r.paintMs)).toFixed(1)} ms, max ${Math.max(...runs.map((r) => r.paintMs)).toFixed(1)} ms (target < 300 ms)`);
  console.log(`  mount -> every book on the shelf: median ${median(runs.map((r) => r.allMs)).toFixed(1)} ms, max ${Math.max(...runs.map((r) => r.allMs)).toFixed(1)} ms`);
  console.log(`  reading books and sets from IndexedDB alone: ${readMs.toFixed(1)} ms (one read, warm)`);
  console.log(`  cover object URLs while shown: ${runs[0].shownLive} of ${books} (max over mounts ${Math.max(...runs.map((r) => r.shownLive))}); live after each unmount: max ${Math.max(...runs.map((r) => r.afterUnmount))}; made in all: ${totalMade}`);
  console.log(`  JS heap while shown: median ${mb(median(runs.map((r) => r.heap)))}; after GC: before the mounts ${mb(before.heap)} / ${before.nodes} DOM nodes, after the first ${mb(afterFirst.heap)} / ${afterFirst.nodes}, after ${mounts} ${mb(after.heap)} / ${after.nodes}`);
} finally {
  await browser.close();
  server.close();
}
