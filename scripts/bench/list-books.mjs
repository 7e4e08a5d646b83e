// Fills the library database in Debian's Chromium with books like imported ones (a cover
// thumbnail each, half of them text books with a reading state), then times listBooks.
import { openDbHarness, routeDbHarness } from '../../e2e/browser/db-harness.mjs';
import { launchChromium } from './lib/browser.mjs';

const books = Number(process.argv[2] ?? 2000);
const runs = Number(process.argv[3] ?? 25);
const origin = 'http://127.0.0.1:9'; // answered by a route; nothing listens there

const browser = await launchChromium();
try {
  const context = await browser.newContext();
  await routeDbHarness(context, origin);
  const page = await context.newPage();
  await openDbHarness(page, origin);

  const fill = await page.evaluate(async (count) => {
    const db = window.libraryDb;
    const cover = new Blob([new Uint8Array(12 * 1024).fill(7)], { type: 'image/jpeg' });
    const started = performance.now();
    const adds = [];
    for (let i = 0; i < count; i++) {
      const text = i % 2 === 0 ? { block: i, frac: 0.5, parser: 2, progress: 0.3, open: [], pairs: {} } : undefined;
      adds.push(db.addBook(
        {
          id: crypto.randomUUID(),
          title: `第 ${i} 本书`,
          author: '佚名',
          fileName: `book-${i}.${text ? 'epub' : 'cbz'}`,
          rtl: i % 3 === 0,
          pageCount: 200,
          lastPage: i % 200,
          addedAt: 1_700_000_000_000 + i * 1000,
          cover,
          ...(text ? { text } : { compares: [] }),
        },
        new Blob([`file ${i}`]),
      ));
    }
    await Promise.all(adds);
    return performance.now() - started;
  }, books);

  const times = await page.evaluate(async (n) => {
    const out = [];
    for (let i = 0; i < n; i++) {
      const started = performance.now();
      const listed = await window.libraryDb.listBooks();
      out.push(performance.now() - started);
      if (listed.length === 0) throw new Error('no books listed');
    }
    return out;
  }, runs);

  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const ms = (v) => `${v.toFixed(1)} ms`;
  console.log(`listBooks, ${books} books with 12 KiB covers, ${runs} runs in Chromium IndexedDB`);
  console.log(`  median ${ms(median)}   min ${ms(sorted[0])}   max ${ms(sorted.at(-1))}   first ${ms(times[0])}`);
  console.log(`  (filling took ${ms(fill)}, ${ms(fill / books)} per book)`);
} finally {
  await browser.close();
}
