// Translated comic pages in the real web view: a set of two comics whose main book has stored
// translations opens with them painted into the balloons (the companion pane shows its plain
// page through the same page view), turns by key with the next page's translations, and the
// 原文/译文 switch shows the page's own text again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/app.mjs';
import { WAIT_FOR_LIBRARY } from './lib/library.mjs';
import { BALLOON, comicPage, record } from '../browser/comic-page-fixtures.mjs';
import { decodePng } from '../browser/png-decode.mjs';
import { BlobWriter, Uint8ArrayReader, ZipWriter } from '@zip.js/zip.js';

const MAIN = '0b6f1c2e-5a4d-4e7b-9f10-3c2d1e0a9b81';
const OTHER = '7e3a9d40-1b2c-4f5e-8a6b-0c9d8e7f6a52';
const LANGUAGE = '简体中文';

const pages = [
  comicPage(600, 850, [
    { cx: 300, cy: 260, rx: 170, ry: 120, textWidth: 140, textHeight: 80, original: 'こんにちは、世界', translation: '你好' },
    { cx: 260, cy: 620, rx: 150, ry: 110, textWidth: 110, textHeight: 70, kind: 'narration', original: 'そのころ', translation: '那时候' },
  ]),
  comicPage(600, 850, [
    { cx: 320, cy: 400, rx: 180, ry: 130, textWidth: 150, textHeight: 90, original: 'またね', translation: '再见' },
  ]),
];

async function archive(pngs) {
  const writer = new ZipWriter(new BlobWriter('application/zip'));
  for (const [i, png] of pngs.entries()) await writer.add(`${String(i + 1).padStart(3, '0')}.png`, new Uint8ArrayReader(new Uint8Array(png)));
  return Buffer.from(await (await writer.close()).arrayBuffer()).toString('base64');
}

// Stores both comics, the set, the main book's link to its companion and the main book's
// translations, in the stores and under the keys the library database uses.
const STORE_SET = `
  const [main, other, file, records, language, done] = arguments;
  const bytes = Uint8Array.from(atob(file), (c) => c.charCodeAt(0));
  const open = indexedDB.open('folimora');
  open.onerror = () => done('open: ' + open.error);
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction(['books', 'files', 'sets', 'translations'], 'readwrite');
    const book = (id, title, extra) => ({ id, title, author: '', fileName: id + '.cbz', rtl: false, pageCount: 3,
      lastPage: 0, addedAt: Date.now(), cover: null, ...extra });
    tx.objectStore('books').put(book(main, '译本漫画', { compares: [{ bookId: other, page: 0, locked: true }] }));
    tx.objectStore('books').put(book(other, '原版漫画', {}));
    for (const id of [main, other]) tx.objectStore('files').put(new File([bytes], id + '.cbz', { type: 'application/zip' }), id);
    tx.objectStore('sets').put({ id: 'c9d8e7f6-0000-4000-8000-000000000001', name: '两种语言', books: [main, other], createdAt: Date.now() });
    records.forEach((r, page) => tx.objectStore('translations').put(r, main + '|' + language + '|' + String(page).padStart(6, '0')));
    tx.oncomplete = () => { db.close(); done('stored'); };
    tx.onerror = () => done('write: ' + tx.error);
  };`;

// Waits until the main pane shows `texts` fitted in its bubbles (or none while the source shows)
// and the companion pane its page image; answers what the panes hold.
const WAIT_FOR_PANES = `
  const [texts, done] = arguments;
  const started = Date.now();
  const state = () => {
    const main = document.querySelector('[data-turn-slot="a"]');
    const other = document.querySelector('[data-turn-slot="b"]');
    const spans = main ? [...main.querySelectorAll('.bubble span')] : [];
    const img = other && other.querySelector('.page img');
    return {
      texts: spans.map((s) => s.textContent),
      fitted: spans.every((s) => s.style.fontSize !== ''),
      bubbles: main ? main.querySelectorAll('.bubble').length : 0,
      patches: main ? main.querySelectorAll('.patch').length : 0,
      otherBubbles: other ? other.querySelectorAll('.bubble').length : -1,
      otherLoaded: Boolean(img && img.complete && img.naturalWidth > 0),
      labels: [...document.querySelectorAll('.pager-label')].map((l) => l.textContent),
      worker: performance.getEntriesByName('kq-overlay-worker').length,
    };
  };
  (function poll() {
    const s = state();
    if ((JSON.stringify(s.texts) === JSON.stringify(texts) && s.fitted && s.otherLoaded) || Date.now() - started > 15000) {
      return requestAnimationFrame(() => requestAnimationFrame(() => done(s)));
    }
    setTimeout(poll, 50);
  })();`;

const PAGE_RECTS = `return [...document.querySelectorAll('.stage .page')].map((p) => {
  const r = p.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width };
});`;

