// Two-column pages of a long text book in the real web view: the pane lays out only a window of
// blocks around the place, so turning on past the window's ends must go on with the right text and
// leave the page on screen as it was whenever the window moves; a larger and a smaller text keep the
// place, and the book's last page still shows 100%. With two linked panes of a 1,000,000-character
// book, a new text size or reading mode never holds the page's thread for long.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/app.mjs';
import { OPEN_FROM_SHELF, pressKey, STORE_TEXT_BOOKS, WAIT_FOR_LIBRARY, WAIT_FOR_TEXT_PANES } from './lib/library.mjs';
import { longChapters, textEpub } from '../browser/text-fixtures.mjs';

const BOOK = '5d0c2f8e-6b1a-4e3d-9c7f-2a4b6c8d0e1f';
const MAIN = '7a1e4c2b-3d5f-4a6b-8c9d-0e1f2a3b4c5d';
const OTHER = '8b2f5d3c-4e6a-4b7c-9d0e-1f2a3b4c5d6e';
const BLOCKS = 2400; // 120,000 characters: more than the pane lays out at once
const PAGE_DOWN = '\uE00F';
const PAGE_UP = '\uE00E';

// The blocks the page on screen shows (first and last index), whether each shown block's element
// holds its own text (every block begins with its number), the first block laid out, and the
// percentage; read once no frame is pending.
const SHOWN = `
  const done = arguments[arguments.length - 1];
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
    const content = document.querySelector('.text-reader .text-content');
    const view = content.closest('.page-view').getBoundingClientRect();
    const kids = [...content.children];
    const shown = [];
    let own = true;
    let first = -1;
    kids.forEach((el, i) => {
      if (el.hasAttribute('data-far') || el.hasAttribute('data-off')) return;
      if (first < 0) first = i;
      const on = [...el.getClientRects()].some((r) => r.height > 0 && r.right > view.left + 1 && r.left < view.right - 1);
      if (!on) return;
      shown.push(i);
      if (!el.textContent.startsWith(String(i))) own = false;
    });
    const percent = document.querySelector('.text-pane .pager-percent').textContent;
    done({ lo: shown[0], hi: shown[shown.length - 1], own, first, percent });
  }, 50)));`;

const CLICK = `
  const [label, done] = arguments;
  [...document.querySelectorAll('.text-reader button')].find((b) => b.textContent.trim() === label).click();
  done(true);`;

const SLIDE_TO = `
  const [value, done] = arguments;
  const input = document.querySelector('.text-pane .pager input[type=range]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, String(value));
  input.dispatchEvent(new Event('input', { bubbles: true }));
  done(true);`;

test('two-column pages of a long book turn on past the laid-out window, keep the place and reach 100%', async () => {
  const app = await launchApp();
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown');
    const base64 = (await textEpub({ title: '长书', chapters: longChapters(BLOCKS, 50) })).toString('base64');
    const books = [{ id: BOOK, title: '长书', addedAt: 1, base64, text: { block: 1200, frac: 0, parser: 2, progress: 0.5 } }];
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, books), 'stored');
    await app.execute(`localStorage.setItem('folimora.textMode', 'two'); localStorage.setItem('folimora.turnEffect', 'none');`);
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown again');
    assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '长书'), true);
    assert.equal(await app.executeAsync(WAIT_FOR_TEXT_PANES, 1), true, 'the book opens');

    let page = await app.executeAsync(SHOWN);
    assert.ok(page.lo <= 1200 && page.hi >= 1200, `the place is on the page shown (${page.lo}-${page.hi})`);
    assert.ok(page.first > 0, 'only a window of blocks is laid out');

    // On, then back, across the window's ends: each page goes on from the one before (a block cut
    // by the turn shows on both), and a page stays as it is while the window moves after a turn.
    const starts = new Set([page.first]);
    const turn = async (key, count) => {
      for (let i = 0; i < count; i++) {
        await pressKey(app, key);
        const next = await app.executeAsync(SHOWN);
        const again = await app.executeAsync(SHOWN);
        assert.deepEqual(again, next, 'the page stays as it is');
        assert.ok(next.own, 'every block shown holds its own text');
        if (key === PAGE_DOWN) assert.ok(next.lo >= page.hi && next.lo <= page.hi + 1, `page ${page.lo}-${page.hi}, then ${next.lo}-${next.hi}`);
        else assert.ok(next.hi <= page.lo && next.hi >= page.lo - 1, `page ${page.lo}-${page.hi}, then back ${next.lo}-${next.hi}`);
        starts.add(next.first);
        page = next;
      }
    };
    await turn(PAGE_DOWN, 45);
    assert.ok(page.lo > 1700, `the turns went past the first window (at ${page.lo})`);
    const forward = starts.size;
    assert.ok(forward > 1, 'the window moved on');
    await turn(PAGE_UP, 90);
    assert.ok(page.hi < 700, `the turns went back past the first window (at ${page.hi})`);
    assert.ok(starts.size > forward, 'the window moved back');

    // A larger text and back: the block the page began with stays on the page shown.
    const place = page.lo;
    for (const label of ['A＋', 'A−']) {
      await app.executeAsync(CLICK, label);
      const sized = await app.executeAsync(SHOWN);
      assert.ok(sized.lo <= place && sized.hi >= place, `${label}: block ${place} is on the page shown (${sized.lo}-${sized.hi})`);
    }

    // The book's end: the last block on the last page, at 100%, and no page after it.
    await app.executeAsync(SLIDE_TO, 1000);
    page = await app.executeAsync(SHOWN);
    assert.equal(page.hi, BLOCKS - 1, 'the last block is shown');
    assert.equal(page.percent, '100%');
    await pressKey(app, PAGE_DOWN);
    assert.deepEqual(await app.executeAsync(SHOWN), page, 'there is no page after the last');
    await pressKey(app, PAGE_UP);
    assert.ok((await app.executeAsync(SHOWN)).hi < page.lo, 'a page back');
    await pressKey(app, PAGE_DOWN);
    assert.deepEqual(await app.executeAsync(SHOWN), page, 'and on to the last page again');
  } finally {
    await app.close();
  }
});

