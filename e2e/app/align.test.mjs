// Edition alignment in the real app, on a tiny encoder generated for the test (token vectors
// averaged, so that paragraphs sharing words are near each other): a book and a
// companion that was never aligned are aligned by meaning when they are opened together, the
// anchors stored join the same paragraphs of both editions, and the companion follows by them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp } from './lib/app.mjs';
import { SAMPLE, makeAlignResources } from './lib/alignModel.mjs';
import { OPEN_FROM_SHELF, STORED_PAIR_WITH, STORE_TEXT_BOOKS, WAIT_FOR_LIBRARY, WAIT_FOR_TEXT_PANES } from './lib/library.mjs';
import { textEpub } from '../browser/text-fixtures.mjs';

const MAIN = '2a4c6e80-1b3d-4f5a-9c7e-0d1f2a3b4c5d';
const OTHER = '9e8d7c6b-5a49-4382-a1b0-c9d8e7f6a5b4';

const lines = readFileSync(SAMPLE, 'utf8').split('\n').map((l) => l.trim()).filter(Boolean);
// The main edition: 120 lines; the companion: a preface of its own, then the same lines but every
// twentieth, which it leaves out.
const linesA = lines.slice(0, 120);
const linesB = [...lines.slice(150, 156), ...linesA.filter((_, i) => i % 20 !== 10)];
const epubOf = (title, paras) => textEpub({ title, chapters: [paras.map((p) => `<p>${p}</p>`).join('')] });
const starts = (paras) => {
  const out = new Map();
  let at = 0;
  for (const p of paras) {
    if (!out.has(p)) out.set(p, at);
    at += p.length;
  }
  return out;
};

// Scrolls the main pane to the paragraph of the given text; resolves with the text of the
// companion's top paragraph once it shows that text, or after 10 s.
const SCROLL_MAIN_TO = `
  const [text, done] = arguments;
  const [main, companion] = [...document.querySelectorAll('.text-reader .text-scroll')];
  const blocks = (pane) => [...pane.querySelector('.text-content').children];
  // The pane may still settle its layout and put its place back once: scroll again each second
  // (a pixel apart, so each is a move of its own) until the companion has followed.
  let nudge = 0;
  const scroll = () => {
    main.scrollTop = blocks(main).find((el) => el.textContent.trim() === text).offsetTop + (nudge++ % 2);
  };
  scroll();
  const started = Date.now();
  let last = started;
  (function poll() {
    const top = blocks(companion).filter((el) => el.offsetTop <= companion.scrollTop + 2).pop();
    const shown = top ? top.textContent.trim() : null;
    if (shown === text || Date.now() - started > 10000) return done(shown);
    if (Date.now() - last > 1000) {
      last = Date.now();
      scroll();
    }
    setTimeout(poll, 100);
  })();`;

test('two editions opened together are aligned by meaning and the anchors join the same paragraphs', async () => {
  const dir = makeAlignResources('bag.onnx');
  const app = await launchApp({ env: { KQ_RESOURCE_DIR: join(dir, 'resources') } });
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    const books = [
      { id: MAIN, title: '原版', addedAt: 2, base64: (await epubOf('原版', linesA)).toString('base64'),
        text: { block: 0, frac: 0, progress: 0, open: [OTHER] } },
      { id: OTHER, title: '另一版', addedAt: 1, base64: (await epubOf('另一版', linesB)).toString('base64'),
        text: { block: 0, frac: 0, progress: 0 } },
    ];
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, books), 'stored');
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '原版'), true);
    // Chapter labels in the sample give two anchors at once; only the alignment by meaning adds gaps.
    const pair = await app.executeAsync(STORED_PAIR_WITH, MAIN, OTHER, 'gaps');
    assert.ok(pair && pair.auto && pair.linked, `the pair is aligned and linked: ${JSON.stringify(pair)}`);
    // Every anchor joins the same text in both editions; most paragraphs are anchored.
    const inA = starts(linesA);
    const inB = starts(linesB);
    const truth = new Set(linesA.filter((l) => inB.has(l)).flatMap((l) => [
      `${inA.get(l)}:${inB.get(l)}`, `${inA.get(l) + l.length}:${inB.get(l) + l.length}`,
    ]));
    const right = pair.anchors.filter(([a, b]) => truth.has(`${a}:${b}`)).length;
    assert.ok(right / pair.anchors.length >= 0.9, `${right} of ${pair.anchors.length} anchors join the same paragraphs`);
    assert.ok(pair.anchors.length >= 60, `${pair.anchors.length} anchors`);
    // The companion's preface has no counterpart.
    assert.deepEqual(pair.gaps[1].slice(0, 6), [0, 1, 2, 3, 4, 5]);
    // Scrolling the main pane brings the companion to the anchored paragraph, past its preface.
    assert.equal(await app.executeAsync(WAIT_FOR_TEXT_PANES, 2), true);
    assert.equal(await app.executeAsync(SCROLL_MAIN_TO, linesA[73]), linesA[73]);
  } finally {
    await app.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
