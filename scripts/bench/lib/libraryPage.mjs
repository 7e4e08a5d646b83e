// The in-page steps the library and reader benchmarks share, run through a target of inBoth
// (./targets.mjs): filling the library database, opening a book from the shelf, "← 书架", toolbar
// clicks, page turns and the reading choices.
import { longChapters, textEpub } from '../../../e2e/browser/text-fixtures.mjs';

export const MAIN = 'b0000000-0000-4000-8000-000000000001';
export const OTHER = 'b0000000-0000-4000-8000-000000000002';
export const COMIC = 'b0000000-0000-4000-8000-000000000003';

/** The 1,000,000-character EPUB (20,000 blocks), base64, as the page is handed it. */
export const millionCharacterBook = async () =>
  (await textEpub({ title: '百万字', chapters: longChapters() })).toString('base64');

// The library as the database module keeps it (records, covers, files): `books` small books with
// JPEG covers, then, if given, the two long text books '原著' and '译本' (the first with the second
// linked and open, both at a stored place) and the comic '长漫画'.
const FILL = `
  const [o, ids] = arguments;
  const [width, height] = o.cover;
  const canvas = document.createElement('canvas');
  canvas.width = width; canvas.height = height;
  const g = canvas.getContext('2d');
  const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  return (async () => {
    const covers = [];
    for (let i = 0; i < o.books; i++) {
      g.fillStyle = 'hsl(' + (i * 37) % 360 + ' 55% 45%)';
      g.fillRect(0, 0, width, height);
      if (o.mixed) { g.fillStyle = '#fff'; g.font = '48px sans-serif'; g.fillText(String(i), 30, 120); }
      covers.push(await new Promise((r) => canvas.toBlob(r, 'image/jpeg', 0.8)));
    }
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('folimora');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    // Files and covers as bytes, a file in parts of 8 MiB after the first under "<id>|000001", ….
    const PART = 8 * 1024 * 1024;
    const coverBytes = await Promise.all(covers.map((c) => c.arrayBuffer()));
    const stored = async (file) => {
      const all = await file.arrayBuffer();
      const parts = [];
      for (let at = 0; at < all.byteLength || parts.length === 0; at += PART) parts.push(all.slice(at, at + PART));
      return { first: { name: file.name ?? '', type: file.type, size: all.byteLength, parts: parts.length, bytes: parts[0] }, rest: parts.slice(1) };
    };
    const pending = [];
    const put = (record, file, cover) => pending.push(stored(file).then((f) => ({ record, f, cover })));
    const write = (entries) => {
      const tx = db.transaction(['books', 'covers', 'files'], 'readwrite');
      for (const { record, f, cover } of entries) {
        tx.objectStore('books').put(record);
        tx.objectStore('files').put(f.first, record.id);
        f.rest.forEach((bytes, i) => tx.objectStore('files').put(bytes, record.id + '|' + String(i + 1).padStart(6, '0')));
        if (cover) tx.objectStore('covers').put(cover, record.id);
      }
      return tx;
    };
    for (let i = 0; i < o.books; i++) {
      const epub = !o.mixed || i % 2 === 0;
      put({ id: crypto.randomUUID(), title: '第 ' + i + ' 本书', author: '佚名', fileName: 'book-' + i + (epub ? '.epub' : '.cbz'),
            rtl: false, pageCount: o.mixed ? 200 : 0, lastPage: o.mixed ? i % 200 : 0, addedAt: 1700000000000 + i * 1000,
            ...(epub ? { text: { block: 0, frac: 0, progress: (i % 100) / 100 } } : {}) }, new Blob(['file ' + i]), coverBytes[i]);
    }
    const later = 1800000000000;
    if (o.pair) {
      const file = (name) => new File([bytes(o.pair)], name, { type: 'application/epub+zip' });
      const pairs = { [ids.other]: { anchors: [], auto: false, linked: true } };
      put({ id: ids.main, title: '原著', author: '', fileName: 'main.epub', rtl: false, pageCount: 0, lastPage: 0, addedAt: later + 3,
            text: { block: 12000, frac: 0.3, parser: 2, progress: 0.6, open: [ids.other], pairs } }, file('main.epub'));
      put({ id: ids.other, title: '译本', author: '', fileName: 'other.epub', rtl: false, pageCount: 0, lastPage: 0, addedAt: later + 2,
            text: { block: 12000, frac: 0.3, parser: 2, progress: 0.6 } }, file('other.epub'));
    }
    if (o.comic) {
      put({ id: ids.comic, title: '长漫画', author: '', fileName: 'long.cbz', rtl: false, pageCount: o.comic.pages, lastPage: 0,
            addedAt: later + 1 }, new File([bytes(o.comic.b64)], 'long.cbz', { type: 'application/zip' }));
    }
    const tx = write(await Promise.all(pending));
    await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
    db.close();
    return 'filled';
  })();`;

