// The paged text modes in the app (WebKitGTK) beside Chromium on the same page build: a
// 1,000,000-character book with a linked companion in two panes, two-column pages, turn effect
// none; page turns by key and A＋ / A− clicked, each at the start of a frame: a turn to the end of
// its key handler, to the end of the frame showing it (and whether that frame missed no refresh),
// to the second frame; A＋ / A− to the end of the frame showing it, to the re-layout complete, to
// the second frame, beside a click there that changes nothing.
// Usage: scripts/bench/text-pages [turns]
import { inBoth, printTable } from './lib/targets.mjs';
import { median } from './lib/browser.mjs';
import { clickButton, fillLibrary, millionCharacterBook, openText, setChoices, turn } from './lib/libraryPage.mjs';

const TURNS = Number(process.argv[2] ?? 42);
const VIEWPORT = { width: 1280, height: 832 };
const ROUNDS = 5;

const text = await millionCharacterBook();

const PERCENT = `return Promise.resolve([...document.querySelectorAll('.text-pane .pager-percent')].map((e) => e.textContent).join(' '));`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

console.log(`text-pages bench: a 1,000,000-character book and its linked companion, two columns; viewport ${VIEWPORT.width}x${VIEWPORT.height}`);
const results = await inBoth(VIEWPORT, async (t) => {
  const r = {};
  await fillLibrary(t, { pair: text });
  await setChoices(t, { 'folimora.textMode': 'two', 'folimora.turnEffect': 'none', 'folimora.double': '0' });
  await t.reload();
  // Until one of the two panes shows its place, as this row has been measured.
  r.open = await openText(t, '原著', 2);
  await sleep(1500);
  const floor = [];
  for (let i = 0; i < ROUNDS; i++) {
    floor.push(await clickButton(t, null));
    await sleep(100);
  }
  for (const k of ['shown', 'second']) r[`nothing.${k}`] = median(floor.map((x) => x[k]));
  const sizes = [];
  for (let i = 0; i < ROUNDS; i++) {
    sizes.push(await clickButton(t, 'A＋'));
    await sleep(300);
    sizes.push(await clickButton(t, 'A−'));
    await sleep(300);
  }
  for (const k of ['script', 'shown', 'settled', 'second']) r[`size.${k}`] = median(sizes.map((x) => x[k]));
  const turns = [];
  for (let i = 0; i < TURNS; i++) {
    turns.push(await turn(t, i % 6 < 3 ? 'PageDown' : 'PageUp'));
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
    ['a click that changes nothing, at a frame\'s start -> end of its frame', 'nothing.shown', 'ms'],
    ['  -> second frame', 'nothing.second', 'ms'],
    ['A＋ / A−, at a frame\'s start -> end of the frame showing it', 'size.shown', 'ms'],
    ['  -> the re-layout complete (its later frames too)', 'size.settled', 'ms'],
    ['  -> second frame', 'size.second', 'ms'],
    ['  -> end of the click and its microtasks', 'size.script', 'ms'],
    ['page turn, at a frame\'s start -> second frame', 'turn', 'ms'],
    ['  -> end of the key handler and its microtasks', 'turnJs', 'ms'],
    ['  -> end of the frame showing it', 'turnF1', 'ms'],
    ['  turns missing the next frame', 'missed', ''],
    ['  the panes at the end', 'percent', ''],
  ],
  results,
);
