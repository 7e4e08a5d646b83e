// The library lives in the web view's own storage: books and their files must come back after
// the app is closed and started again on the same data folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp } from './lib/app.mjs';

// Resolves once the page has opened the library database at its current version.
const WAIT_FOR_LIBRARY = `
  const done = arguments[arguments.length - 1];
  const started = Date.now();
  (async function poll() {
    const found = (await indexedDB.databases()).find((d) => d.name === 'folimora');
    if (found && found.version === 6) return done(true);
    if (Date.now() - started > 15000) return done(false);
    setTimeout(poll, 100);
  })();`;

// Stores one comic the way the import does: its record, its JPEG cover and its file together.
const STORE_BOOK = `
  const done = arguments[arguments.length - 1];
  const canvas = document.createElement('canvas');
  canvas.width = 20; canvas.height = 30;
  const g = canvas.getContext('2d'); g.fillStyle = '#c83c28'; g.fillRect(0, 0, 20, 30);
  canvas.toBlob(async (cover) => {
    // As the library stores them: bytes, the file with its name, type, size and number of parts.
    const coverBytes = await cover.arrayBuffer();
    const bytes = new TextEncoder().encode('PK\\u0003\\u0004 漫画').buffer;
    const open = indexedDB.open('folimora');
    open.onerror = () => done('open: ' + open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction(['books', 'covers', 'files'], 'readwrite');
      tx.objectStore('books').put({
        id: '6b0f6a52-4e7e-4c7a-9a34-2f2f4a0c1d01', title: '重启之后', author: '佚名', fileName: '重启之后.cbz',
        rtl: true, pageCount: 3, lastPage: 2, addedAt: Date.now(), compares: [],
      });
      tx.objectStore('covers').put(coverBytes, '6b0f6a52-4e7e-4c7a-9a34-2f2f4a0c1d01');
      tx.objectStore('files').put({ name: '重启之后.cbz', type: 'application/zip', size: bytes.byteLength, parts: 1, bytes },
        '6b0f6a52-4e7e-4c7a-9a34-2f2f4a0c1d01');
      tx.oncomplete = () => { db.close(); done('stored'); };
      tx.onerror = () => done('write: ' + tx.error);
    };
  }, 'image/jpeg');`;

// The stored book, cover and file read back straight from the database.
const READ_BOOK = `
  const done = arguments[arguments.length - 1];
  const open = indexedDB.open('folimora');
  open.onerror = () => done({ error: String(open.error) });
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction(['books', 'covers', 'files']);
    const book = tx.objectStore('books').get('6b0f6a52-4e7e-4c7a-9a34-2f2f4a0c1d01');
    const cover = tx.objectStore('covers').get('6b0f6a52-4e7e-4c7a-9a34-2f2f4a0c1d01');
    const file = tx.objectStore('files').get('6b0f6a52-4e7e-4c7a-9a34-2f2f4a0c1d01');
    tx.oncomplete = () => {
      db.close();
      const b = book.result, f = file.result, c = cover.result;
      done({
        title: b && b.title, rtl: b && b.rtl, lastPage: b && b.lastPage,
        coverBytes: c instanceof ArrayBuffer && c.byteLength > 0,
        fileName: f && f.name, fileType: f && f.type, fileText: f && new TextDecoder().decode(f.bytes),
      });
    };
  };`;

const SHELF_SHOWS = `
  const done = arguments[arguments.length - 1];
  const started = Date.now();
  (function poll() {
    const titles = [...document.querySelectorAll('.book-title')].map((e) => e.textContent);
    if (titles.includes(arguments[0]) || Date.now() - started > 15000) return done(titles);
    setTimeout(poll, 100);
  })();`;

test('books and their files survive a restart of the app', async () => {
  const dataDir = await mkdtemp(join(tmpdir(), 'kq-library-persist-'));
  try {
    let app = await launchApp({ dataDir });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the page opened its library');
      assert.equal(await app.executeAsync(STORE_BOOK), 'stored');
    } finally {
      await app.close();
    }

    app = await launchApp({ dataDir });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      assert.deepEqual(await app.executeAsync(READ_BOOK), {
        title: '重启之后', rtl: true, lastPage: 2, coverBytes: true,
        fileName: '重启之后.cbz', fileType: 'application/zip', fileText: 'PK\u0003\u0004 漫画',
      });
      const shown = await app.executeAsync(SHELF_SHOWS.replace('arguments[0]', JSON.stringify('重启之后')));
      assert.ok(shown.includes('重启之后'), `the shelf shows the book (shown: ${JSON.stringify(shown)})`);
    } finally {
      await app.close();
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});