/**
 * Fills the library of target `t`. `books` shelf books with `cover` [width, height] covers; `mixed`:
 * every other one a comic, with a page count and place, and its number drawn on the cover (the
 * reading benchmark's shelf); `pair`: the text of the two linked books (millionCharacterBook());
 * `comic`: { b64, pages } of the comic.
 */
export async function fillLibrary(t, { books = 0, cover = [320, 456], mixed = false, pair = null, comic = null } = {}) {
  const ids = { main: MAIN, other: OTHER, comic: COMIC };
  if ((await t.run(FILL, { books, cover, mixed, pair, comic }, ids)) !== 'filled') throw new Error('the library was not filled');
}

const SET_CHOICES = `
  const [choices] = arguments;
  for (const [k, v] of Object.entries(choices)) localStorage.setItem(k, v);
  return Promise.resolve(true);`;

/** Reading choices in localStorage ({ 'folimora.textMode': 'two', … }); they count from the next reload. */
export const setChoices = (t, choices) => t.run(SET_CHOICES, choices);

// A shelf click on a book until the text reader shows `panes` panes, the place shown (the
// percentage set from it) in every pane or in one, and the frame after is painted. -1 after 60 s.
const OPEN_TEXT = `
  const [title, panes, every] = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  return (async () => {
    let book;
    while (!(book = [...document.querySelectorAll('.shelf .book')].find((el) => el.textContent.includes(title)))) await frame();
    const t0 = performance.now();
    book.click();
    for (;;) {
      const shown = document.querySelectorAll('.text-reader .text-content').length === panes;
      const placedPanes = [...document.querySelectorAll('.text-pane .pager-percent')].filter((el) => el.textContent !== '0%').length;
      if (shown && (every ? placedPanes === panes : placedPanes > 0)) break;
      if (performance.now() - t0 > 60000) return -1;
      await frame();
    }
    await frame();
    return performance.now() - t0;
  })();`;

/** ms from the shelf click on `title` to its `panes` text panes placed (`every` pane, or only one). */
export const openText = (t, title, panes, { every = true } = {}) => t.run(OPEN_TEXT, title, panes, every);

// The page's own marks: the library screen's mount, and the frame that first shows books on its
// shelf painted. Read after the fact, so no round trip to the page falls inside a figure.
const SHELF_MARKS = `
  const mark = (name) => performance.getEntriesByName(name).at(-1)?.startTime;
  const marked = (name) => new Promise((resolve, reject) => (function check(since) {
    const at = mark(name);
    if (at !== undefined) resolve(at);
    else if (performance.now() - since > 60000) reject(new Error('no ' + name + ' mark within 60 s: the shelf showed no books'));
    else setTimeout(() => check(since), 20);
  })(performance.now()));
  const shelfPainted = () => marked('shelf-painted');`;

const FIRST_SHELF_PAINT = `${SHELF_MARKS}
  return Promise.all([shelfPainted(), marked('shelf-whole')])
    .then(([at, whole]) => ({ start: at, mount: at - mark('library-mount'), whole: whole - mark('library-mount') }));`;

/**
 * The shelf's first paint after a (re)load: { start, mount } in ms, from the navigation's start
 * and from the mount; { whole }: from the mount to the painted frame holding every book.
 */
export const firstShelfPaint = (t) => t.run(FIRST_SHELF_PAINT);

