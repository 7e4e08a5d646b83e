// Page scripts for translating a comic in the reader, run through WebDriver's executeAsync (app
// tests and the translation benchmark).

// The comic itself goes straight into the library (how it got there is not under test).
export const STORE_COMIC = `
  const [id, base64, pages, done] = arguments;
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const open = indexedDB.open('folimora');
  open.onerror = () => done('open: ' + open.error);
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction(['books', 'files'], 'readwrite');
    tx.objectStore('books').put({ id, title: '测试漫画', author: '', fileName: 'comic.cbz', rtl: false,
      pageCount: pages, lastPage: 0, addedAt: Date.now(), cover: null });
    tx.objectStore('files').put(new File([bytes], 'comic.cbz', { type: 'application/zip' }), id);
    tx.oncomplete = () => { db.close(); done('stored'); };
    tx.onerror = () => done('write: ' + tx.error);
  };`;

/** Finds controls by their visible text as a user would, and types into a field. */
export const PAGE_HELPERS = `
  const byText = (sel, text) => [...document.querySelectorAll(sel)].find((e) => e.textContent.trim() === text);
  const field = (label) => {
    const l = [...document.querySelectorAll('form.dialog label')].find((e) => e.firstChild && e.firstChild.textContent.trim() === label);
    return l && l.querySelector('input, select');
  };
  const type = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };`;

export const HELPERS = `${PAGE_HELPERS}
  const poll = (check, done, what, timeout = 20000) => {
    const started = Date.now();
    (function again() {
      let value;
      try { value = check(); } catch (e) { value = undefined; }
      if (value) return done(value);
      if (Date.now() - started > timeout) return done({ timeout: what, text: document.body.innerText.slice(0, 600) });
      setTimeout(again, 20);
    })();
  };`;

/** Opens the settings from the library, chooses an own-key service, fills its fields and saves. */
export const CONFIGURE = `${HELPERS}
  const [chip, fields, done] = arguments;
  let step = 0;
  poll(() => {
    const dialog = document.querySelector('form.dialog');
    if (!dialog) { byText('button', '设置')?.click(); return false; }
    if (byText('button', '保存')?.disabled) return false;
    if (step === 0) { byText('button', '自带 API Key（高级）').click(); step = 1; return false; }
    if (step === 1) { byText('button', chip).click(); step = 2; return false; }
    for (const [label, value] of Object.entries(fields)) {
      const input = field(label);
      if (!input || input.disabled) return false;
      type(input, value);
    }
    if (step === 2) { step = 3; return false; } // let the fields' values render
    byText('button', '保存').click();
    return 'saved';
  }, done, 'the settings dialog');`;

export const OPEN_COMIC = `${HELPERS}
  const done = arguments[0];
  poll(() => {
    const label = document.querySelector('.manga-reader > .pager .pager-label');
    if (label) return label.textContent.startsWith('1 / ') && 'open';
    document.querySelector('.shelf .book')?.click();
    return false;
  }, done, 'the comic');`;

/**
 * Presses the translate button on the page labelled `label` and waits for it to show as translated
 * (or its error); the time from the press is left in window.__kqTranslateMs.
 */
export const TRANSLATE = `${HELPERS}
  const [label, done] = arguments;
  let pressed = false;
  poll(() => {
    const shown = document.querySelector('.manga-reader > .pager .pager-label')?.textContent;
    if (shown !== label) return false;
    if (!pressed) {
      const button = byText('button', '翻译本页');
      if (!button || button.disabled) return false;
      window.__kqTranslateStart = performance.now();
      button.click();
      pressed = true;
      return false;
    }
    if (byText('button', '重新翻译')) {
      window.__kqTranslateMs = performance.now() - window.__kqTranslateStart;
      return 'translated';
    }
    const error = document.querySelector('.manga-reader aside.panel .banner.error');
    return error ? { error: error.textContent } : false;
  }, done, 'the translation', 60000);`;

export const READ_STORED = `
  const [id, lang, done] = arguments;
  const open = indexedDB.open('folimora');
  open.onerror = () => done({ error: String(open.error) });
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction(['translations', 'glossaries']);
    const prefix = id + '|' + lang + '|';
    const range = IDBKeyRange.bound(prefix, prefix + '\\uffff');
    const keys = tx.objectStore('translations').getAllKeys(range);
    const records = tx.objectStore('translations').getAll(range);
    const glossary = tx.objectStore('glossaries').get(id + '|' + lang);
    tx.oncomplete = () => { db.close(); done({ keys: keys.result, records: records.result, glossary: glossary.result ?? null }); };
  };`;

