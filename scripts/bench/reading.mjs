// The library and the readers in the app (WebKitGTK) beside Chromium on the same page build:
// the shelf's first paint over 1,000 books with covers (from the page's start, from "← 书架" and from
// the library screen's mount), opening a 1,000,000-character book at its
// place, a larger text, page turns in two columns, and the web process's memory over three
// open/close rounds of that book with a linked companion and over a 200-page comic paged through.
// Usage: scripts/bench/reading [books] [comic pages]
import { longChapters, textEpub } from '../../e2e/browser/text-fixtures.mjs';
import { longComic } from '../../e2e/browser/library-fixtures.mjs';
import { inBoth, printTable } from './lib/targets.mjs';
import { median } from './lib/browser.mjs';

const BOOKS = Number(process.argv[2] ?? 1000);
const COMIC_PAGES = Number(process.argv[3] ?? 200);
const VIEWPORT = { width: 1280, height: 832 };
const ROUNDS = 5;
const MAIN = 'b0000000-0000-4000-8000-000000000001';
const OTHER = 'b0000000-0000-4000-8000-000000000002';
const COMIC = 'b0000000-0000-4000-8000-000000000003';

const text = (await textEpub({ title: '百万字', chapters: longChapters() })).toString('base64');
const comic = (await longComic(COMIC_PAGES)).toString('base64');

// In the page: the library as the database module keeps it (records, covers, files), `count`
// books with JPEG covers, then the text books and the comic.
const FILL = `
  const [count, text, comic, ids] = arguments;
  const canvas = document.createElement('canvas');
  canvas.width = 320; canvas.height = 456;
  const g = canvas.getContext('2d');
  const covers = [];
  return (async () => {
    for (let i = 0; i < count; i++) {
      g.fillStyle = 'hsl(' + (i * 37) % 360 + ' 55% 45%)';
      g.fillRect(0, 0, 320, 456);
      g.fillStyle = '#fff'; g.font = '48px sans-serif'; g.fillText(String(i), 30, 120);
      covers.push(await new Promise((r) => canvas.toBlob(r, 'image/jpeg', 0.8)));
    }
    const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('folimora');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const tx = db.transaction(['books', 'covers', 'files'], 'readwrite');
    const put = (record, file, cover) => {
      tx.objectStore('books').put(record);
      tx.objectStore('files').put(file, record.id);
      if (cover) tx.objectStore('covers').put(cover, record.id);
    };
    for (let i = 0; i < count; i++) {
      const epub = i % 2 === 0;
      put({ id: crypto.randomUUID(), title: '第 ' + i + ' 本书', author: '佚名', fileName: 'book-' + i + (epub ? '.epub' : '.cbz'),
            rtl: false, pageCount: 200, lastPage: i % 200, addedAt: 1700000000000 + i * 1000,
            ...(epub ? { text: { block: 0, frac: 0, progress: (i % 100) / 100 } } : {}) }, new Blob(['file ' + i]), covers[i]);
    }
    const pairs = { [ids.other]: { anchors: [], auto: false, linked: true } };
    const later = 1800000000000;
    put({ id: ids.main, title: '原著', author: '', fileName: 'main.epub', rtl: false, pageCount: 0, lastPage: 0, addedAt: later + 3,
          text: { block: 12000, frac: 0.3, parser: 2, progress: 0.6, open: [ids.other], pairs } },
        new File([bytes(text)], 'main.epub', { type: 'application/epub+zip' }));
    put({ id: ids.other, title: '译本', author: '', fileName: 'other.epub', rtl: false, pageCount: 0, lastPage: 0, addedAt: later + 2,
          text: { block: 12000, frac: 0.3, parser: 2, progress: 0.6 } }, new File([bytes(text)], 'other.epub', { type: 'application/epub+zip' }));
    put({ id: ids.comic, title: '长漫画', author: '', fileName: 'long.cbz', rtl: false, pageCount: ids.pages, lastPage: 0, addedAt: later + 1 },
        new File([bytes(comic)], 'long.cbz', { type: 'application/zip' }));
    await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
    db.close();
    return 'filled';
  })();`;

// The first frame that shows books on the shelf, and the library screen's mount before it (its
// performance mark): { start, mount } in ms, from the page's start and from the mount.
const SHELF_PAINTED = `
  const mountMark = () => performance.getEntriesByName('library-mount').at(-1)?.startTime;
  const painted = () => new Promise((resolve) => (function check() {
    if (document.querySelectorAll('.shelf .book').length > 0) requestAnimationFrame(() => resolve(performance.now()));
    else requestAnimationFrame(check);
  })());`;

