// Re-laying out the text reader in the app (WebKitGTK) beside Chromium on the same page build: A＋
// in a 1,000,000-character book alone (scrolled) and with its linked companion in two columns, a
// change of reading mode with both panes, and "← 书架" out of both panes for books of 100,000,
// 1,000,000 and 3,000,000 characters. Each is timed in the page from the click: to the end of the
// click's own task (the page is held meanwhile), and to the second frame after it (the app's frames
// keep to the display's refresh, so a click that changes nothing takes about two of them there: the
// first row); beside them the longest task on the page's thread from the click until the page has
// been quiet for a while (a loop of posted messages: a gap between two of them is a task that ran).
// Usage: scripts/bench/text-relayout [rounds]
import { inBoth, printTable } from './lib/targets.mjs';
import { median } from './lib/browser.mjs';
import { longChapters, textEpub } from '../../e2e/browser/text-fixtures.mjs';
import { back, fillLibrary, openText, setChoices } from './lib/libraryPage.mjs';

const ROUNDS = Number(process.argv[2] ?? 5);
const VIEWPORT = { width: 1280, height: 832 };
const SIZES = [100_000, 1_000_000, 3_000_000];

const books = {};
for (const chars of SIZES) {
  books[chars] = (await textEpub({ title: '长书', chapters: longChapters(chars / 50) })).toString('base64');
}

// `act` (a click on a toolbar button, a mode chosen, "← 书架", or nothing), then: ms to the end of
// its task (the first posted message after it), to the second frame after it, and the longest gap
// between posted messages until 600 ms have passed without one over 50 ms (at most 5 s).
const TIMED = `
  const [what, arg] = arguments;
  const act = () => {
    if (what === 'button') {
      [...document.querySelectorAll('.text-reader button, .reader button')].find((b) => b.textContent.trim() === arg).click();
    } else if (what === 'mode') {
      const select = document.querySelector('.text-reader select[title="阅读方式"]');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arg);
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }
  };
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    let last = performance.now();
    let longest = 0;
    let quietSince = last;
    let frames = null;
    let start = null;
    let task = null;
    const t0 = performance.now();
    channel.port1.onmessage = () => {
      const now = performance.now();
      const gap = now - last;
      last = now;
      if (gap > longest) longest = gap;
      if (gap > 50) quietSince = now;
      if (start !== null && task === null) task = now - start;
      if (frames !== null && (now - quietSince > 600 || now - t0 > 5000)) {
        channel.port1.close();
        resolve({ ms: frames, task, longest });
        return;
      }
      channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    setTimeout(() => {
      last = performance.now();
      longest = 0;
      start = performance.now();
      act();
      requestAnimationFrame(() => requestAnimationFrame(() => { frames = performance.now() - start; }));
    }, 0);
  });`;

const timed = (t, what, arg) => t.run(TIMED, what, arg);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const rows = (list) => ({
  ms: median(list.map((x) => x.ms)),
  task: median(list.map((x) => x.task)),
  longest: Math.max(...list.map((x) => x.longest)),
});

console.log(
  `text-relayout bench: long text books, viewport ${VIEWPORT.width}x${VIEWPORT.height}; medians of ${ROUNDS} (A＋ / A−: of both), ` +
    'longest task the largest seen (a shared machine: figures vary)',
);
const results = await inBoth(VIEWPORT, async (t) => {
  const r = {};
  await fillLibrary(t, { pair: books[1_000_000] });
  const put = (key, x) => {
    r[key] = x.ms;
    r[`${key}Task`] = x.task;
    r[`${key}Long`] = x.longest;
  };
  // A＋ / A− scrolled, the book alone.
  await setChoices(t, { 'folimora.textMode': 'scroll', 'folimora.turnEffect': 'none', 'folimora.double': '0', 'folimora.textSize': '18' });
  await t.reload();
  await openText(t, '译本', 1);
  await sleep(1500);
  let list = [];
  for (let i = 0; i < ROUNDS; i++) list.push(await timed(t, 'none'));
  put('nothing', rows(list));
  list = [];
  for (let i = 0; i < ROUNDS; i++) {
    list.push(await timed(t, 'button', 'A＋'));
    list.push(await timed(t, 'button', 'A−'));
  }
  put('scrollSize', rows(list));
  await back(t);
  // Two panes: mode switches, then A＋ / A− in two columns.
  await t.reload();
  await openText(t, '原著', 2);
  await sleep(1500);
  const toTwo = [];
  const toScroll = [];
  for (let i = 0; i < ROUNDS; i++) {
    toTwo.push(await timed(t, 'mode', 'two'));
    toScroll.push(await timed(t, 'mode', 'scroll'));
  }
  put('toTwo', rows(toTwo));
  put('toScroll', rows(toScroll));
  await timed(t, 'mode', 'two');
  list = [];
  for (let i = 0; i < ROUNDS; i++) {
    list.push(await timed(t, 'button', 'A＋'));
    list.push(await timed(t, 'button', 'A−'));
  }
  put('twoSize', rows(list));
  await timed(t, 'mode', 'scroll');
  // "← 书架" out of two panes, books of each size.
  for (const chars of SIZES) {
    if (chars !== 1_000_000) await fillLibrary(t, { pair: books[chars] });
    await t.reload();
    list = [];
    for (let i = 0; i < ROUNDS; i++) {
      await openText(t, '原著', 2);
      await sleep(1000);
      list.push(await timed(t, 'button', '← 书架'));
    }
    put(`back${chars}`, rows(list));
  }
  return r;
});

const table = [];
const add = (label, key) => {
  table.push([label, key, 'ms']);
  table.push(['  the click\'s own task', `${key}Task`, 'ms']);
  table.push(['  longest task', `${key}Long`, 'ms']);
};
add('a click that changes nothing -> second frame', 'nothing');
add('A＋ / A− (scrolled, the book alone) -> second frame', 'scrollSize');
add('A＋ / A− (two columns, two panes) -> second frame', 'twoSize');
add('scroll -> two columns (two panes) -> second frame', 'toTwo');
add('two columns -> scroll (two panes) -> second frame', 'toScroll');
for (const chars of SIZES) add(`"← 书架" out of two panes of ${chars.toLocaleString('en')} characters -> second frame`, `back${chars}`);
printTable(table, results);
