// A text PDF imported in the app (WebKitGTK) and in Chromium on the same page build, the way a
// user imports it: the file is handed to the library's file input and the import runs to its end
// (the button is back, the shelf shows one book more). Each round adds the same PDF once more.
// The shelf may hold other books first: every progress step of an import renders the library screen.
// Then a few rounds of a scanned PDF, whose pages are drawn and stored as a comic.
// Usage: scripts/bench/pdf-import [pages] [rounds] [books already on the shelf] [scanned pages]
import { makeScanPdf, makeTextPdf } from '../fixtures/make-pdfs.mjs';
import { inBoth, printTable } from './lib/targets.mjs';
import { median } from './lib/browser.mjs';
import { fillLibrary } from './lib/libraryPage.mjs';

const PAGES = Number(process.argv[2] ?? 300);
const ROUNDS = Number(process.argv[3] ?? 6);
const BOOKS = Number(process.argv[4] ?? 200);
const SCAN_PAGES = Number(process.argv[5] ?? 20);
const SCAN_ROUNDS = 3;
const VIEWPORT = { width: 1280, height: 832 };

const pdfs = {
  text: makeTextPdf(PAGES, 2000, { Title: 'Bench' }).toString('base64'),
  scan: makeScanPdf(SCAN_PAGES, 1240).toString('base64'),
};

// Keeps the PDF's bytes in the page, so that a round does not include handing them over.
const KEEP = `const [name, b64] = arguments;
  (window.__benchPdfs ??= {})[name] = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  return Promise.resolve(true);`;

// One import: from the file input's change to the frame after the shelf shows the new book and
// the import button is back. `text` is when the status reported the last page's text read.
const IMPORT = `
  const [pages, name] = arguments;
  const before = document.querySelectorAll('.shelf .book').length;
  const input = document.querySelector('input[type=file]');
  const list = new DataTransfer();
  list.items.add(new File([window.__benchPdfs[name]], name + '.pdf', { type: 'application/pdf' }));
  input.files = list.files;
  let text = 0;
  const last = '读取文字 ' + pages + ' / ' + pages + ' 页';
  const watch = new MutationObserver(() => {
    const status = document.querySelector('.import-status');
    if (!text && status && status.textContent.includes(last)) text = performance.now();
  });
  watch.observe(document.querySelector('.library'), { subtree: true, childList: true, characterData: true });
  const start = performance.now();
  input.dispatchEvent(new Event('change', { bubbles: true }));
  return new Promise((resolve, reject) => (function poll() {
    const banner = document.querySelector('.banner.error');
    if (banner) { watch.disconnect(); return reject(new Error(banner.textContent)); }
    const button = [...document.querySelectorAll('.library button')].find((b) => b.textContent.includes('导入书籍'));
    if (button && !button.disabled && document.querySelectorAll('.shelf .book').length > before) {
      watch.disconnect();
      return requestAnimationFrame(() => {
        const end = performance.now();
        resolve({ ms: end - start, text: text ? text - start : NaN });
      });
    }
    if (performance.now() - start > 120000) { watch.disconnect(); return reject(new Error('the import did not end')); }
    setTimeout(poll, 20);
  })());`;

const SHELF_WITH = `const [count] = arguments;
  return new Promise((resolve) => (function poll() {
    document.querySelectorAll('.shelf .book').length >= count ? resolve(true) : setTimeout(poll, 50); })());`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fmt = (list, unit = '') => list.map((v) => `${Math.round(v)}${unit}`).join(' → ');

const results = await inBoth(VIEWPORT, async (target) => {
  if (BOOKS > 0) {
    await fillLibrary(target, { books: BOOKS, cover: [160, 228] });
    await target.reload();
    await target.run(SHELF_WITH, BOOKS);
  }
  for (const [name, b64] of Object.entries(pdfs)) await target.run(KEEP, name, b64);
  const rounds = [];
  for (let r = 0; r < ROUNDS; r++) {
    const round = await target.run(IMPORT, PAGES, 'text');
    await sleep(500);
    round.pss = await target.pss();
    rounds.push(round);
    console.log(`  ${target.name} round ${r + 1}: ${Math.round(round.ms)} ms (text read at ${Math.round(round.text)} ms), ` +
      `web process ${Math.round(round.pss / 2 ** 20)} MB`);
  }
  const ms = rounds.map((r) => r.ms);
  const text = rounds.map((r) => r.text);
  const rest = rounds.map((r) => r.ms - r.text);
  const half = Math.floor(ROUNDS / 2);
  const scans = [];
  for (let r = 0; r < SCAN_ROUNDS && SCAN_PAGES > 0; r++) {
    scans.push((await target.run(IMPORT, SCAN_PAGES, 'scan')).ms);
    console.log(`  ${target.name} scanned round ${r + 1}: ${Math.round(scans.at(-1))} ms`);
  }
  return {
    scan: scans.length ? median(scans) : undefined,
    scanRounds: fmt(scans),
    median: median(ms),
    text: median(text),
    rest: median(rest),
    first: ms[0],
    lastHalf: median(ms.slice(half)),
    growth: `${Math.round((median(ms.slice(half)) / median(ms.slice(0, half)) - 1) * 100)} %`,
    rounds: fmt(ms),
    pss: fmt(rounds.map((r) => r.pss / 2 ** 20)),
  };
});

console.log(`\n${PAGES}-page text PDF imported ${ROUNDS} times beside ${BOOKS} other books (medians over the rounds)`);
printTable(
  [
    ['import: file chosen -> book on the shelf', 'median', 'ms'],
    ['  of which the text read (all pages)', 'text', 'ms'],
    ['  the rest (EPUB, parse, cover, store, shelf)', 'rest', 'ms'],
    ['first round', 'first', 'ms'],
    ['later half of the rounds', 'lastHalf', 'ms'],
    ['later half against the first half', 'growth', ''],
    ['every round (ms)', 'rounds', ''],
    ['web process after each round (MB)', 'pss', ''],
    [`scanned PDF (${SCAN_PAGES} pages) -> comic on the shelf`, 'scan', 'ms'],
    ['  every round (ms)', 'scanRounds', ''],
  ],
  results,
);