// Clicks a toolbar button (or chooses a reading mode) in a task of its own and watches the page's
// thread with a loop of posted messages until it has been quiet for 600 ms (at most 8 s): the
// longest gap between two of them is the longest task that ran meanwhile, the widening of the
// laid-out blocks after the first frame included. Then, as SHOWN, the blocks on the page shown.
const LONGEST_TASK = `
  const [what, arg, done] = arguments;
  const channel = new MessageChannel();
  let last = performance.now();
  let longest = 0;
  let quietSince = last;
  let started = null;
  channel.port1.onmessage = () => {
    const now = performance.now();
    const gap = now - last;
    last = now;
    longest = Math.max(longest, gap);
    if (gap > 50) quietSince = now;
    if (started !== null && (now - quietSince > 600 || now - started > 8000)) {
      channel.port1.close();
      const content = document.querySelector('.text-reader .text-content');
      if (what === 'back') return done({ longest, shelf: document.querySelector('.library .shelf') !== null });
      const view = content.closest('.page-view').getBoundingClientRect();
      const shown = [...content.children].flatMap((el, i) =>
        !el.hasAttribute('data-far') && [...el.getClientRects()].some((r) => r.height > 0 && r.right > view.left + 1 && r.left < view.right - 1) ? [i] : []);
      done({ longest, lo: shown[0], hi: shown[shown.length - 1] });
      return;
    }
    channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  setTimeout(() => {
    last = started = performance.now();
    if (what === 'mode') {
      const select = document.querySelector('.text-reader select[title="阅读方式"]');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arg);
      select.dispatchEvent(new Event('change', { bubbles: true }));
    } else if (what === 'back') {
      // Not kept in a variable: a held button would keep the closed reader alive.
      [...document.querySelectorAll('.text-reader button')].find((b) => b.textContent.includes('书架')).click();
    } else {
      [...document.querySelectorAll('.text-reader button')].find((b) => b.textContent.trim() === arg).click();
    }
  }, 0);`;

test('two linked panes of a 1,000,000-character book in two columns: a new text size or mode, or "← 书架", never holds the page for 100 ms, and the place stays', async () => {
  const app = await launchApp();
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown');
    const base64 = (await textEpub({ title: '百万字', chapters: longChapters(20000, 50) })).toString('base64');
    const pairs = { [OTHER]: { anchors: [], auto: false, linked: true } };
    const books = [
      { id: MAIN, title: '原著', addedAt: 2, base64, text: { block: 12000, frac: 0.3, parser: 2, progress: 0.6, open: [OTHER], pairs } },
      { id: OTHER, title: '译本', addedAt: 1, base64, text: { block: 12000, frac: 0.3, parser: 2, progress: 0.6 } },
    ];
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, books), 'stored');
    await app.execute(`localStorage.setItem('folimora.textMode', 'two'); localStorage.setItem('folimora.turnEffect', 'none');`);
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true, 'the library is shown again');
    assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '原著'), true);
    assert.equal(await app.executeAsync(WAIT_FOR_TEXT_PANES, 2), true, 'both panes open');
    await new Promise((r) => setTimeout(r, 1500));

    // The place, block 12,000, stays on the page shown after each step once all is done.
    const place = 12000;
    const page = await app.executeAsync(SHOWN);
    assert.ok(page.lo <= place && page.hi >= place, `the place is on the page shown (${page.lo}-${page.hi})`);
    const steps = [
      ['button', 'A＋'],
      ['button', 'A＋'],
      ['button', 'A−'],
      ['mode', 'scroll'],
      ['mode', 'one'],
      ['mode', 'two'],
      ['button', 'A−'],
    ];
    for (const [what, arg] of steps) {
      const r = await app.executeAsync(LONGEST_TASK, what, arg);
      assert.ok(r.longest < 100, `${arg}: the longest task took ${r.longest.toFixed(0)} ms`);
      if (arg !== 'scroll') assert.ok(r.lo <= place && r.hi >= place, `${arg}: block ${place} is on the page shown (${r.lo}-${r.hi})`);
    }
    // Leaving both panes for the shelf lets go of their elements at once: that, too, in no long task.
    const r = await app.executeAsync(LONGEST_TASK, 'back', '← 书架');
    assert.ok(r.longest < 100, `← 书架: the longest task took ${r.longest.toFixed(0)} ms`);
    assert.equal(r.shelf, true, 'the shelf is shown');
  } finally {
    await app.close();
  }
});

