// Opening a long text book in the app (WebKitGTK) beside Chromium on the same page build: a shelf
// click on a 1,000,000-character book until its text shows at its stored place (alone and with a
// linked companion), and "← 书架" out of it until the shelf is painted; `books` other books with
// covers on the shelf.
// Usage: scripts/bench/text-open [rounds] [books]
import { inBoth, printTable } from './lib/targets.mjs';
import { median } from './lib/browser.mjs';
import { back, fillLibrary, millionCharacterBook, openText, setChoices } from './lib/libraryPage.mjs';

const ROUNDS = Number(process.argv[2] ?? 5);
const BOOKS = Number(process.argv[3] ?? 1000);
// A reader looks at the shelf a moment before clicking: by then it has read every book.
const VIEWPORT = { width: 1280, height: 832 };

const text = await millionCharacterBook();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

console.log(`text-open bench: a 1,000,000-character book in 20,000 blocks, scroll mode, ${BOOKS} other books on the shelf; viewport ${VIEWPORT.width}x${VIEWPORT.height}; medians of ${ROUNDS}`);

/** ROUNDS of: reload, open `title` until its `panes` are placed, "← 书架": the medians in ms. */
async function openAndBack(t, title, panes) {
  const opens = [];
  const backs = [];
  for (let i = 0; i < ROUNDS; i++) {
    await t.reload();
    await sleep(1500);
    opens.push(await openText(t, title, panes));
    await sleep(1500);
    backs.push((await back(t)).back);
  }
  return { open: median(opens), back: median(backs) };
}

const results = await inBoth(VIEWPORT, async (t) => {
  await fillLibrary(t, { books: BOOKS, pair: text });
  await setChoices(t, { 'folimora.textMode': 'scroll', 'folimora.turnEffect': 'none', 'folimora.double': '0' });
  const alone = await openAndBack(t, '译本', 1);
  const both = await openAndBack(t, '原著', 2);
  return { alone: alone.open, back: alone.back, both: both.open, backBoth: both.back };
});

printTable(
  [
    ['shelf click -> text at its place (1,000,000 characters)', 'alone', 'ms'],
    ['  "← 书架" out of it -> shelf painted', 'back', 'ms'],
    ['  the same with a linked companion (two panes)', 'both', 'ms'],
    ['  "← 书架" out of the two panes -> shelf painted', 'backBoth', 'ms'],
  ],
  results,
);
