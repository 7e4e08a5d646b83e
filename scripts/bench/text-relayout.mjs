// Re-laying out the text reader in the app (WebKitGTK) beside Chromium on the same page build: A＋
// in a 1,000,000-character book alone (scrolled) and with its linked companion in two columns, a
// change of reading mode with both panes, and "← 书架" out of both panes for books of 100,000,
// 1,000,000 and 3,000,000 characters. Each step is taken at the start of a frame in both engines
// (lib/libraryPage.mjs, AT_FRAME_START) and timed in the page from it: to the end of the frame that
// shows it, to the re-layout complete (the page widens what it laid out over later frames; for
// "← 书架" the frame holding every book), to the second frame, and the longest task on the page's
// thread meanwhile. A click that changes nothing gives each engine's floor.
// Usage: scripts/bench/text-relayout [rounds]
import { inBoth, printTable } from './lib/targets.mjs';
import { median } from './lib/browser.mjs';
import { longChapters, textEpub } from '../../e2e/browser/text-fixtures.mjs';
import { back, chooseMode, clickButton, fillLibrary, openText, setChoices } from './lib/libraryPage.mjs';

const ROUNDS = Number(process.argv[2] ?? 5);
const VIEWPORT = { width: 1280, height: 832 };
const SIZES = [100_000, 1_000_000, 3_000_000];

const books = {};
for (const chars of SIZES) {
  books[chars] = (await textEpub({ title: '长书', chapters: longChapters(chars / 50) })).toString('base64');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const KEYS = ['script', 'shown', 'settled', 'second'];
// ROUNDS rounds of `round(options)`, which returns { key: figures, … } of one round (or a list of
// them under a key), for the figures, then ROUNDS more with the longest task watched: the loop
// of posted messages that finds it makes the app's frames end later (by 8–12 ms on A＋ in two
// columns, measured), so it runs apart from them.
async function measure(r, round) {
  const lists = {};
  const add = (k, x) => (lists[k] ??= []).push(...[x].flat());
  for (let i = 0; i < ROUNDS; i++) for (const [k, x] of Object.entries(await round({}))) add(k, x);
  for (const [key, list] of Object.entries(lists)) {
    for (const k of KEYS) if (list.every((x) => typeof x[k] === 'number')) r[`${key}.${k}`] = median(list.map((x) => x[k]));
  }
  const longest = {};
  for (let i = 0; i < ROUNDS; i++) {
    for (const [k, x] of Object.entries(await round({ watch: true }))) {
      for (const y of [x].flat()) longest[k] = Math.max(longest[k] ?? 0, y.longest);
    }
  }
  for (const [key, v] of Object.entries(longest)) r[`${key}.longest`] = v;
}

console.log(
  `text-relayout bench: long text books, viewport ${VIEWPORT.width}x${VIEWPORT.height}; medians of ${ROUNDS} (A＋ / A−: of both), ` +
    'the longest task the largest seen in as many further rounds (a shared machine: figures vary)',
);
const results = await inBoth(VIEWPORT, async (t) => {
  const r = {};
  await fillLibrary(t, { pair: books[1_000_000] });
  // A＋ / A− scrolled, the book alone.
  await setChoices(t, { 'folimora.textMode': 'scroll', 'folimora.turnEffect': 'none', 'folimora.double': '0', 'folimora.textSize': '18' });
  await t.reload();
  await openText(t, '译本', 1);
  await sleep(1500);
  await measure(r, async (o) => ({ nothing: await clickButton(t, null, o) }));
  await measure(r, async (o) => ({ scrollSize: [await clickButton(t, 'A＋', o), await clickButton(t, 'A−', o)] }));
  await back(t);
  // Two panes: mode switches, then A＋ / A− in two columns.
  await t.reload();
  await openText(t, '原著', 2);
  await sleep(1500);
  await measure(r, async (o) => ({ toTwo: await chooseMode(t, 'two', o), toScroll: await chooseMode(t, 'scroll', o) }));
  await chooseMode(t, 'two');
  await measure(r, async (o) => ({ twoSize: [await clickButton(t, 'A＋', o), await clickButton(t, 'A−', o)] }));
  await chooseMode(t, 'scroll');
  // "← 书架" out of two panes, books of each size.
  for (const chars of SIZES) {
    if (chars !== 1_000_000) await fillLibrary(t, { pair: books[chars] });
    await t.reload();
    await measure(r, async (o) => {
      await openText(t, '原著', 2);
      await sleep(1000);
      const x = await back(t, o);
      return { [`back${chars}`]: { ...x, shown: x.back } };
    });
  }
  return r;
});

const table = [];
const add = (label, key, { settled = '  -> the re-layout complete (its later frames too)' } = {}) => {
  table.push([label, `${key}.shown`, 'ms']);
  if (settled) table.push([settled, `${key}.settled`, 'ms']);
  table.push(['  -> second frame', `${key}.second`, 'ms']);
  table.push(['  -> end of the click and its microtasks', `${key}.script`, 'ms']);
  table.push(['  longest task', `${key}.longest`, 'ms']);
};
add('a click that changes nothing -> end of its frame (the floor)', 'nothing', { settled: null });
add('A＋ / A− (scrolled, the book alone) -> end of the frame showing it', 'scrollSize');
add('A＋ / A− (two columns, two panes) -> end of the frame showing it', 'twoSize');
add('scroll -> two columns (two panes) -> end of the frame showing it', 'toTwo');
add('two columns -> scroll (two panes) -> end of the frame showing it', 'toScroll');
for (const chars of SIZES) {
  add(`"← 书架" out of two panes of ${chars.toLocaleString('en')} characters -> shelf painted`, `back${chars}`, {
    settled: '  -> every book on the shelf',
  });
}
console.log('  (each step taken at the start of a frame; ms from the step)');
printTable(table, results);
