// Everything a reader does must still be there after closing the book and after restarting the
// app, in the real web view and on one data folder across launches: places, links, pins and
// covers. (A cover read back in a later launch is backed by the database's own file, which a
// rewrite of its record used to take away.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp } from './lib/app.mjs';
import { IMPORT_FILES, OPEN_FROM_SHELF, pressKey, WAIT_FOR_LIBRARY, WAIT_FOR_TEXT_PANES } from './lib/library.mjs';
import { cbz } from '../browser/library-fixtures.mjs';
import { plainChapters, png, textEpub } from '../browser/text-fixtures.mjs';

const PAGE_DOWN = '\uE00F';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `read` until `ok` holds for its value (or 10 s pass); resolves with the last value. */
async function until(read, ok, what) {
  let value;
  for (let i = 0; i < 100; i++) {
    value = await read();
    if (ok(value)) return value;
    await sleep(100);
  }
  assert.fail(`${what}: ${JSON.stringify(value)}`);
}

// Every book record as stored, by title, read straight from the database.
const STORED_BOOKS = `
  const done = arguments[arguments.length - 1];
  const open = indexedDB.open('folimora');
  open.onerror = () => done({ error: String(open.error) });
  open.onsuccess = () => {
    const db = open.result;
    const q = db.transaction('books').objectStore('books').getAll();
    q.onsuccess = () => {
      db.close();
      // A cover still inside a record is named by its type only (a Blob does not cross over).
      done({ version: db.version, books: Object.fromEntries(q.result.map((b) => [b.title, { ...b, cover: 'cover' in b ? typeof b.cover : 'none' }])) });
    };
  };`;

// Once every cover image of the shelf has its picture, the decoded width of each (0: broken).
const SHELF_COVERS = `
  const [count, done] = arguments;
  const started = Date.now();
  (async function poll() {
    const images = [...document.querySelectorAll('.library:not([aria-busy="true"]) .shelf img.cover-image')];
    if ((images.length < count || images.some((i) => !i.src)) && Date.now() - started < 10000) return setTimeout(poll, 100);
    done(await Promise.all(images.map((i) => i.decode().then(() => i.naturalWidth, () => 0))));
  })();`;

// Failures of stored writes the page logs from here on ("[reader] …", "[save] …", "[library] …").
const WATCH_ERRORS = `
  window.__errors = [];
  const original = console.error;
  console.error = (...args) => {
    const line = args.map(String).join(' ');
    if (/^\\[(reader|save|library)\\]/.test(line)) window.__errors.push(line);
    original.apply(console, args);
  };`;

const PAGER_LABEL = `return document.querySelector('.manga-reader > .pager .pager-label')?.textContent ?? null;`;
const SAVE_NOTICE = `return document.querySelector('.save-failure')?.textContent ?? null;`;
const MAIN_PERCENT = `return document.querySelector('.text-reader .text-pane .pager-percent')?.textContent ?? null;`;
const BACK = `[...document.querySelectorAll('.toolbar button')].find((b) => b.textContent.includes('书架')).click();`;

const stored = async (app) => (await app.executeAsync(STORED_BOOKS)).books;

async function openComic(app, title, label) {
  assert.equal(await app.executeAsync(OPEN_FROM_SHELF, title), true, `${title} is on the shelf`);
  await until(() => app.execute(PAGER_LABEL), (l) => l === label, 'the comic opens at its page');
}

/** Turns one page and waits until the reader shows it and the place is stored. */
async function turnAndWait(app, title, page, total) {
  await pressKey(app, PAGE_DOWN);
  await until(() => app.execute(PAGER_LABEL), (l) => l === `${page + 1} / ${total}`, 'the page turns');
  await until(async () => (await stored(app))[title]?.lastPage, (p) => p === page, `save of page ${page}`);
}

async function backToShelf(app) {
  await app.execute(BACK);
  assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the shelf is back');
}

const COMIC = '窗边的漫画';
const MAIN = '原著';
const OTHER = '译本';

async function textBook(title, rgb) {
  const chapters = plainChapters(120);
  chapters[0] = `<p><img src="cover.png" alt=""/></p>${chapters[0]}`;
  return textEpub({ title, chapters, images: [['cover.png', png(120, 180, rgb)]] });
}

