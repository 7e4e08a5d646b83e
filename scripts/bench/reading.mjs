// The library and the readers in the app (WebKitGTK) beside Chromium on the same page build:
// the shelf's first paint over 1,000 books with covers (from the page's start, from "← 书架" and from
// the library screen's mount), opening a 1,000,000-character book at its
// place, a larger text, page turns in two columns, and the web process's memory over three
// open/close rounds of that book with a linked companion and over a 200-page comic paged through.
// Usage: scripts/bench/reading [books] [comic pages]
import { longComic } from '../../e2e/browser/library-fixtures.mjs';
import { inBoth, printTable } from './lib/targets.mjs';
import { median } from './lib/browser.mjs';
import { back, clickButton, fillLibrary, firstShelfPaint, millionCharacterBook, openText, setChoices, turn } from './lib/libraryPage.mjs';

const BOOKS = Number(process.argv[2] ?? 1000);
const COMIC_PAGES = Number(process.argv[3] ?? 200);
const VIEWPORT = { width: 1280, height: 832 };
const ROUNDS = 5;

const text = await millionCharacterBook();
const comic = (await longComic(COMIC_PAGES)).toString('base64');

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
/** A＋ at a frame's start, medians of ROUNDS (each followed by A− back): { shown, settled, second }. */
async function bigger(t) {
  const sizes = [];
  for (let i = 0; i < ROUNDS; i++) {
    sizes.push(await clickButton(t, 'A＋'));
    await sleep(300);
    await clickButton(t, 'A−');
    await sleep(300);
  }
  return Object.fromEntries(['shown', 'settled', 'second'].map((k) => [k, median(sizes.map((x) => x[k]))]));
}
/** A click that changes nothing at a frame's start, medians of ROUNDS: { shown, second }, each engine's floor. */
async function nothing(t) {
  const list = [];
  for (let i = 0; i < ROUNDS; i++) list.push(await clickButton(t, null));
  return { shown: median(list.map((x) => x.shown)), second: median(list.map((x) => x.second)) };
}

console.log(
  `reading bench: ${BOOKS} books with JPEG covers, a 1,000,000-character book and its companion, a ${COMIC_PAGES}-page comic of ` +
    `1000 x 1500 px; viewport ${VIEWPORT.width}x${VIEWPORT.height}; medians of ${ROUNDS} (a shared machine: figures vary)`,
);

const results = await inBoth(VIEWPORT, async (t) => {
  const r = {};
  await fillLibrary(t, { books: BOOKS, mixed: true, pair: text, comic: { b64: comic, pages: COMIC_PAGES } });
  await setChoices(t, { 'folimora.textMode': 'scroll', 'folimora.turnEffect': 'none', 'folimora.double': '0' });

  // The shelf: from the page's start, and from "← 书架" in a reader.
  const starts = [];
  for (let i = 0; i < ROUNDS; i++) {
    await t.reload();
    starts.push(await firstShelfPaint(t));
  }
  r.start = median(starts.map((x) => x.start));
  r.startMount = median(starts.map((x) => x.mount));
  r.startWhole = median(starts.map((x) => x.whole));
  await sleep(2000);
  r.shelfPss = await settled(t);

  // Opening the book with its companion, and back to the shelf, three rounds: memory after each.
  const opens = [];
  const backs = [];
  const closed = [];
  for (let i = 0; i < 3; i++) {
    // Until both panes show their place.
    opens.push(await openText(t, '原著', 2));
    await sleep(1500);
    if (i === 0) r.openPss = t.pss() / 1048576;
    backs.push(await back(t));
    closed.push(await settled(t));
  }
  r.openCompanion = median(opens);
  r.back = median(backs.map((x) => x.back));
  r.backWhole = median(backs.map((x) => x.whole));
  r.backMount = median(backs.map((x) => x.mount));
  r.closed = closed.map((v) => v.toFixed(0)).join(' → ');
  r.closedGrowth = `${(((Math.max(...closed) - closed[0]) / closed[0]) * 100).toFixed(0)} %`;

  // The book alone: open, larger text, page turns in two columns.
  const alone = [];
  for (let i = 0; i < ROUNDS; i++) {
    await setChoices(t, { 'folimora.textMode': 'scroll' });
    await t.reload();
    alone.push(await openText(t, '译本', 1));
    await back(t);
  }
  r.openAlone = median(alone);
  // A＋ in the book alone, scrolled (one pane).
  await openText(t, '译本', 1);
  await sleep(1000);
  for (const [k, v] of Object.entries(await nothing(t))) r[`nothing.${k}`] = v;
  for (const [k, v] of Object.entries(await bigger(t))) r[`biggerScroll.${k}`] = v;
  await back(t);
  await setChoices(t, { 'folimora.textMode': 'two' });
  await t.reload();
  await openText(t, '原著', 2);
  await sleep(1000);
  for (const [k, v] of Object.entries(await bigger(t))) r[`bigger.${k}`] = v;
  const turns = [];
  for (let i = 0; i < 42; i++) {
    turns.push(await turn(t, i % 6 < 3 ? 'PageDown' : 'PageUp'));
    await sleep(50);
  }
  r.turn = median(turns.map((x) => x.ms));
  r.missed = `${turns.filter((x) => !x.nextFrame).length} of ${turns.length}`;
  await back(t);

  // The comic paged through, then closed.
  await sleep(1000);
  const before = await settled(t);
  await t.run(OPEN_COMIC_AND_PAGE, '长漫画', COMIC_PAGES);
  r.comicPss = t.pss() / 1048576;
  await back(t);
  r.comicClosed = await settled(t);
  r.comicBack = `${(((r.comicClosed - before) / before) * 100).toFixed(0)} %`;
  r.comicShelf = `${(((r.comicClosed - r.shelfPss) / r.shelfPss) * 100).toFixed(0)} %`;
  return r;
});

printTable(
  [
    [`page start -> shelf painted (${BOOKS.toLocaleString('en')} books)`, 'start', 'ms'],
    ['  library mounted -> shelf painted', 'startMount', 'ms'],
    ['  library mounted -> every book on the shelf', 'startWhole', 'ms'],
    ['"← 书架" (two panes of 1,000,000 characters), at a frame\'s start -> shelf painted', 'back', 'ms'],
    ['  library mounted -> shelf painted', 'backMount', 'ms'],
    ['  -> every book on the shelf', 'backWhole', 'ms'],
    ['shelf click -> text at its place (1,000,000 characters)', 'openAlone', 'ms'],
    ['  the same with a linked companion', 'openCompanion', 'ms'],
    ['a click that changes nothing, at a frame\'s start -> end of its frame', 'nothing.shown', 'ms'],
    ['  -> second frame', 'nothing.second', 'ms'],
    ['A＋ (scrolled, the book alone), at a frame\'s start -> end of the frame showing it', 'biggerScroll.shown', 'ms'],
    ['  -> the re-layout complete (its later frames too)', 'biggerScroll.settled', 'ms'],
    ['  -> second frame', 'biggerScroll.second', 'ms'],
    ['A＋ (two columns, two panes), at a frame\'s start -> end of the frame showing it', 'bigger.shown', 'ms'],
    ['  -> the re-layout complete (its later frames too)', 'bigger.settled', 'ms'],
    ['  -> second frame', 'bigger.second', 'ms'],
    ['page turn (two columns), at a frame\'s start -> second frame', 'turn', 'ms'],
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