// A step taken at the start of a frame, in both engines alike: after idle, Chromium runs a
// requested animation frame at once (a frame it had missed) and WebKit at its next display
// refresh, so a step taken at an arbitrary moment would carry up to a frame of scheduling that
// differs between them. The second animation frame starts at a display refresh in both: `act`
// runs in its callback. Figures, each in ms from the moment `act` is called:
// - script: to the end of `act` and the microtasks it queued (the click handler and what the
//   page does at once: a later callback of the same frame starts then);
// - shown: to the end of the rendering update of that frame, which shows what `act` changed (a
//   message posted from the frame is the first task after it);
// - second: to the second animation frame after it;
// - settled: to the page's own mark `settledMark` (for work the page spreads over later frames),
//   cleared before `act`;
// - longest (with `watch`): the longest task on the page's thread from `act` until the page has
//   been quiet for 600 ms (a loop of posted messages: a gap between two of them is a task that ran).
const AT_FRAME_START = `
  const atFrameStart = (act, settledMark, watch) => new Promise((resolve, reject) => {
    if (settledMark) performance.clearMarks(settledMark);
    const r = {};
    let t0 = null;
    let done = null;
    if (watch) {
      const loop = new MessageChannel();
      let last = performance.now();
      let quietSince = last;
      r.longest = 0;
      loop.port1.onmessage = () => {
        const now = performance.now();
        const gap = now - last;
        last = now;
        if (t0 !== null && gap > r.longest) r.longest = gap;
        if (gap > 50) quietSince = now;
        if (done !== null && (now - quietSince > 600 || now - t0 > 10000)) {
          loop.port1.close();
          resolve(done);
          return;
        }
        loop.port2.postMessage(0);
      };
      loop.port2.postMessage(0);
    }
    const end = (x) => { if (watch) done = x; else resolve(x); };
    const finish = () => {
      if (r.shown === undefined || r.second === undefined) return;
      if (!settledMark) return end(r);
      const since = performance.now();
      (function check() {
        const at = performance.getEntriesByName(settledMark).at(-1)?.startTime;
        if (at !== undefined) end(Object.assign(r, { settled: at - t0 }));
        else if (performance.now() - since > 60000) reject(new Error('no ' + settledMark + ' mark within 60 s'));
        else setTimeout(check, 20);
      })();
    };
    requestAnimationFrame(() => {
      requestAnimationFrame(() => {
        t0 = performance.now();
        try { act(); } catch (e) { reject(e); return; }
        requestAnimationFrame(() => requestAnimationFrame(() => { r.second = performance.now() - t0; finish(); }));
      });
      requestAnimationFrame(() => {
        r.script = performance.now() - t0;
        const channel = new MessageChannel();
        channel.port1.onmessage = () => { r.shown = performance.now() - t0; channel.port1.close(); finish(); };
        channel.port2.postMessage(0);
      });
    });
  });`;

/** The page's mark once a re-layout of the text reader is complete (TextPane's RELAYOUT_DONE_MARK). */
export const TEXT_LAID_OUT = 'text-laid-out';

const BACK = `${SHELF_MARKS}${AT_FRAME_START}
  performance.clearMarks('library-mount');
  performance.clearMarks('shelf-painted');
  performance.clearMarks('shelf-whole');
  // Let go of the button once clicked: held, it would keep the closed reader's elements (and,
  // through them, the whole reader) alive for the engine's collections while the page is watched.
  let button = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('书架'));
  const [watch] = arguments;
  let t0 = 0;
  return atFrameStart(() => { t0 = performance.now(); button.click(); button = null; }, 'shelf-whole', watch).then((r) =>
    shelfPainted().then((at) => ({ ...r, back: at - t0, mount: at - mark('library-mount'), whole: r.settled })));`;

/**
 * "← 书架" at a frame's start, until the shelf is painted: { back } from the click and { mount }
 * from the library's mount to the frame that first shows books, { whole } from the click to the
 * frame holding every book, { script, shown, second } as atFrameStart gives them (ms); with
 * `watch` also { longest }.
 */
export const back = (t, { watch = false } = {}) => t.run(BACK, watch);

const CLICK_BUTTON = `${AT_FRAME_START}
  const [label, settledMark, watch] = arguments;
  const button = label === null
    ? document.querySelector('.text-reader .toolbar h1')
    : [...document.querySelectorAll('.text-reader button')].find((b) => b.textContent.trim() === label);
  return atFrameStart(() => button.click(), settledMark, watch);`;

/**
 * A click at a frame's start on a text reader toolbar button (A＋, A−), or with `label` null on the
 * toolbar's title (a click that changes nothing): { script, shown, second } in ms, and { settled }
 * once the re-layout is complete when `settled` is true; with `watch` also { longest }.
 */
export const clickButton = (t, label, { settled = label !== null, watch = false } = {}) =>
  t.run(CLICK_BUTTON, label, settled ? TEXT_LAID_OUT : null, watch);

const CHOOSE_MODE = `${AT_FRAME_START}
  const [mode, settledMark, watch] = arguments;
  const select = document.querySelector('.text-reader select[title="阅读方式"]');
  return atFrameStart(() => {
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, mode);
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, settledMark, watch);`;

/** A reading mode ('scroll', 'one', 'two') chosen at a frame's start: as clickButton, settled included. */
export const chooseMode = (t, mode, { watch = false } = {}) => t.run(CHOOSE_MODE, mode, TEXT_LAID_OUT, watch);

const TURN = `${AT_FRAME_START}
  const [key] = arguments;
  const strip = document.querySelector('.text-reader .page-strip');
  const before = strip.style.transform;
  let moved = false;
  return atFrameStart(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    moved = strip.style.transform !== before;
  }).then((r) => ({ ms: r.second, js: r.script, f1: r.shown, nextFrame: moved && r.shown < 1000 / 60 + 2 }));`;

/**
 * A page turn by `key` (with turn effect none) at a frame's start: { ms } to the second frame
 * after it, { js } to the end of the key handler and its microtasks, { f1 } to the end of the
 * frame showing it, { nextFrame } whether the strip moved in that frame and it ended within one
 * refresh of the key (the turn missed no frame).
 */
export const turn = (t, key) => t.run(TURN, key);