test('places, links, pins and covers hold across closing the book and two restarts', async () => {
  const dataDir = await mkdtemp(join(tmpdir(), 'kq-stored-writes-'));
  try {
    // Launch 1: a comic and two editions of a text book, each with a cover, the editions a set.
    let app = await launchApp({ dataDir });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      const files = [
        { name: `${COMIC}.cbz`, base64: (await cbz(24, [40, 90, 200])).toString('base64') },
        { name: 'main.epub', base64: (await textBook(MAIN, [200, 60, 40])).toString('base64') },
        { name: 'other.epub', base64: (await textBook(OTHER, [40, 160, 60])).toString('base64') },
      ];
      await app.executeAsync(IMPORT_FILES, files);
      const books = await until(() => stored(app), (b) => b[COMIC] && b[MAIN] && b[OTHER], 'the three books are stored');
      await app.executeAsync(
        `const [set, done] = arguments;
         const open = indexedDB.open('folimora');
         open.onsuccess = () => {
           const tx = open.result.transaction('sets', 'readwrite');
           tx.objectStore('sets').put(set);
           tx.oncomplete = () => { open.result.close(); done(true); };
         };`,
        { id: 'a1f0c2d4-5e6f-4a1b-8c9d-0e1f2a3b4c5d', name: '两个版本', books: [books[MAIN].id, books[OTHER].id], createdAt: Date.now() },
      );
      await app.execute(`localStorage.setItem('folimora.textMode', 'one'); localStorage.setItem('folimora.turnEffect', 'none');`);
    await app.session.navigate('kq://app/index.html');
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      assert.deepEqual(await app.executeAsync(SHELF_COVERS, 3).then((w) => w.map((x) => x > 0)), [true, true, true]);
    } finally {
      await app.close();
    }

    // Launch 2: the covers are now backed by the database's files. Twenty saves of the comic,
    // then the set: link, turn, pin.
    let place;
    app = await launchApp({ dataDir });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      await app.execute(WATCH_ERRORS);
      await openComic(app, COMIC, '1 / 24');
      for (let page = 1; page <= 20; page++) await turnAndWait(app, COMIC, page, 24);
      assert.equal(await app.execute(SAVE_NOTICE), null);
      await backToShelf(app);

      assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '两个版本'), true);
      assert.equal(await app.executeAsync(WAIT_FOR_TEXT_PANES, 2), true, 'both editions open');
      await app.execute(`document.querySelectorAll('.text-reader .text-pane')[1].querySelector('.pane-button').click();`);
      for (let i = 0; i < 3; i++) await pressKey(app, PAGE_DOWN);
      await app.execute(`[...document.querySelectorAll('.toolbar button')].find((b) => b.textContent === '钉对应点').click();`);
      await app.execute(`
        const panes = document.querySelectorAll('.text-reader .text-pane .text-content');
        panes[0].children[40].click();
        panes[1].children[42].click();`);
      const ids = await stored(app).then((b) => [b[MAIN].id, b[OTHER].id]);
      await until(async () => (await stored(app))[MAIN].text?.pairs?.[ids[1]]?.pins?.length, (n) => n === 1, 'the pin is stored');
      await sleep(600); // past the save interval: the place after the turns is written
      const percent = await app.execute(MAIN_PERCENT);
      await backToShelf(app);
      place = (await stored(app))[MAIN].text;
      assert.ok(place.block > 0, `the turns moved the place: ${JSON.stringify(place)}`);
      assert.equal(place.pairs[ids[1]].linked, true);
      place = { ...place, percent, other: ids[1] };

      assert.deepEqual(await app.executeAsync(SHELF_COVERS, 3).then((w) => w.map((x) => x > 0)), [true, true, true], 'covers show after reading');
      assert.deepEqual(await app.execute('return window.__errors'), []);
    } finally {
      await app.close();
    }

    // Launch 3: everything is where it was left, and a save that fails says so until one succeeds.
    app = await launchApp({ dataDir });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      assert.deepEqual(await app.executeAsync(SHELF_COVERS, 3).then((w) => w.map((x) => x > 0)), [true, true, true]);
      await openComic(app, COMIC, '21 / 24');

      await app.execute(`
        window.__put = IDBObjectStore.prototype.put;
        IDBObjectStore.prototype.put = function () { throw new DOMException('写不进去', 'UnknownError'); };`);
      await pressKey(app, PAGE_DOWN);
      const notice = await until(() => app.execute(SAVE_NOTICE), (t) => t !== null, 'the failure is shown');
      assert.equal(notice, '阅读位置没能保存：书库写入出错（UnknownError：写不进去）');
      await app.execute('IDBObjectStore.prototype.put = window.__put;');
      await turnAndWait(app, COMIC, 22, 24);
      await until(() => app.execute(SAVE_NOTICE), (t) => t === null, 'the notice goes with the next save');
      await backToShelf(app);

      assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '两个版本'), true);
      assert.equal(await app.executeAsync(WAIT_FOR_TEXT_PANES, 2), true);
      await until(() => app.execute(MAIN_PERCENT), (p) => p === place.percent, 'the text book opens at its place');
      await sleep(600);
      const text = (await stored(app))[MAIN].text;
      assert.deepEqual([text.block, text.frac], [place.block, place.frac], 'the place opened is the place stored');
      assert.deepEqual(text.pairs[place.other].pins, place.pairs[place.other].pins);
      assert.equal(text.pairs[place.other].linked, true);
      assert.ok(await app.execute(`return document.querySelectorAll('.text-reader .text-pane')[1].querySelector('.pane-button.active') !== null`), 'shown as linked');
      await backToShelf(app);
      assert.deepEqual(await app.executeAsync(SHELF_COVERS, 3).then((w) => w.map((x) => x > 0)), [true, true, true]);
    } finally {
      await app.close();
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});

