// Opening a long text book in the app (WebKitGTK) beside Chromium on the same page build: a shelf
// click on a 1,000,000-character book until its text shows at its stored place (alone and with a
// linked companion), and "← 书架" out of it until the shelf is painted; `books` other books with
// covers on the shelf.
// Usage: scripts/bench/text-open [rounds] [books]
import { longChapters, textEpub } from '../../e2e/browser/text-fixtures.mjs';
import { inBoth, printTable } from './lib/targets.mjs';
import { median } from './lib/browser.mjs';

const ROUNDS = Number(process.argv[2] ?? 5);
const BOOKS = Number(process.argv[3] ?? 1000);
// A reader looks at the shelf a moment before clicking: by then it has read every book.
const VIEWPORT = { width: 1280, height: 832 };
const MAIN = 'b0000000-0000-4000-8000-000000000001';
const OTHER = 'b0000000-0000-4000-8000-000000000002';

const text = (await textEpub({ title: '百万字', chapters: longChapters() })).toString('base64');

// The books as the database module stores them: `count` small ones with JPEG covers, then the two
// long ones; the main one has the other linked and open.
const FILL = `
  const [text, ids, count] = arguments;
  const canvas = document.createElement('canvas');
  canvas.width = 320; canvas.height = 456;
  const g = canvas.getContext('2d');
  return (async () => {
    const covers = [];
    for (let i = 0; i < count; i++) {
      g.fillStyle = 'hsl(' + (i * 37) % 360 + ' 55% 45%)';
      g.fillRect(0, 0, 320, 456);
      covers.push(await new Promise((r) => canvas.toBlob(r, 'image/jpeg', 0.8)));
    }
    const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('folimora');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const tx = db.transaction(['books', 'covers', 'files'], 'readwrite');
    for (let i = 0; i < count; i++) {
      const id = crypto.randomUUID();
      tx.objectStore('books').put({ id, title: '第 ' + i + ' 本书', author: '佚名', fileName: 'book-' + i + '.epub', rtl: false,
        pageCount: 0, lastPage: 0, addedAt: 1700000000000 + i * 1000, text: { block: 0, frac: 0, progress: (i % 100) / 100 } });
      tx.objectStore('files').put(new Blob(['file ' + i]), id);
      tx.objectStore('covers').put(covers[i], id);
    }
    const put = (record) => {
      tx.objectStore('books').put(record);
      tx.objectStore('files').put(new File([bytes], record.fileName, { type: 'application/epub+zip' }), record.id);
    };
    const pairs = { [ids.other]: { anchors: [], auto: false, linked: true } };
    put({ id: ids.main, title: '原著', author: '', fileName: 'main.epub', rtl: false, pageCount: 0, lastPage: 0, addedAt: 1800000000003,
          text: { block: 12000, frac: 0.3, parser: 2, progress: 0.6, open: [ids.other], pairs } });
    put({ id: ids.other, title: '译本', author: '', fileName: 'other.epub', rtl: false, pageCount: 0, lastPage: 0, addedAt: 1800000000002,
          text: { block: 12000, frac: 0.3, parser: 2, progress: 0.6 } });
    await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
    db.close();
    return 'filled';
  })();`;

// A shelf click on a book until every pane shows its place (the percentage set from it) and the
// frame after is painted.
const OPEN_TEXT = `
  const [title, panes] = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  return (async () => {
    let book;
    while (!(book = [...document.querySelectorAll('.shelf .book')].find((el) => el.textContent.includes(title)))) await frame();
    const t0 = performance.now();
    book.click();
    for (;;) {
      const shown = document.querySelectorAll('.text-reader .text-content').length === panes;
      const placed = [...document.querySelectorAll('.text-pane .pager-percent')].filter((el) => el.textContent !== '0%').length === panes;
      if (shown && placed) break;
      if (performance.now() - t0 > 60000) return -1;
      await frame();
    }
    await frame();
    return performance.now() - t0;
  })();`;

const BACK = `
  const t0 = performance.now();
  [...document.querySelectorAll('button')].find((b) => b.textContent.includes('书架')).click();
  return new Promise((resolve) => (function check() {
    if (document.querySelectorAll('.shelf .book').length > 0) requestAnimationFrame(() => resolve(performance.now() - t0));
    else requestAnimationFrame(check);
  })());`;

const SET_CHOICES = `
  const [choices] = arguments;
  for (const [k, v] of Object.entries(choices)) localStorage.setItem(k, v);
  return Promise.resolve(true);`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

console.log(`text-open bench: a 1,000,000-character book in 20,000 blocks, scroll mode, ${BOOKS} other books on the shelf; viewport ${VIEWPORT.width}x${VIEWPORT.height}; medians of ${ROUNDS}`);

const results = await inBoth(VIEWPORT, async (t) => {
  const r = {};
  if ((await t.run(FILL, text, { main: MAIN, other: OTHER }, BOOKS)) !== 'filled') throw new Error('the library was not filled');
  await t.run(SET_CHOICES, { 'folimora.textMode': 'scroll', 'folimora.turnEffect': 'none', 'folimora.double': '0' });
  const alone = [];
  const back = [];
  for (let i = 0; i < ROUNDS; i++) {
    await t.reload();
    await sleep(1500);
    alone.push(await t.run(OPEN_TEXT, '译本', 1));
    await sleep(1500);
    back.push(await t.run(BACK));
  }
  const both = [];
  const backBoth = [];
  for (let i = 0; i < ROUNDS; i++) {
    await t.reload();
    await sleep(1500);
    both.push(await t.run(OPEN_TEXT, '原著', 2));
    await sleep(1500);
    backBoth.push(await t.run(BACK));
  }
  r.alone = median(alone);
  r.back = median(back);
  r.both = median(both);
  r.backBoth = median(backBoth);
  return r;
});

printTable(
  [
    ['shelf click -> text at its place (1,000,000 characters)', 'alone', 'ms'],
    ['  "← 书架" out of it -> shelf painted', 'back', 'ms'],
    ['  the same with a linked companion (two panes)', 'both', 'ms'],
    ['  "← 书架" out of the two panes -> shelf painted', 'backBoth', 'ms'],
  ],
  results,
);
