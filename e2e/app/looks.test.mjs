// What the text reader looks like in the real web view, checked on its screenshots: the slide turn
// keeps each pane's snapshots inside that pane, the ink skin's pager controls stay readable on the
// paper, and a single pane's paper is 900 px wide in a wide window.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/app.mjs';
import { OPEN_FROM_SHELF, pressKey, STORE_TEXT_BOOKS, WAIT_FOR_LIBRARY, WAIT_FOR_TEXT_PANES } from './lib/library.mjs';
import { contrast, decodePng } from './lib/png.mjs';
import { plainChapters, textEpub } from '../browser/text-fixtures.mjs';

const MAIN = '3e0f6c1e-3d2a-4c5b-9e7f-1a2b3c4d5e60';
const OTHER = '3e6d5e4f-3a2b-4c1d-8e9f-0a1b2c3d4e51';
const PAGE_DOWN = '\uE00F';
const PAGE_UP = '\uE00E';

const near = (a, b, tolerance = 8) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

describe('the text reader on screen', () => {
  let app;

  // Opens the main book (with the companion when `companion`) in the given skin and mode.
  async function openReader({ companion, skin = 'paper', mode = 'one', width = 1400 }) {
    await app.execute(
      `const [skin, mode] = arguments;
       localStorage.setItem('folimora.skin', skin); localStorage.setItem('folimora.textMode', mode);
       localStorage.setItem('folimora.turnEffect', 'slide');`,
      skin,
      mode,
    );
    // Loaded again through the driver: a reload from inside a script unloads the page before the
    // script's answer is sent, which the driver reports as an error.
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown');
    await app.setWindowRect({ width, height: 900 });
    assert.equal(await app.executeAsync(OPEN_FROM_SHELF, companion ? '原著' : '独本'), true);
    assert.equal(await app.executeAsync(WAIT_FOR_TEXT_PANES, companion ? 2 : 1), true, 'the panes show their text');
    await new Promise((r) => setTimeout(r, 300));
    await app.settle();
  }

  const rects = (selector) =>
    app.execute(
      `return [...document.querySelectorAll(arguments[0])].map((el) => {
         const r = el.getBoundingClientRect();
         return { left: Math.round(r.left), right: Math.round(r.right), top: Math.round(r.top), bottom: Math.round(r.bottom) };
       });`,
      selector,
    );
  const shot = async () => decodePng(await app.session.screenshot());

  before(async () => {
    app = await launchApp();
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown');
    const base64 = (await textEpub({ title: '长书', chapters: plainChapters(60) })).toString('base64');
    const pairs = { [OTHER]: { anchors: [], auto: false, linked: true } };
    const books = [
      { id: MAIN, title: '原著', addedAt: 3, base64, text: { block: 0, frac: 0, parser: 2, progress: 0, open: [OTHER], pairs } },
      { id: OTHER, title: '译本', addedAt: 2, base64, text: { block: 0, frac: 0, progress: 0 } },
      { id: crypto.randomUUID(), title: '独本', addedAt: 1, base64, text: { block: 0, frac: 0, progress: 0 } },
    ];
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, books), 'stored');
  });
  after(() => app?.close());

  test('a slide turn of two panes keeps every snapshot inside its own pane', async (t) => {
    await openReader({ companion: true });
    if (!(await app.execute('return typeof document.startViewTransition === "function"')))
      return t.skip('this web view has no View Transitions');
    const [main, other] = await rects('.text-scroll');
    const ys = [];
    for (let y = main.top + 10; y < main.bottom - 10; y += 2) ys.push(y);
    const gap = Math.round((main.right + other.left) / 2); // the desk between the two papers
    const before = await shot();
    const outside = [2, 5, gap - 3, gap, gap + 3, other.right + 5];
    // The desk's own colour: the brightest pixel there (the papers' shadows only darken it).
    const desk = [0, 1, 2].map((i) => Math.max(...outside.flatMap((x) => ys.map((y) => before.pixel(x, y)[i]))));
    assert.ok(desk.every((v, i) => v < before.pixel(main.left + 5, main.top + 5)[i] - 20), 'the desk is darker than the paper');

    for (const key of [PAGE_DOWN, PAGE_UP]) {
      // Halfway through the turn its animations are held, so the screenshot shows the moving pages.
      await app.execute(`
        window.__held = 0;
        new MutationObserver((_, observer) => {
          if (!document.documentElement.hasAttribute('data-turn')) return;
          observer.disconnect();
          (function hold() {
            const running = document.getAnimations();
            if (running.length < 2) return requestAnimationFrame(hold);
            for (const a of running) { a.pause(); a.currentTime = 210; }
            window.__held = running.length;
          })();
        }).observe(document.documentElement, { attributes: true, attributeFilter: ['data-turn'] });`);
      await pressKey(app, key);
      const held = await app.executeAsync(`
        const done = arguments[0], started = Date.now();
        (function poll() {
          if (window.__held || Date.now() - started > 5000) return done(window.__held);
          setTimeout(poll, 20);
        })();`);
      assert.ok(held >= 2, 'the turn animates');
      await app.settle();
      const mid = await shot();
      const changed = (x) => ys.filter((y) => !near(mid.pixel(x, y), before.pixel(x, y))).length;
      let moved = 0;
      for (let x = main.left + 2; x < main.right - 2; x += 3) moved += changed(x);
      assert.ok(moved > 200, 'the main pane shows its pages moving');
      // Outside the papers (the desk at the window's edges and between the panes) only the desk shows,
      // at most without the papers' shadows: nothing as bright as paper.
      for (const x of outside) {
        const bright = ys.filter((y) => mid.pixel(x, y).some((v, i) => v > desk[i] + 6)).length;
        assert.equal(bright, 0, `nothing of a page is drawn outside the panes at x=${x}`);
      }
      await app.execute('for (const a of document.getAnimations()) a.finish();');
      await app.executeAsync(`
        const done = arguments[0];
        (function poll() { document.documentElement.hasAttribute('data-turn') ? setTimeout(poll, 20) : done(); })();`);
    }
  });

  test('in the ink skin the pager bar keeps the paper colours and its link button is readable', async () => {
    await openReader({ companion: true, skin: 'ink' });
    const [bar] = (await rects('.text-pane .pager')).slice(-1);
    const [button] = await rects('.text-pane .pager .pane-button.active');
    const barColour = await app.execute(
      'return getComputedStyle(document.querySelectorAll(".text-pane .pager")[1]).backgroundColor.match(/\\d+/g).map(Number)',
    );
    const image = await shot();
    const y = Math.round((bar.top + bar.bottom) / 2);
    assert.ok(near(image.pixel(bar.right - 3, y), barColour), 'the paper shadow does not darken the bar');
    // The text of 同步 against the button's own background.
    const ground = image.pixel(button.left + 3, y);
    let best = 1;
    for (let x = button.left + 4; x < button.right - 4; x++)
      for (let yy = button.top + 4; yy < button.bottom - 4; yy++) best = Math.max(best, contrast(image.pixel(x, yy), ground));
    assert.ok(best >= 4.5, `同步 stands out from its button (contrast ${best.toFixed(2)}:1)`);
  });

  test('a single pane at 1,400 px shows paper 900 px wide, centred', async () => {
    await openReader({ companion: false, width: 1400 });
    const [paper] = await rects('.text-scroll');
    const image = await shot();
    const y = paper.top + 6; // above the first line of text
    const colour = image.pixel(Math.round((paper.left + paper.right) / 2), y);
    let left = Math.round((paper.left + paper.right) / 2);
    let right = left;
    while (left > 0 && near(image.pixel(left - 1, y), colour, 3)) left--;
    while (right < image.width - 1 && near(image.pixel(right + 1, y), colour, 3)) right++;
    assert.ok(Math.abs(right + 1 - left - 900) <= 1, `paper ${right + 1 - left} px wide`);
    assert.ok(Math.abs(left - (image.width - (right + 1))) <= 2, 'centred in the window');
  });
});
