// Memory of the real web process: closing a reader gives back what it held. The margins are wide
// (a shared machine, and the engine returns freed memory in its own time); the benchmark
// (scripts/bench/reading) has the exact figures. One app launch for both readers.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/app.mjs';
import { OPEN_FROM_SHELF, STORE_TEXT_BOOKS, WAIT_FOR_LIBRARY, WAIT_FOR_TEXT_PANES } from './lib/library.mjs';
import { longComic } from '../browser/library-fixtures.mjs';
import { longChapters, textEpub } from '../browser/text-fixtures.mjs';

const MAIN = '4a0f6c1e-3d2a-4c5b-9e7f-1a2b3c4d5e61';
const OTHER = '4a6d5e4f-3a2b-4c1d-8e9f-0a1b2c3d4e52';
const COMIC = '4a7e6f50-3b2c-4d1e-8f90-1b2c3d4e5f63';
const COMIC_PAGES = 200;
// How far above the shelf's level a closed comic may leave the web process (plus 200 MB), and how far
// above the first round a later text round may.
const BOUND_COMIC = 2;
const BOUND_TEXT = 1.25;
const MB = (bytes) => Math.round(bytes / 1048576);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const BACK_TO_SHELF = `
  const done = arguments[0];
  [...document.querySelectorAll('.text-reader button, .manga-reader button')].find((b) => b.textContent.includes('书架')).click();
  done();`;

const STORE_COMIC = `
  const [id, base64, pages, done] = arguments;
  const open = indexedDB.open('folimora');
  open.onerror = () => done('open: ' + open.error);
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction(['books', 'files'], 'readwrite');
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    tx.objectStore('books').put({ id, title: '长漫画', author: '', fileName: 'long.cbz', rtl: false, pageCount: pages,
      lastPage: 0, addedAt: 0 });
    tx.objectStore('files').put(new File([bytes], 'long.cbz', { type: 'application/zip' }), id);
    tx.oncomplete = () => { db.close(); done('stored'); };
    tx.onerror = () => done('write: ' + tx.error);
  };`;

// Pages through the open comic to its last page, each page shown before the next key; true when done.
const PAGE_THROUGH = `
  const [pages, done] = arguments;
  const label = () => document.querySelector('.manga-reader > .pager .pager-label')?.textContent ?? '';
  const shown = () => { const img = document.querySelector('.stage[data-turn-slot="a"] .page img'); return img && img.complete && img.naturalWidth > 0; };
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  (async () => {
    const started = Date.now();
    for (let p = 1; p <= pages; p++) {
      if (p > 1) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
      while (!label().startsWith(p + ' ') || !shown()) {
        if (Date.now() - started > 240000) return false;
        await frame();
      }
    }
    return true;
  })().then(done);`;

/** The web process's size once it has settled: the lowest of a few readings over a few seconds. */
async function settledPss(app) {
  let low = Infinity;
  for (let i = 0; i < 8; i++) {
    await sleep(1000);
    low = Math.min(low, app.webProcessPss());
  }
  return low;
}

describe('the web process after a reader is closed', () => {
  let app;
  let shelf;
  before(async () => {
    app = await launchApp();
    await app.session.setTimeouts({ script: 300_000 });
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown');
    const base64 = (await textEpub({ title: '百万字', chapters: longChapters() })).toString('base64');
    const pairs = { [OTHER]: { anchors: [], auto: false, linked: true } };
    const books = [
      { id: MAIN, title: '原著', addedAt: 2, base64, text: { block: 12000, frac: 0.3, parser: 2, progress: 0, open: [OTHER], pairs } },
      { id: OTHER, title: '译本', addedAt: 1, base64, text: { block: 0, frac: 0, progress: 0 } },
    ];
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, books), 'stored');
    assert.equal(await app.executeAsync(STORE_COMIC, COMIC, (await longComic(COMIC_PAGES)).toString('base64'), COMIC_PAGES), 'stored');
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    shelf = await settledPss(app);
  });
  after(() => app?.close());

  it('a 200-page comic paged through and closed gives back its decoded pages', async (t) => {
    assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '长漫画'), true);
    assert.equal(await app.executeAsync(PAGE_THROUGH, COMIC_PAGES), true, 'every page was shown');
    const open = app.webProcessPss();
    await app.executeAsync(BACK_TO_SHELF);
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    const closed = await settledPss(app);
    const figures = `shelf ${MB(shelf)}, comic open ${MB(open)}, closed ${MB(closed)} MB`;
    t.diagnostic(figures);
    assert.ok(closed <= shelf * BOUND_COMIC + 200 * 1048576, `back near the shelf's level after closing (${figures})`);
  });

  it('a text book with a linked companion, opened and closed three times, leaves the web process no larger each time', async (t) => {
    const closed = [];
    for (let round = 0; round < 3; round++) {
      assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '原著'), true);
      assert.equal(await app.executeAsync(WAIT_FOR_TEXT_PANES, 2), true, 'both panes show their text');
      await sleep(1500);
      await app.executeAsync(BACK_TO_SHELF);
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      closed.push(await settledPss(app));
      // Nothing of the closed reader stays in the document.
      assert.equal(await app.execute('return document.querySelectorAll(".text-reader, .text-content").length'), 0);
    }
    const figures = closed.map(MB).join(' → ');
    t.diagnostic(`after each close: ${figures} MB`);
    for (const each of closed) {
      assert.ok(each <= shelf + 400 * 1048576, `each close back near the shelf's ${MB(shelf)} MB (${figures} MB)`);
    }
    for (const later of closed.slice(1)) {
      assert.ok(later <= closed[0] * BOUND_TEXT, `each round within ${Math.round((BOUND_TEXT - 1) * 100)} % of the first after closing (${figures} MB)`);
    }
  });
});
