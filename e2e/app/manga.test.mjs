// The comic reader in the real web view: a comic opened from the shelf turns by real key presses,
// with the page-turn animation where the web view offers View Transitions, and saves its place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/app.mjs';
import { pressKey, WAIT_FOR_LIBRARY } from './lib/library.mjs';
import { cbz } from '../browser/library-fixtures.mjs';

const BOOK_ID = '5d1c7a0e-2f4b-4d8e-9c61-7a3b0f2e9d11';

// Stores one comic (record and archive) straight into the library database.
const STORE_COMIC = `
  const [id, base64, done] = arguments;
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const open = indexedDB.open('folimora');
  open.onerror = () => done('open: ' + open.error);
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction(['books', 'files'], 'readwrite');
    tx.objectStore('books').put({ id, title: '七页漫画', author: '', fileName: 'seven.cbz', rtl: false,
      pageCount: 7, lastPage: 0, addedAt: Date.now() });
    tx.objectStore('files').put(new File([bytes], 'seven.cbz', { type: 'application/zip' }), id);
    tx.oncomplete = () => { db.close(); done('stored'); };
    tx.onerror = () => done('write: ' + tx.error);
  };`;

// Waits until the main pager shows `label`, recording the turn attributes the root took meanwhile.
const WAIT_FOR_LABEL = `
  const [label, done] = arguments;
  const started = Date.now();
  (function poll() {
    const el = document.querySelector('.manga-reader > .pager .pager-label');
    const text = el ? el.textContent : null;
    if ((text === label && !document.documentElement.hasAttribute('data-turn')) || Date.now() - started > 10000)
      return done({ text, turns: window.__turnsSeen || [] });
    setTimeout(poll, 50);
  })();`;

const WATCH_TURNS = `
  window.__turnsSeen = [];
  new MutationObserver(() => {
    const root = document.documentElement;
    if (root.hasAttribute('data-turn')) window.__turnsSeen.push(root.getAttribute('data-turn') + '/' + root.getAttribute('data-turn-dir'));
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['data-turn', 'data-turn-dir'] });`;

const READ_LAST_PAGE = `
  const [id, done] = arguments;
  const open = indexedDB.open('folimora');
  open.onsuccess = () => {
    const q = open.result.transaction('books').objectStore('books').get(id);
    q.onsuccess = () => { open.result.close(); done(q.result.lastPage); };
  };`;

const ARROW_RIGHT = '\uE014';

test('a comic turns by key in spreads, animated where the web view can, and keeps its place', async () => {
  const app = await launchApp();
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown');
    const archive = (await cbz(7)).toString('base64');
    assert.equal(await app.executeAsync(STORE_COMIC, BOOK_ID, archive), 'stored');
    await app.execute(`localStorage.setItem('folimora.double', '1'); localStorage.setItem('folimora.turnEffect', 'slide');`);
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown again');
    await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      (function poll() {
        const book = document.querySelector('.shelf .book');
        if (book) { book.click(); return done(); }
        setTimeout(poll, 100);
      })();`);
    assert.equal((await app.executeAsync(WAIT_FOR_LABEL, '1 / 7')).text, '1 / 7');

    const animates = await app.execute('return typeof document.startViewTransition === "function"');
    await app.execute(WATCH_TURNS);
    await pressKey(app, ARROW_RIGHT);
    const first = await app.executeAsync(WAIT_FOR_LABEL, '2–3 / 7');
    assert.equal(first.text, '2–3 / 7');
    assert.deepEqual(first.turns, animates ? ['slide/next'] : []);
    await app.execute('return document.querySelector(".turn-select") !== null').then((shown) => assert.equal(shown, animates));

    await pressKey(app, ARROW_RIGHT);
    assert.equal((await app.executeAsync(WAIT_FOR_LABEL, '4–5 / 7')).text, '4–5 / 7');
    let stored;
    for (let i = 0; i < 20 && stored !== 3; i++) {
      stored = await app.executeAsync(READ_LAST_PAGE, BOOK_ID);
      if (stored !== 3) await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(stored, 3, 'the place is saved');
  } finally {
    await app.close();
  }
});
