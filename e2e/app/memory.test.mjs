// Memory of the real web process: closing a reader gives back what it held. The margins are wide
// (a shared machine, and the script engine collects when it decides to); the benchmark
// (scripts/bench/reading) has the exact figures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/app.mjs';
import { OPEN_FROM_SHELF, STORE_TEXT_BOOKS, WAIT_FOR_LIBRARY, WAIT_FOR_TEXT_PANES } from './lib/library.mjs';
import { longChapters, textEpub } from '../browser/text-fixtures.mjs';

const MAIN = '4a0f6c1e-3d2a-4c5b-9e7f-1a2b3c4d5e61';
const OTHER = '4a6d5e4f-3a2b-4c1d-8e9f-0a1b2c3d4e52';
const MB = (bytes) => Math.round(bytes / 1048576);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const BACK_TO_SHELF = `
  const done = arguments[0];
  [...document.querySelectorAll('.text-reader button')].find((b) => b.textContent.includes('书架')).click();
  done();`;

/** The web process's size once it has settled: the lowest of a few readings over a few seconds. */
async function settledPss(app) {
  let low = Infinity;
  for (let i = 0; i < 6; i++) {
    await sleep(1000);
    low = Math.min(low, app.webProcessPss());
  }
  return low;
}

test('a text book with a linked companion, opened and closed three times, leaves the web process no larger each time', async () => {
  const app = await launchApp();
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown');
    const base64 = (await textEpub({ title: '百万字', chapters: longChapters() })).toString('base64');
    const pairs = { [OTHER]: { anchors: [], auto: false, linked: true } };
    const books = [
      { id: MAIN, title: '原著', addedAt: 2, base64, text: { block: 12000, frac: 0.3, parser: 2, progress: 0, open: [OTHER], pairs } },
      { id: OTHER, title: '译本', addedAt: 1, base64, text: { block: 0, frac: 0, progress: 0 } },
    ];
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, books), 'stored');
    await app.execute('location.reload()');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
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
    // The web process collects once it is above 768 MB (native/src/shell/window.cpp): below that a
    // closed book's garbage may wait for the next round, so the bound is the larger of the two.
    const figures = closed.map(MB).join(' → ');
    const base = Math.max(closed[0], 768 * 1048576);
    for (const later of closed.slice(1)) {
      assert.ok(later <= base * 1.35, `each round within 35 % of the first after closing (${figures} MB)`);
    }
  } finally {
    await app.close();
  }
});
