// The text reader in the real web view: a book and a linked companion opened from the shelf turn
// pages together by real key presses, and the place is saved in the book's record.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/app.mjs';
import { pressKey, STORE_TEXT_BOOKS, WAIT_FOR_LIBRARY } from './lib/library.mjs';
import { plainChapters, textEpub } from '../browser/text-fixtures.mjs';

const MAIN = '0b8f6c1e-3d2a-4c5b-9e7f-1a2b3c4d5e6f';
const OTHER = '7c6d5e4f-3a2b-4c1d-8e9f-0a1b2c3d4e5f';

const READ_TEXT = `
  const [id, done] = arguments;
  const open = indexedDB.open('folimora');
  open.onsuccess = () => {
    const q = open.result.transaction('books').objectStore('books').get(id);
    q.onsuccess = () => { open.result.close(); done(q.result.text); };
  };`;

// The pages shown by each pane (from the translation of its strip of pages), once no turn animates.
const WAIT_FOR_PAGES = `
  const [want, done] = arguments;
  const started = Date.now();
  (function poll() {
    const pages = [...document.querySelectorAll('.text-reader .page-strip')].map((el) => el.style.transform);
    const settled = !document.documentElement.hasAttribute('data-turn');
    if ((settled && pages.length === want.count && pages.every((p) => p !== '')) || Date.now() - started > 10000)
      return done(pages);
    setTimeout(poll, 50);
  })();`;

const PAGE_DOWN = '\uE00F';

test('a text book with a linked companion turns both pages by key and saves its place', async () => {
  const app = await launchApp();
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown');
    const base64 = (await textEpub({ title: '长书', chapters: plainChapters(200) })).toString('base64');
    const books = [
      { id: MAIN, title: '原著', addedAt: 2, base64, text: { block: 0, frac: 0, parser: 2, progress: 0, open: [OTHER], pairs: { [OTHER]: { anchors: [], auto: false, linked: true } } } },
      { id: OTHER, title: '译本', addedAt: 1, base64, text: { block: 0, frac: 0, progress: 0 } },
    ];
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, books), 'stored');
    await app.execute(`localStorage.setItem('folimora.textMode', 'one');`);
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown again');
    // The main book with its stored companion opens from the shelf.
    await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      (function poll() {
        const items = [...document.querySelectorAll('.shelf .book')];
        const book = items.find((el) => el.textContent.includes('原著'));
        if (book) { book.click(); return done(); }
        setTimeout(poll, 100);
      })();`);
    await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      (function poll() {
        if (document.querySelectorAll('.text-reader .text-content').length === 2) return done();
        setTimeout(poll, 100);
      })();`);
    await pressKey(app, PAGE_DOWN);
    const pages = await app.executeAsync(WAIT_FOR_PAGES, { count: 2 });
    assert.equal(pages.length, 2);
    assert.match(pages[0], /translateX\(-\d+px\)/, 'the main pane turned');
    assert.equal(pages[1], pages[0], 'the linked companion, the same book, turned with it');
    let text;
    for (let i = 0; i < 30 && !(text?.progress > 0); i++) {
      text = await app.executeAsync(READ_TEXT, MAIN);
      if (!(text?.progress > 0)) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(text.progress > 0, 'the place is saved');
    assert.equal(text.parser, 2);
    assert.deepEqual(text.open, [OTHER]);
    assert.equal(text.pairs[OTHER].linked, true);
  } finally {
    await app.close();
  }
});