// A page of the app's origin that is not the app: the library database is left alone there.
const BARE_PAGE = 'kq://app/__stored-writes-test__';

// Writes a library the way version-3 builds did: each cover a JPEG Blob inside its book record.
const WRITE_VERSION_3 = `
  const [books, done] = arguments;
  const jpeg = (rgb) => new Promise((resolve) => {
    const canvas = document.createElement('canvas');
    canvas.width = 60; canvas.height = 90;
    const g = canvas.getContext('2d'); g.fillStyle = 'rgb(' + rgb + ')'; g.fillRect(0, 0, 60, 90);
    canvas.toBlob(resolve, 'image/jpeg');
  });
  (async () => {
    const covers = await Promise.all(books.map((b) => jpeg(b.rgb)));
    const open = indexedDB.open('folimora', 3);
    open.onupgradeneeded = () => {
      const db = open.result;
      db.createObjectStore('books', { keyPath: 'id' });
      for (const name of ['files', 'translations', 'glossaries', 'chats']) db.createObjectStore(name);
      db.createObjectStore('sets', { keyPath: 'id' });
    };
    open.onerror = () => done('open: ' + open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction(['books', 'files'], 'readwrite');
      books.forEach((b, i) => {
        const bytes = Uint8Array.from(atob(b.base64), (c) => c.charCodeAt(0));
        const { base64, rgb, ...record } = b;
        tx.objectStore('books').put({ ...record, author: '', rtl: false, addedAt: i + 1, cover: covers[i] });
        tx.objectStore('files').put(new File([bytes], b.fileName), b.id);
      });
      tx.oncomplete = () => { db.close(); done('stored'); };
      tx.onerror = () => done('write: ' + tx.error);
    };
  })();`;

// What a version-3 reader did on opening a book in a later launch: put the record it read back.
const PUT_BACK = `
  const [id, lastPage, done] = arguments;
  const open = indexedDB.open('folimora', 3);
  open.onsuccess = () => {
    const db = open.result;
    const q = db.transaction('books').objectStore('books').get(id);
    q.onsuccess = () => {
      const tx = db.transaction('books', 'readwrite');
      tx.objectStore('books').put({ ...q.result, lastPage });
      tx.oncomplete = () => { db.close(); done('put back'); };
      tx.onerror = () => done('write: ' + tx.error);
    };
  };`;

