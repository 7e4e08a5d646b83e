// The paged text modes in the app (WebKitGTK) beside Chromium on the same page build: a
// 1,000,000-character book with a linked companion in two panes, two-column pages, turn effect
// none; page turns by key (the time the key handler takes, the second frame, and whether the
// first frame already showed the new page) and A＋ / A− to the second frame.
// Usage: scripts/bench/text-pages [turns]
import { longChapters, textEpub } from '../../e2e/browser/text-fixtures.mjs';
import { inBoth, printTable } from './lib/targets.mjs';
import { median } from './lib/browser.mjs';

const TURNS = Number(process.argv[2] ?? 42);
const VIEWPORT = { width: 1280, height: 832 };
const ROUNDS = 5;
const MAIN = 'b0000000-0000-4000-8000-000000000001';
const OTHER = 'b0000000-0000-4000-8000-000000000002';

const text = (await textEpub({ title: '百万字', chapters: longChapters() })).toString('base64');

// The two books as the library database keeps them, the main one with its companion open and linked.
const FILL = `
  const [text, ids] = arguments;
  const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  return (async () => {
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('folimora');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const tx = db.transaction(['books', 'files'], 'readwrite');
    const put = (record, file) => { tx.objectStore('books').put(record); tx.objectStore('files').put(file, record.id); };
    const pairs = { [ids.other]: { anchors: [], auto: false, linked: true } };
    put({ id: ids.main, title: '原著', author: '', fileName: 'main.epub', rtl: false, pageCount: 0, lastPage: 0, addedAt: 3,
          text: { block: 12000, frac: 0.3, parser: 2, progress: 0.6, open: [ids.other], pairs } },
        new File([bytes(text)], 'main.epub', { type: 'application/epub+zip' }));
    put({ id: ids.other, title: '译本', author: '', fileName: 'other.epub', rtl: false, pageCount: 0, lastPage: 0, addedAt: 2,
          text: { block: 12000, frac: 0.3, parser: 2, progress: 0.6 } }, new File([bytes(text)], 'other.epub', { type: 'application/epub+zip' }));
    await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
    db.close();
    localStorage.setItem('folimora.textMode', 'two');
    localStorage.setItem('folimora.turnEffect', 'none');
    localStorage.setItem('folimora.double', '0');
    return 'filled';
  })();`;

const OPEN = `
  const [title, panes] = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  return (async () => {
    let book;
    while (!(book = [...document.querySelectorAll('.shelf .book')].find((el) => el.textContent.includes(title)))) await frame();
    const t0 = performance.now();
    book.click();
    for (;;) {
      const shown = document.querySelectorAll('.text-reader .text-content').length === panes;
      const placed = [...document.querySelectorAll('.text-pane .pager-percent')].some((el) => el.textContent !== '0%');
      if (shown && placed) break;
      if (performance.now() - t0 > 60000) return -1;
      await frame();
    }
    await frame();
    return performance.now() - t0;
  })();`;

const CLICK_BUTTON = `
  const [label] = arguments;
  const button = [...document.querySelectorAll('.text-reader button')].find((b) => b.textContent.trim() === label);
  const t0 = performance.now();
  button.click();
  const t1 = performance.now();
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ms: performance.now() - t0, js: t1 - t0 }))));`;

const TURN = `
  const [key] = arguments;
  const strip = document.querySelector('.text-reader .page-strip');
  const before = strip.style.transform;
  const t0 = performance.now();
  window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  const t1 = performance.now();
  return new Promise((resolve) => requestAnimationFrame((first) => {
    const nextFrame = strip.style.transform !== before && first - t0 < 1000 / 60 + 2;
    const f1 = performance.now() - t0;
    requestAnimationFrame(() => resolve({ ms: performance.now() - t0, js: t1 - t0, f1, nextFrame }));
  }));`;

const PERCENT = `return Promise.resolve([...document.querySelectorAll('.text-pane .pager-percent')].map((e) => e.textContent).join(' '));`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

console.log(`text-pages bench: a 1,000,000-character book and its linked companion, two columns; viewport ${VIEWPORT.width}x${VIEWPORT.height}`);
const results = await inBoth(VIEWPORT, async (t) => {
  const r = {};
  if ((await t.run(FILL, text, { main: MAIN, other: OTHER })) !== 'filled') throw new Error('the library was not filled');
  await t.reload();
  r.open = await t.run(OPEN, '原著', 2);
  await sleep(1500);
  const sizes = [];
  for (let i = 0; i < ROUNDS; i++) {
    sizes.push(await t.run(CLICK_BUTTON, 'A＋'));
    await sleep(300);
    sizes.push(await t.run(CLICK_BUTTON, 'A−'));
    await sleep(300);
  }
  r.size = median(sizes.map((x) => x.ms));
  r.sizeJs = median(sizes.map((x) => x.js));
  const turns = [];
  for (let i = 0; i < TURNS; i++) {
    turns.push(await t.run(TURN, i % 6 < 3 ? 'PageDown' : 'PageUp'));
    await sleep(50);
  }
  r.turn = median(turns.map((x) => x.ms));
  r.turnJs = median(turns.map((x) => x.js));
  r.turnF1 = median(turns.map((x) => x.f1));
  r.missed = `${turns.filter((x) => !x.nextFrame).length} of ${turns.length}`;
  r.percent = await t.run(PERCENT);
  return r;
});

printTable(
  [
    ['shelf click -> both panes at their place', 'open', 'ms'],
    ['A＋ / A− -> second frame', 'size', 'ms'],
    ['  of which the click handler', 'sizeJs', 'ms'],
    ['page turn -> second frame', 'turn', 'ms'],
    ['  of which the key handler', 'turnJs', 'ms'],
    ['  to the first frame', 'turnF1', 'ms'],
    ['  turns missing the next frame', 'missed', ''],
    ['  the panes at the end', 'percent', ''],
  ],
  results,
);