async function pressKey(app, key) {
  await app.session.command('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
  await app.session.command('DELETE', '/actions');
}

// The width of a probe text in each bubble's font family and weight of the main pane, beside its
// width in the Noto CJK font of that style named directly.
const FONT_WIDTHS = `return [...document.querySelectorAll('[data-turn-slot="a"] .bubble')].map((bubble) => {
  const style = getComputedStyle(bubble);
  const width = (family) => {
    const probe = document.createElement('span');
    probe.style.cssText = 'position:absolute;white-space:nowrap;font-size:40px;font-weight:' + style.fontWeight + ';font-family:' + family;
    probe.textContent = 'Hello World, 你好世界';
    document.body.appendChild(probe);
    const w = probe.getBoundingClientRect().width;
    probe.remove();
    return w;
  };
  const noto = bubble.classList.contains('narration') ? '"Noto Serif CJK SC"' : '"Noto Sans CJK SC"';
  return { weight: style.fontWeight, own: width(style.fontFamily), noto: width(noto) };
});`;

const distance = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

/**
 * A screenshot of both panes: the dark pixels of each pane inside a rectangle of the first page
 * image (in image pixels), and the pixel at a point of it.
 */
async function panes(app) {
  await app.settle();
  const rects = await app.execute(PAGE_RECTS);
  const shot = decodePng(Buffer.from(await app.session.screenshot(), 'base64'));
  const at = (rect, x, y) => shot.at(rect.x + (x * rect.width) / 600, rect.y + (y * rect.width) / 600);
  const dark = (rect, x1, y1, x2, y2) => {
    const step = 600 / rect.width;
    let count = 0;
    for (let y = y1; y < y2; y += step) {
      for (let x = x1; x < x2; x += step) {
        const [r, g, b] = at(rect, x, y);
        if ((77 * r + 150 * g + 29 * b) >> 8 < 90) count++;
      }
    }
    return count;
  };
  return { main: rects[0], other: rects[1], at, dark };
}

test('a set opens with the translations painted in, turns with them, and the switch shows the page text', async () => {
  const app = await launchApp();
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown');
    const file = await archive([pages[0].png, pages[1].png, pages[0].png]);
    const records = [record(pages[0].entries), record(pages[1].entries), record([])];
    assert.equal(await app.executeAsync(STORE_SET, MAIN, OTHER, file, records, LANGUAGE), 'stored');
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown again');
    await app.setWindowRect({ x: 0, y: 0, width: 1400, height: 900 });
    await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      (function poll() {
        const set = document.querySelector('.shelf .book.set');
        if (set) { set.click(); return done(); }
        setTimeout(poll, 100);
      })();`);

    const opened = await app.executeAsync(WAIT_FOR_PANES, ['你好', '那时候']);
    assert.deepEqual(opened.texts, ['你好', '那时候'], 'the main pane shows the translations');
    assert.equal(opened.patches, 2, 'each source text is painted out');
    assert.equal(opened.otherBubbles, 0, 'the companion shows its plain page');
    assert.ok(opened.otherLoaded);
    assert.ok(opened.worker > 0, 'the page was analysed in the worker');
    // The bubbles' families, missing on this desktop, are drawn in the installed CJK fonts at
    // the bubbles' weights (sans for the dialogue, serif for the narration).
    const fonts = await app.execute(FONT_WIDTHS);
    assert.deepEqual(fonts.map((f) => f.weight), ['500', '600']);
    for (const f of fonts) assert.ok(Math.abs(f.own - f.noto) < 0.5, `the bubble's font is the installed one: ${JSON.stringify(f)}`);

    // The left end of the first source text (clear of its short translation): painted out in the
    // balloon colour in the main pane, still there in the companion's plain page.
    const b = pages[0].balloons[0];
    const text = [b.cx - b.textWidth / 2, b.cy - b.textHeight / 2];
    const strip = [text[0], text[1], text[0] + 25, text[1] + b.textHeight];
    let seen = await panes(app);
    assert.equal(seen.dark(seen.main, ...strip), 0, 'no source text left in the main pane');
    assert.ok(distance(seen.at(seen.main, text[0] + 5, text[1]), BALLOON) <= 8, 'the balloon colour where it stood');
    assert.ok(seen.dark(seen.other, ...strip) > 20, 'the companion shows the source text');
    // The translation's glyphs: dark pixels inside the first balloon of the main pane.
    const glyphs = seen.dark(seen.main, b.cx - b.rx, b.cy - b.ry, b.cx + b.rx, b.cy + b.ry);
    assert.ok(glyphs > 30, `glyph pixels in the balloon: ${glyphs}`);

    await pressKey(app, '\uE014'); // ArrowRight: the main book turns, the linked companion follows
    const turned = await app.executeAsync(WAIT_FOR_PANES, ['再见']);
    assert.deepEqual(turned.texts, ['再见']);
    assert.deepEqual(turned.labels, ['2 / 3', '2 / 3']);

    await pressKey(app, '\uE012'); // ArrowLeft
    assert.deepEqual((await app.executeAsync(WAIT_FOR_PANES, ['你好', '那时候'])).texts, ['你好', '那时候']);
    await app.execute(`[...document.querySelectorAll('.toolbar button')].find((b) => b.textContent === '译文').click()`);
    const source = await app.executeAsync(WAIT_FOR_PANES, []);
    assert.equal(source.bubbles, 2, 'the boxes stay to be hovered and clicked');
    assert.equal(source.patches, 0);
    assert.equal(await app.execute(`return [...document.querySelectorAll('.toolbar button')].some((b) => b.textContent === '原文')`), true);
    // The patches are gone at once; on a loaded machine the page under them may come a few
    // frames later into the window's picture.
    let shown = 0;
    for (let i = 0; i < 15 && shown <= 20; i++) {
      if (i > 0) await new Promise((r) => setTimeout(r, 200));
      seen = await panes(app);
      shown = seen.dark(seen.main, ...strip);
    }
    assert.ok(shown > 20, `the page's own text again (${shown} dark pixels)`);
  } finally {
    await app.close();
  }
});