test('a library written by version-3 builds opens with every book, place and cover, and its books save again', async () => {
  const dataDir = await mkdtemp(join(tmpdir(), 'kq-stored-v3-'));
  const text = { block: 30, frac: 0.25, parser: 2, progress: 0.2, open: [], pairs: {} };
  const books = [
    { id: 'b3c1a2d4-0000-4000-8000-000000000001', title: '旧版漫画', fileName: 'old.cbz', pageCount: 5, lastPage: 2, rgb: '200,60,40', base64: (await cbz(5)).toString('base64') },
    { id: 'b3c1a2d4-0000-4000-8000-000000000002', title: '存过一次', fileName: 'saved.cbz', pageCount: 5, lastPage: 0, rgb: '40,160,60', base64: (await cbz(5)).toString('base64') },
    { id: 'b3c1a2d4-0000-4000-8000-000000000003', title: '旧版小说', fileName: 'old.epub', pageCount: 0, lastPage: 0, text, rgb: '40,60,200', base64: (await textBook('旧版小说', [9, 9, 9])).toString('base64') },
  ];
  try {
    // The library of a version-3 build, then a launch of that build that saved one book (the
    // second save of a launch is the one that failed there).
    let app = await launchApp({ dataDir, navigate: false });
    try {
      await app.session.navigate(BARE_PAGE);
      assert.equal(await app.executeAsync(WRITE_VERSION_3, books), 'stored');
    } finally {
      await app.close();
    }
    app = await launchApp({ dataDir, navigate: false });
    try {
      await app.session.navigate(BARE_PAGE);
      assert.equal(await app.executeAsync(PUT_BACK, books[1].id, 1), 'put back');
    } finally {
      await app.close();
    }

    // This build: every book, place and cover is kept, and the books save any number of times.
    app = await launchApp({ dataDir });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      await app.execute(WATCH_ERRORS);
      const after = await app.executeAsync(STORED_BOOKS);
      assert.equal(after.version, 6);
      assert.deepEqual(Object.fromEntries(Object.values(after.books).map((b) => [b.title, [b.lastPage, b.cover]])), {
        旧版漫画: [2, 'none'],
        存过一次: [1, 'none'],
        旧版小说: [0, 'none'],
      });
      assert.deepEqual(after.books['旧版小说'].text, text);
      assert.deepEqual(await app.executeAsync(SHELF_COVERS, 3).then((w) => w.map((x) => x > 0)), [true, true, true]);

      await openComic(app, '存过一次', '2 / 5');
      await turnAndWait(app, '存过一次', 2, 5);
      await turnAndWait(app, '存过一次', 3, 5);
      await backToShelf(app);
      await openComic(app, '旧版漫画', '3 / 5');
      await turnAndWait(app, '旧版漫画', 3, 5);
      await backToShelf(app);
      assert.deepEqual(await app.executeAsync(SHELF_COVERS, 3).then((w) => w.map((x) => x > 0)), [true, true, true]);
      assert.deepEqual(await app.execute('return window.__errors'), []);
    } finally {
      await app.close();
    }

    app = await launchApp({ dataDir });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      const last = await stored(app);
      assert.deepEqual([last['旧版漫画'].lastPage, last['存过一次'].lastPage, last['旧版小说'].text], [3, 3, text]);
      assert.deepEqual(await app.executeAsync(SHELF_COVERS, 3).then((w) => w.map((x) => x > 0)), [true, true, true]);
    } finally {
      await app.close();
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});

// Writes a library the way version-4 builds did: records without covers, covers in a store of their own.
const WRITE_VERSION_4 = `
  const [books, set, done] = arguments;
  const jpeg = (i) => new Promise((resolve) => {
    const canvas = document.createElement('canvas');
    canvas.width = 60; canvas.height = 90;
    const g = canvas.getContext('2d'); g.fillStyle = 'hsl(' + (i * 37) % 360 + ' 60% 45%)'; g.fillRect(0, 0, 60, 90);
    canvas.toBlob(resolve, 'image/jpeg');
  });
  (async () => {
    const covers = await Promise.all(books.map((b, i) => jpeg(i)));
    const open = indexedDB.open('folimora', 4);
    open.onupgradeneeded = () => {
      const db = open.result;
      for (const name of ['books', 'sets']) db.createObjectStore(name, { keyPath: 'id' });
      for (const name of ['covers', 'files', 'translations', 'glossaries', 'chats']) db.createObjectStore(name);
    };
    open.onerror = () => done('open: ' + open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction(['books', 'covers', 'files', 'sets'], 'readwrite');
      books.forEach((b, i) => {
        tx.objectStore('books').put(b);
        tx.objectStore('covers').put(covers[i], b.id);
        tx.objectStore('files').put(new Blob(['file ' + i]), b.id);
      });
      tx.objectStore('sets').put(set);
      tx.oncomplete = () => { db.close(); done('stored'); };
      tx.onerror = () => done('write: ' + tx.error);
    };
  })();`;