const FIRST_SHELF_PAINT = `${SHELF_PAINTED}
  return painted().then((at) => ({ start: at, mount: at - mountMark() }));`;

// A shelf click on a book until the text reader shows its place (the percentage set from the place)
// and the frame after is painted.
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
      const placed = [...document.querySelectorAll('.text-pane .pager-percent')].some((el) => el.textContent !== '0%');
      if (shown && placed) break;
      if (performance.now() - t0 > 60000) return -1;
      await frame();
    }
    await frame();
    return performance.now() - t0;
  })();`;

// "← 书架" until the shelf is painted: { back, mount } in ms, from the click and from the mount.
const BACK = `${SHELF_PAINTED}
  performance.clearMarks('library-mount');
  const t0 = performance.now();
  [...document.querySelectorAll('button')].find((b) => b.textContent.includes('书架')).click();
  return painted().then((at) => ({ back: at - t0, mount: at - mountMark() }));`;

// A click on a toolbar button (A＋, A−) until the second frame after it.
const CLICK_BUTTON = `
  const [label] = arguments;
  const button = [...document.querySelectorAll('.text-reader button')].find((b) => b.textContent.trim() === label);
  const t0 = performance.now();
  button.click();
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0))));`;

// A page turn by key (turn effect none): until the second frame; and whether the first frame after
// the key already showed the new page.
const TURN = `
  const [key] = arguments;
  const strip = document.querySelector('.text-reader .page-strip');
  const before = strip.style.transform;
  const t0 = performance.now();
  window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  return new Promise((resolve) => requestAnimationFrame((first) => {
    const nextFrame = strip.style.transform !== before && first - t0 < 1000 / 60 + 2;
    requestAnimationFrame(() => resolve({ ms: performance.now() - t0, nextFrame }));
  }));`;

const SET_CHOICES = `
  const [choices] = arguments;
  for (const [k, v] of Object.entries(choices)) localStorage.setItem(k, v);
  return Promise.resolve(true);`;

const OPEN_COMIC_AND_PAGE = `
  const [title, pages] = arguments;
  const label = () => document.querySelector('.manga-reader > .pager .pager-label')?.textContent ?? '';
  const shownImage = () => { const img = document.querySelector('.stage[data-turn-slot="a"] .page img'); return img && img.complete && img.naturalWidth > 0; };
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  return (async () => {
    let book;
    while (!(book = [...document.querySelectorAll('.shelf .book')].find((el) => el.textContent.includes(title)))) await frame();
    book.click();
    while (!label().startsWith('1 ') || !shownImage()) await frame();
    for (let p = 2; p <= pages; p++) {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
      while (!label().startsWith(p + ' ') || !shownImage()) await frame();
    }
    return true;
  })();`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
/** The lowest of six readings a second apart: the size once the collector has had its chance. */
async function settled(target) {
  let low = Infinity;
  for (let i = 0; i < 6; i++) {
    await sleep(1000);
    low = Math.min(low, target.pss());
  }
  return low / 1048576;
}

console.log(
  `reading bench: ${BOOKS} books with JPEG covers, a 1,000,000-character book and its companion, a ${COMIC_PAGES}-page comic of ` +
    `1000 x 1500 px; viewport ${VIEWPORT.width}x${VIEWPORT.height}; medians of ${ROUNDS} (a shared machine: figures vary)`,
);

const results = await inBoth(VIEWPORT, async (t) => {
  const r = {};
  const ids = { main: MAIN, other: OTHER, comic: COMIC, pages: COMIC_PAGES };
  if ((await t.run(FILL, BOOKS, text, comic, ids)) !== 'filled') throw new Error('the library was not filled');
  await t.run(SET_CHOICES, { 'folimora.textMode': 'scroll', 'folimora.turnEffect': 'none', 'folimora.double': '0' });

  // The shelf: from the page's start, and from "← 书架" in a reader.
  const starts = [];
  for (let i = 0; i < ROUNDS; i++) {
    await t.reload();
    starts.push(await t.run(FIRST_SHELF_PAINT));
  }
  r.start = median(starts.map((x) => x.start));
  r.startMount = median(starts.map((x) => x.mount));
  await sleep(2000);
  r.shelfPss = await settled(t);

  // Opening the book with its companion, and back to the shelf, three rounds: memory after each.
  const opens = [];
  const backs = [];
  const closed = [];
  for (let i = 0; i < 3; i++) {
    opens.push(await t.run(OPEN_TEXT, '原著', 2));
    await sleep(1500);
    if (i === 0) r.openPss = t.pss() / 1048576;
    backs.push(await t.run(BACK));
    closed.push(await settled(t));
  }
  r.openCompanion = median(opens);
  r.back = median(backs.map((x) => x.back));
  r.backMount = median(backs.map((x) => x.mount));
  r.closed = closed.map((v) => v.toFixed(0)).join(' → ');
  r.closedGrowth = `${(((Math.max(...closed) - closed[0]) / closed[0]) * 100).toFixed(0)} %`;

  // The book alone: open, larger text, page turns in two columns.
  const alone = [];
  for (let i = 0; i < ROUNDS; i++) {
    await t.run(SET_CHOICES, { 'folimora.textMode': 'scroll' });
    await t.reload();
    alone.push(await t.run(OPEN_TEXT, '译本', 1));
    await t.run(BACK);
  }
  r.openAlone = median(alone);
  // A＋ in the book alone, scrolled (one pane).
  await t.run(OPEN_TEXT, '译本', 1);
  await sleep(1000);
  const scrollSizes = [];
  for (let i = 0; i < ROUNDS; i++) {
    scrollSizes.push(await t.run(CLICK_BUTTON, 'A＋'));
    await sleep(300);
    await t.run(CLICK_BUTTON, 'A−');
    await sleep(300);
  }
  r.biggerScroll = median(scrollSizes);
  await t.run(BACK);
  await t.run(SET_CHOICES, { 'folimora.textMode': 'two' });
  await t.reload();
  await t.run(OPEN_TEXT, '原著', 2);
  await sleep(1000);
  const sizes = [];
  for (let i = 0; i < ROUNDS; i++) {
    sizes.push(await t.run(CLICK_BUTTON, 'A＋'));
    await sleep(300);
    await t.run(CLICK_BUTTON, 'A−');
    await sleep(300);
  }
  r.bigger = median(sizes);
  const turns = [];
  for (let i = 0; i < 42; i++) {
    turns.push(await t.run(TURN, i % 6 < 3 ? 'PageDown' : 'PageUp'));
    await sleep(50);
  }
  r.turn = median(turns.map((x) => x.ms));
  r.missed = `${turns.filter((x) => !x.nextFrame).length} of ${turns.length}`;
  await t.run(BACK);

  // The comic paged through, then closed.
  await sleep(1000);
  const before = await settled(t);
  await t.run(OPEN_COMIC_AND_PAGE, '长漫画', COMIC_PAGES);
  r.comicPss = t.pss() / 1048576;
  await t.run(BACK);
  r.comicClosed = await settled(t);
  r.comicBack = `${(((r.comicClosed - before) / before) * 100).toFixed(0)} %`;
  r.comicShelf = `${(((r.comicClosed - r.shelfPss) / r.shelfPss) * 100).toFixed(0)} %`;
  return r;
});

printTable(
  [
    [`page start -> shelf painted (${BOOKS.toLocaleString('en')} books)`, 'start', 'ms'],
    ['  library mounted -> shelf painted', 'startMount', 'ms'],
    ['"← 书架" (two panes of 1,000,000 characters) -> shelf painted', 'back', 'ms'],
    ['  library mounted -> shelf painted', 'backMount', 'ms'],
    ['shelf click -> text at its place (1,000,000 characters)', 'openAlone', 'ms'],
    ['  the same with a linked companion', 'openCompanion', 'ms'],
    ['A＋ (scrolled, the book alone) -> second frame', 'biggerScroll', 'ms'],
    ['A＋ (two columns, two panes) -> second frame', 'bigger', 'ms'],
    ['page turn, two columns -> second frame', 'turn', 'ms'],
    ['  turns missing the next frame', 'missed', ''],
    ['web process: the shelf', 'shelfPss', 'MB'],
    ['  a book with its companion open', 'openPss', 'MB'],
    ['  after closing it, three rounds', 'closed', 'MB'],
    ['  growth over the rounds', 'closedGrowth', ''],
    ['  a comic paged through', 'comicPss', 'MB'],
    ['  after closing it', 'comicClosed', 'MB'],
    ['  after closing, against before opening', 'comicBack', ''],
    ['  after closing, against the shelf at start', 'comicShelf', ''],
  ],
  results,
);
