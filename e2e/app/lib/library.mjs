// Scripts for the library screen, run in the page through WebDriver's executeAsync.

/**
 * Resolves true once the library shows its shelf or its empty state after its first reading of
 * the database (the shelf is there, empty and busy, before that), false after 15 s.
 */
export const WAIT_FOR_LIBRARY = `
  const done = arguments[arguments.length - 1];
  const started = Date.now();
  (function poll() {
    if (document.querySelector('.library:not([aria-busy="true"]) :is(.empty, .shelf)')) return done(true);
    if (Date.now() - started > 15000) return done(false);
    setTimeout(poll, 100);
  })();`;

/** Stores text books ({ id, title, addedAt, base64, text }: record and EPUB) straight into the library database. */
export const STORE_TEXT_BOOKS = `
  const [books, done] = arguments;
  const open = indexedDB.open('folimora');
  open.onerror = () => done('open: ' + open.error);
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction(['books', 'files'], 'readwrite');
    for (const b of books) {
      const bytes = Uint8Array.from(atob(b.base64), (c) => c.charCodeAt(0));
      tx.objectStore('books').put({ id: b.id, title: b.title, author: '', fileName: b.id + '.epub', rtl: false,
        pageCount: 0, lastPage: 0, addedAt: b.addedAt, text: b.text });
      tx.objectStore('files').put(new File([bytes], b.id + '.epub', { type: 'application/epub+zip' }), b.id);
    }
    tx.oncomplete = () => { db.close(); done('stored'); };
    tx.onerror = () => done('write: ' + tx.error);
  };`;

/** Clicks the shelf's book whose text includes the title (waits for it; false after 15 s). */
export const OPEN_FROM_SHELF = `
  const [title, done] = arguments;
  const started = Date.now();
  (function poll() {
    const book = [...document.querySelectorAll('.shelf .book')].find((el) => el.textContent.includes(title));
    if (book) { book.click(); return done(true); }
    if (Date.now() - started > 15000) return done(false);
    setTimeout(poll, 100);
  })();`;

/** Hands files ({name, base64}) to the library's own import (its file field), as choosing them in the page does. */
export const IMPORT_FILES = `
  const [files, done] = arguments;
  const input = document.querySelector('.library input[type=file]');
  const dt = new DataTransfer();
  for (const f of files) dt.items.add(new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.name));
  input.files = dt.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  done(true);`;

/**
 * Resolves with the trimmed texts of the elements matching the selector once one of them matches
 * the pattern; with { timeout: texts } after 25 s.
 */
export const WAIT_FOR_TEXT = `
  const [selector, pattern, done] = arguments;
  const started = Date.now();
  (function poll() {
    const texts = [...document.querySelectorAll(selector)].map((el) => el.textContent.trim());
    if (texts.some((t) => new RegExp(pattern).test(t))) return done(texts);
    if (Date.now() - started > 25000) return done({ timeout: texts });
    setTimeout(poll, 100);
  })();`;

/** Resolves true once the text reader shows `count` panes with their text, false after 30 s. */
export const WAIT_FOR_TEXT_PANES = `
  const [count, done] = arguments;
  const started = Date.now();
  (function poll() {
    if (document.querySelectorAll('.text-reader .text-content').length === count) return done(true);
    if (Date.now() - started > 30000) return done(false);
    setTimeout(poll, 100);
  })();`;

/** Presses and releases one key through WebDriver's actions (real key events). */
export async function pressKey(app, key) {
  await app.session.command('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
  await app.session.command('DELETE', '/actions');
}

/**
 * Resolves with the stored pairing of a book and a companion once it has the given member (for
 * example "linked", or "gaps", which only the alignment by meaning sets), or what is there after 30 s.
 */
export const STORED_PAIR_WITH = `
  const [id, other, member, done] = arguments;
  const started = Date.now();
  (function poll() {
    const open = indexedDB.open('folimora');
    open.onsuccess = () => {
      const q = open.result.transaction('books').objectStore('books').get(id);
      q.onsuccess = () => {
        open.result.close();
        const pair = q.result?.text?.pairs?.[other];
        if ((pair && pair[member]) || Date.now() - started > 30000) return done(pair ?? null);
        setTimeout(poll, 200);
      };
    };
  })();`;
