// Builds the text harness (production build), puts generated 1-million-character books into
// Chromium's IndexedDB and measures: time to first paint on open, applying the place after a larger
// text, a mode switch and a resize, and four linked panes while the main pane scrolls.
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { buildHarness, launchChromium, median, root, serveFiles } from './lib/browser.mjs';

const { longChapters, textEpub } = await import(pathToFileURL(path.join(root, 'e2e/browser/text-fixtures.mjs')).href);

const blocks = Number(process.argv[2] ?? 20000);
const perBlock = Number(process.argv[3] ?? 50);
const outDir = path.join(root, 'build/bench-text');

await buildHarness(path.join(root, 'e2e/browser/text-harness'), outDir);

// 20,000 paragraphs of 50 characters, 40 chapters of 500.
const epub = await textEpub({ title: '百万字', chapters: longChapters(blocks, perBlock) });

const { server, origin } = await serveFiles(outDir);

const browser = await launchChromium();
const ms = (n) => `${n.toFixed(1)} ms`;

try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
  const b64 = epub.toString('base64');
  for (const id of ['m', 'a', 'b', 'c']) {
    await page.evaluate(([id, b64]) => window.harness.addBook(id, `书${id}`, b64), [id, b64]);
  }
  console.log(`book: ${blocks} blocks, ${(blocks * perBlock).toLocaleString('en')} characters, EPUB ${(epub.length / 1048576).toFixed(1)} MB`);

  // Opening: from mounting the pane to the first frame after its place is applied.
  const opens = [];
  for (let i = 0; i < 3; i++) {
    opens.push(
      await page.evaluate(async () => {
        const t0 = performance.now();
        await window.harness.pane({ id: 'm', initial: { block: 12000, frac: 0.3 }, width: 1000, height: 760 });
        while (!window.harness.events.some((e) => e.type === 'ready')) await new Promise((r) => setTimeout(r, 5));
        await new Promise((r) => requestAnimationFrame(() => r()));
        return performance.now() - t0;
      }),
    );
  }
  const parse = await page.evaluate(() => window.harness.parseTime('m'));
  console.log(`of which reading and parsing the book: ${ms(parse)}`);
  console.log(`open to first paint (parse + render + place): median ${ms(median(opens))} of ${opens.map(ms).join(', ')}`);

  // Re-layouts: from the change to the next frame, the place applied.
  const relayout = (change) =>
    page.evaluate(async (change) => {
      const t0 = performance.now();
      window.harness.update(change);
      // The second frame starts once the first, with its layout and resize observers, is done.
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
      return { time: performance.now() - t0, block: window.harness.handle.pos().block };
    }, change);
  const steps = [
    ['A＋ (18 -> 20 px)', { size: 20 }],
    ['A＋ (20 -> 23 px)', { size: 23 }],
    ['mode scroll -> one', { mode: 'one' }],
    ['mode one -> two', { mode: 'two' }],
    ['resize 1000 -> 760 px (two)', { width: 760 }],
    ['mode two -> scroll', { mode: 'scroll' }],
    ['resize 760 -> 1000 px (scroll)', { width: 1000 }],
  ];
  // A page turn, from the call to the next frame painted.
  const turn = (direction) =>
    page.evaluate(async (direction) => {
      const t0 = performance.now();
      window.harness.handle.turn(direction);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
      return performance.now() - t0;
    }, direction);
  for (const [name, change] of steps) {
    const r = await relayout(change);
    console.log(`re-layout ${name}: ${ms(r.time)} (place block ${r.block})`);
    if (change.mode === 'two') {
      const turns = [];
      for (const d of [1, 1, -1, -1]) turns.push(await turn(d));
      console.log(`page turns (two): ${turns.map(ms).join(', ')}`);
      // The first pages of the book: turning away from page 0 and back to it.
      const place = await page.evaluate(async () => {
        const place = window.harness.handle.offset();
        window.harness.handle.scrollToOffset(0);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
        return place;
      });
      const first = [];
      for (const d of [1, -1, 1, -1]) first.push(await turn(d));
      console.log(`page turns 0 <-> 1 (two): ${first.map(ms).join(', ')}`);
      await page.evaluate((place) => window.harness.handle.scrollToOffset(place), place);
    }
  }

  // Four linked panes of 1-million-character books; the main pane scrolls 40 px a frame.
  const linked = { anchors: [], auto: false, linked: true };
  await page.evaluate(
    async (pairs) => {
      const m = await window.harness.book('m');
      await window.harness.db.saveBook({ ...m, text: { block: 0, frac: 0, parser: 2, progress: 0, pairs } });
    },
    { a: linked, b: linked, c: linked },
  );
  await page.evaluate(() => window.harness.reader('m', ['a', 'b', 'c']));
  await page.waitForFunction(() => document.querySelectorAll('.text-reader .pane-button.active').length === 3, null, { timeout: 120_000 });
  await page.waitForTimeout(500);
  const scroll = await page.evaluate(async () => {
    const scroller = document.querySelector('.text-reader .text-scroll');
    const costs = [];
    let start = 0;
    document.addEventListener('scroll', () => (start = performance.now()), true);
    scroller.addEventListener('scroll', () => costs.push(performance.now() - start));
    const frames = [];
    let last = performance.now();
    for (let i = 0; i < 240; i++) {
      scroller.scrollTop += 40;
      await new Promise((r) => requestAnimationFrame(() => r()));
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    return { frames, costs };
  });
  const sorted = (xs) => [...xs].sort((a, b) => a - b);
  const p95 = (xs) => sorted(xs)[Math.floor(xs.length * 0.95)];
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  console.log(
    `four linked panes, main scrolling: frame time median ${ms(median(scroll.frames))}, p95 ${ms(p95(scroll.frames))}; ` +
      `one scroll event (main pane + moving three panes): median ${ms(median(scroll.costs))}, mean ${ms(mean(scroll.costs))}, p95 ${ms(p95(scroll.costs))} over ${scroll.costs.length} events`,
  );
} finally {
  await browser.close();
  server.close();
}