// The shelf's items by their titles, once it has read every book; the decoded widths of its first covers.
const SHELF_TITLES = `return [...document.querySelectorAll('.library:not([aria-busy="true"]) .shelf .book-title')].map((t) => t.textContent);`;
const FIRST_COVERS = `
  const [count, done] = arguments;
  const started = Date.now();
  (async function poll() {
    const images = [...document.querySelectorAll('.shelf img.cover-image')].slice(0, count);
    if ((images.length < count || images.some((i) => !i.src)) && Date.now() - started < 10000) return setTimeout(poll, 100);
    done(await Promise.all(images.map((i) => i.decode().then(() => i.naturalWidth, () => 0))));
  })();`;

test('a library of more books than the first rows, written by version-4 builds, opens with every book, place, set and cover in shelf order', async () => {
  const dataDir = await mkdtemp(join(tmpdir(), 'kq-stored-v4-'));
  const id = (i) => `b4c1a2d4-0000-4000-8000-${String(i).padStart(12, '0')}`;
  // 80 books, added two at a time (equal times), one of them with a place in its text.
  const books = Array.from({ length: 80 }, (_, i) => ({
    id: id(i), title: `第${i}本`, author: '', fileName: `b${i}.cbz`, rtl: false, pageCount: 9, lastPage: i % 9,
    addedAt: 1700000000000 + Math.floor(i / 2) * 1000,
    ...(i === 3 ? { fileName: 'b3.epub', pageCount: 0, lastPage: 0, text: { block: 30, frac: 0.25, parser: 2, progress: 0.2, open: [], pairs: {} } } : {}),
  }));
  const set = { id: 'c4c1a2d4-0000-4000-8000-000000000001', name: '两本', books: [id(10), id(70)], createdAt: 5 };
  // The shelf: the set, then the other books newest first, equal times in id order.
  const loose = books.filter((b) => !set.books.includes(b.id)).sort((a, b) => b.addedAt - a.addedAt || (a.id < b.id ? -1 : 1));
  try {
    let app = await launchApp({ dataDir, navigate: false });
    try {
      await app.session.navigate(BARE_PAGE);
      assert.equal(await app.executeAsync(WRITE_VERSION_4, books, set), 'stored');
    } finally {
      await app.close();
    }
    for (let launch = 0; launch < 2; launch++) {
      app = await launchApp({ dataDir });
      try {
        assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
        const after = await app.executeAsync(STORED_BOOKS);
        assert.equal(after.version, 6);
        assert.deepEqual(Object.values(after.books).sort((a, b) => (a.id < b.id ? -1 : 1)), books.map((b) => ({ ...b, cover: 'none' })));
        const titles = await until(() => app.execute(SHELF_TITLES), (t) => t.length === loose.length + 1, 'every book is on the shelf');
        assert.deepEqual(titles, ['两本', ...loose.map((b) => b.title)]);
        assert.ok((await app.executeAsync(FIRST_COVERS, 12)).every((w) => w > 0), 'the first covers show');
      } finally {
        await app.close();
      }
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});

// Writes a library the way version-5 builds did: covers and files as Blobs, books by a time index.
const WRITE_VERSION_5 = `
  const [books, done] = arguments;
  const jpeg = (rgb) => new Promise((resolve) => {
    const canvas = document.createElement('canvas');
    canvas.width = 60; canvas.height = 90;
    const g = canvas.getContext('2d'); g.fillStyle = 'rgb(' + rgb + ')'; g.fillRect(0, 0, 60, 90);
    canvas.toBlob(resolve, 'image/jpeg');
  });
  (async () => {
    const covers = await Promise.all(books.map((b) => jpeg(b.rgb)));
    const open = indexedDB.open('folimora', 5);
    open.onupgradeneeded = () => {
      const db = open.result;
      for (const name of ['books', 'sets']) db.createObjectStore(name, { keyPath: 'id' });
      for (const name of ['covers', 'files', 'translations', 'glossaries', 'chats']) db.createObjectStore(name);
      open.transaction.objectStore('books').createIndex('addedAt', 'addedAt');
    };
    open.onerror = () => done('open: ' + open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction(['books', 'covers', 'files'], 'readwrite');
      books.forEach((b, i) => {
        const bytes = Uint8Array.from(atob(b.base64), (c) => c.charCodeAt(0));
        const { base64, rgb, ...record } = b;
        tx.objectStore('books').put({ ...record, author: '', rtl: false, addedAt: i + 1 });
        tx.objectStore('covers').put(covers[i], b.id);
        tx.objectStore('files').put(new File([bytes], b.fileName), b.id);
      });
      tx.oncomplete = () => { db.close(); done('stored'); };
      tx.onerror = () => done('write: ' + tx.error);
    };
  })();`;

// How the files and covers are stored: the count of those still Blobs, and of all.
const STORED_FORMS = `
  const done = arguments[arguments.length - 1];
  const open = indexedDB.open('folimora');
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction(['files', 'covers']);
    const files = tx.objectStore('files').getAll();
    const covers = tx.objectStore('covers').getAll();
    tx.oncomplete = () => {
      db.close();
      const all = [...files.result, ...covers.result];
      done({ blobs: all.filter((v) => v instanceof Blob).length, all: all.length });
    };
  };`;

test('a library written by version-5 builds keeps every book, place, cover and file, stored as bytes from then on', async () => {
  const dataDir = await mkdtemp(join(tmpdir(), 'kq-stored-v5-'));
  const text = { block: 30, frac: 0.25, parser: 2, progress: 0.2, open: [], pairs: {} };
  const books = [
    { id: 'b5c1a2d4-0000-4000-8000-000000000001', title: '五版漫画', fileName: 'five.cbz', pageCount: 5, lastPage: 3, rgb: '200,60,40', base64: (await cbz(5)).toString('base64') },
    { id: 'b5c1a2d4-0000-4000-8000-000000000002', title: '五版小说', fileName: 'five.epub', pageCount: 1, lastPage: 0, text, rgb: '40,60,200', base64: (await textBook('五版小说', [9, 9, 9])).toString('base64') },
  ];
  try {
    let app = await launchApp({ dataDir, navigate: false });
    try {
      await app.session.navigate(BARE_PAGE);
      assert.equal(await app.executeAsync(WRITE_VERSION_5, books), 'stored');
    } finally {
      await app.close();
    }

    // This build: the shelf shows every book with its cover while the Blobs become bytes.
    app = await launchApp({ dataDir });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      await app.execute(WATCH_ERRORS);
      assert.deepEqual(await app.executeAsync(SHELF_COVERS, 2).then((w) => w.map((x) => x > 0)), [true, true]);
      await until(() => app.executeAsync(STORED_FORMS), (f) => f.blobs === 0, 'the files and covers are stored as bytes');
      assert.equal((await app.executeAsync(STORED_FORMS)).all, 4);
      assert.deepEqual(await app.execute('return window.__errors'), []);
    } finally {
      await app.close();
    }

    // A restart: every book opens at its place from the bytes, its cover shows, and it saves.
    app = await launchApp({ dataDir });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      await app.execute(WATCH_ERRORS);
      const after = await app.executeAsync(STORED_BOOKS);
      assert.equal(after.version, 6);
      assert.deepEqual(after.books['五版小说'].text, text);
      assert.deepEqual(await app.executeAsync(SHELF_COVERS, 2).then((w) => w.map((x) => x > 0)), [true, true]);
      await openComic(app, '五版漫画', '4 / 5');
      await turnAndWait(app, '五版漫画', 4, 5);
      await backToShelf(app);
      assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '五版小说'), true);
      assert.equal(await app.executeAsync(WAIT_FOR_TEXT_PANES, 1), true, 'the text book opens from its stored bytes');
      await until(() => app.execute(MAIN_PERCENT), (p) => p !== null && p !== '0%', 'the text book opens at its place');
      await backToShelf(app);
      assert.deepEqual(await app.execute('return window.__errors'), []);
    } finally {
      await app.close();
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});
