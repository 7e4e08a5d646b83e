// The text pane in Chromium: paged geometry, keeping the place across re-layouts, the end of a
// book, folded asides, lazy images and which moves are reported.
import { test, expect, type Page } from '@playwright/test';
import type { HarnessServer } from './harness-server';
import { addBook, openHarness, startHarness } from './text-helpers';
import { paragraph, plainChapters, png, textEpub } from './text-fixtures.mjs';

let server: HarnessServer;
let origin: string;

test.beforeAll(async () => {
  ({ server, origin } = await startHarness());
});
test.afterAll(async () => {
  await server?.close();
});

const scroller = (page: Page) => page.locator('.text-scroll');
const percent = (page: Page) => page.locator('.pager-percent');

async function mountPane(page: Page, options: object) {
  await page.evaluate((o) => window.harness.pane(o as never), options);
  await expect(page.locator('.text-content')).toBeAttached();
  await expect.poll(() => page.evaluate(() => window.harness.events.some((e) => e.type === 'ready'))).toBe(true);
}

const moves = (page: Page) => page.evaluate(() => window.harness.events.filter((e) => e.type === 'move').length);

/** Whether the pane's current block is on screen at the top of the scroller or on the page shown. */
async function placeIsVisible(page: Page) {
  return page.evaluate(() => {
    const h = window.harness.handle!;
    const block = h.pos().block;
    const el = document.querySelector('.text-content')!.children[block] as HTMLElement;
    const view = document.querySelector('.text-scroll')!.getBoundingClientRect();
    const frame = document.querySelector('.paged .page-view')?.getBoundingClientRect() ?? view;
    const rects = [...el.getClientRects()];
    return {
      block,
      visible: rects.some((r) => r.bottom > frame.top && r.top < frame.bottom && r.right > frame.left && r.left < frame.right),
    };
  });
}

test('paged geometry at 1000 x 800 and 120 px wide, and the step of one turn', async ({ page }) => {
  await openHarness(page, origin);
  await addBook(page, 'b', '长书', await textEpub({ title: '长书', chapters: plainChapters(200) }));
  const cases = [
    { mode: 'one', width: 1000, column: 640, pageWidth: 640, step: 708 },
    { mode: 'two', width: 1000, column: 432, pageWidth: 932, step: 1000 },
    { mode: 'one', width: 120, column: 80, pageWidth: 80, step: 148 },
  ];
  for (const c of cases) {
    await mountPane(page, { id: 'b', mode: c.mode, width: c.width, height: 800 });
    const size = await scroller(page).evaluate((el) => ({
      w: el.clientWidth,
      h: el.clientHeight,
      col: el.style.getPropertyValue('--col-w'),
      page: el.style.getPropertyValue('--page-w'),
      height: el.style.getPropertyValue('--page-h'),
      gap: el.style.getPropertyValue('--col-gap'),
    }));
    expect(size).toEqual({ w: c.width, h: 800, col: `${c.column}px`, page: `${c.pageWidth}px`, height: '766px', gap: '68px' });
    const left = () => page.locator('.text-content').evaluate((el) => el.getBoundingClientRect().left);
    const before = await left();
    await page.getByRole('button', { name: '下一页' }).click();
    await expect.poll(async () => before - (await left())).toBe(c.step);
    expect(await moves(page)).toBe(1);
  }
});

test('turning back on the first page does nothing; programme moves are not reported, the slider is', async ({ page }) => {
  await openHarness(page, origin);
  await addBook(page, 'b', '长书', await textEpub({ title: '长书', chapters: plainChapters(200) }));
  await mountPane(page, { id: 'b', mode: 'one' });
  await page.getByRole('button', { name: '上一页' }).click();
  await page.evaluate(() => window.harness.handle!.scrollToOffset(5000));
  await page.waitForTimeout(100);
  expect(await moves(page)).toBe(0);
  expect(await page.evaluate(() => window.harness.handle!.offset())).toBeGreaterThan(4500);
  await page.locator('.pager input[type=range]').fill('500');
  await expect(percent(page)).toHaveText(/^(49|50|51)%$/);
  expect(await moves(page)).toBe(1);

  // Scroll mode: the reader's scrolling is reported, the programme's is not.
  await page.evaluate(() => window.harness.update({ mode: 'scroll' }));
  await page.evaluate(() => window.harness.handle!.scrollToOffset(9000));
  await page.waitForTimeout(150);
  expect(await moves(page)).toBe(1);
  await scroller(page).hover();
  await page.mouse.wheel(0, 400);
  await expect.poll(() => moves(page)).toBeGreaterThan(1);
});

test('the place stays on screen after a larger text, a mode switch and a resize', async ({ page }) => {
  await openHarness(page, origin);
  await addBook(page, 'b', '长书', await textEpub({ title: '长书', chapters: plainChapters(400) }));
  await mountPane(page, { id: 'b', mode: 'scroll', initial: { block: 250, frac: 0.4 } });
  const start = await placeIsVisible(page);
  expect(start).toEqual({ block: 250, visible: true });
  const steps: object[] = [{ size: 23 }, { mode: 'one' }, { width: 640 }, { mode: 'two', width: 1000 }, { mode: 'scroll', size: 14 }];
  for (const change of steps) {
    await page.evaluate((c) => window.harness.update(c as never), change);
    await page.waitForTimeout(50);
    expect(await placeIsVisible(page), JSON.stringify(change)).toEqual({ block: 250, visible: true });
  }
  expect(await moves(page)).toBe(0);
});

test('a book ending with an image shows 100% at its end', async ({ page }) => {
  await openHarness(page, origin);
  const chapters = [`${[0, 1, 2, 3, 4, 5].map((i) => paragraph(i)).join('')}<p><img src="end.png"/></p>`];
  await addBook(page, 'b', '图尾', await textEpub({ title: '图尾', chapters, images: [['end.png', png(300, 200, [10, 90, 200])]] }));
  for (const mode of ['scroll', 'one']) {
    await mountPane(page, { id: 'b', mode, height: 400 });
    if (mode === 'scroll') await scroller(page).evaluate((el) => el.scrollTo(0, el.scrollHeight));
    else for (let i = 0; i < 6; i++) await page.getByRole('button', { name: '下一页' }).click();
    await expect(percent(page)).toHaveText('100%');
    const ratio = await page.evaluate(() => window.harness.handle!.offset() / window.harness.handle!.chars());
    expect(ratio).toBeLessThanOrEqual(1);
  }
});

test('an aside group folds behind one toggle, and the toggle never picks', async ({ page }) => {
  await openHarness(page, origin);
  const chapters = [
    `${paragraph(0)}<div class="pg-boilerplate"><p>本书版权所有。</p></div><aside epub:type="footnote"><p>注一：出处。</p></aside>${paragraph(1)}`,
  ];
  await addBook(page, 'b', '注书', await textEpub({ title: '注书', chapters }));
  await mountPane(page, { id: 'b', pick: true });
  const toggles = page.locator('.aside-toggle');
  await expect(toggles).toHaveCount(1);
  await expect(toggles).toHaveText('版权说明 ▸');
  await expect(toggles).toHaveAttribute('aria-expanded', 'false');
  await expect(page.locator('.aside p')).toHaveCount(0);
  await toggles.click();
  await expect(toggles).toHaveText('版权说明 ▾');
  await expect(page.locator('.aside p')).toHaveText(['本书版权所有。', '注一：出处。']);
  await toggles.click();
  await expect(page.locator('.aside p')).toHaveCount(0);
  expect(await page.evaluate(() => window.harness.events.filter((e) => e.type === 'pick'))).toEqual([]);
  // A plain click on a paragraph picks its block; with text selected it does not.
  await page.locator('.text-content > div').last().click();
  expect(await page.evaluate(() => window.harness.events.filter((e) => e.type === 'pick').map((e) => e.value))).toEqual([3]);
  await page.locator('.text-content > div').first().dblclick();
  expect(await page.evaluate(() => window.harness.events.filter((e) => e.type === 'pick').length)).toBe(2);
});

test('images load a few pages ahead and no farther', async ({ page }) => {
  await openHarness(page, origin);
  // An image after every 4 paragraphs, so each of the first pages holds one or more.
  const body: string[] = [];
  const images: [string, Buffer][] = [];
  for (let i = 0; i < 120; i++) {
    body.push(paragraph(i, 200));
    if (i % 4 === 3) {
      const name = `p${i}.png`;
      images.push([name, png(40, 30, [i, 100, 150])]);
      body.push(`<p><img src="${name}"/></p>`);
    }
  }
  await addBook(page, 'b', '插图', await textEpub({ title: '插图', chapters: [body.join('')], images }));
  await mountPane(page, { id: 'b', mode: 'one', width: 1000, height: 800 });
  const byPage = () =>
    page.evaluate(() => {
      const content = document.querySelector('.text-content')!;
      const left = document.querySelector('.page-view')!.getBoundingClientRect().left;
      return [...content.querySelectorAll('.text-image')].map((el) => ({
        page: Math.floor((el.getBoundingClientRect().left - left + 1) / 708),
        loaded: el.querySelector('img') !== null,
      }));
    });
  // 3,000 px to the side reach the pages starting less than 3,640 px from the page's left: up to page 5.
  const nearLoaded = async () => (await byPage()).filter((i) => i.page <= 5).every((i) => i.loaded);
  await expect.poll(nearLoaded).toBe(true);
  const first = await byPage();
  expect(first.some((i) => i.page >= 4 && i.page <= 5)).toBe(true);
  expect(first.filter((i) => i.page >= 6).length).toBeGreaterThan(0);
  expect(first.filter((i) => i.page >= 6 && i.loaded)).toEqual([]);
  // Two pages on, the images four pages ahead of the new page load.
  await page.getByRole('button', { name: '下一页' }).click();
  await page.getByRole('button', { name: '下一页' }).click();
  await expect.poll(nearLoaded).toBe(true);
  expect((await byPage()).filter((i) => i.page >= 6 && i.loaded)).toEqual([]);
});

test('a long book keeps its place and shows its text while scrolled far, resized and switched', async ({ page }) => {
  await openHarness(page, origin);
  // 180,000 characters: long enough that scroll mode lays out only the part around the place.
  await addBook(page, 'l', '长卷', await textEpub({ title: '长卷', chapters: plainChapters(1500) }));
  await mountPane(page, { id: 'l', mode: 'scroll', initial: { block: 1200, frac: 0.4 } });
  expect(await placeIsVisible(page)).toEqual({ block: 1200, visible: true });
  for (const change of [{ size: 23 }, { width: 640 }, { mode: 'two', width: 1000 }, { mode: 'scroll' }, { size: 16 }]) {
    await page.evaluate((c) => window.harness.update(c as never), change);
    await page.waitForTimeout(50);
    expect(await placeIsVisible(page), JSON.stringify(change)).toEqual({ block: 1200, visible: true });
  }
  expect(await moves(page)).toBe(0);
  // From near the start, scroll on past where the laid-out part first ended, and back up.
  await page.evaluate(() => window.harness.handle!.scrollToOffset(1000));
  for (const step of [700, -700]) {
    const seen = await page.evaluate(async (step) => {
      const el = document.querySelector('.text-scroll') as HTMLElement;
      const out: { block: number; text: boolean; onScreen: boolean }[] = [];
      for (let i = 0; i < 120; i++) {
        el.scrollTop += step;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(null))));
        const block = window.harness.handle!.pos().block;
        const kid = document.querySelector('.text-content')!.children[block] as HTMLElement;
        const r = kid.getBoundingClientRect();
        const view = el.getBoundingClientRect();
        out.push({ block, text: kid.innerText.trim().length > 0, onScreen: r.bottom > view.top && r.top < view.top + 5 });
      }
      return out;
    }, step);
    expect(seen.every((s) => s.text && s.onScreen), JSON.stringify(seen.filter((s) => !s.text || !s.onScreen))).toBe(true);
    if (step > 0) expect(seen[seen.length - 1].block).toBeGreaterThan(500);
  }
  expect(await moves(page)).toBeGreaterThan(100);
});

test('a long book widens a new layout without moving a stand-in into the rendered tree', async ({ page }) => {
  await openHarness(page, origin);
  // 180,000 characters in 1,500 blocks: a re-layout lays out about 70 blocks round the place
  // first, then widens to about 250 on each side.
  await addBook(page, 'l', '长卷', await textEpub({ title: '长卷', chapters: plainChapters(1500) }));
  await mountPane(page, { id: 'l', mode: 'scroll', initial: { block: 1200, frac: 0 } });
  for (const change of [{ size: 23 }, { mode: 'two', width: 1000 }, { mode: 'scroll' }, { size: 16 }]) {
    const r = await page.evaluate(async (c) => {
      const content = document.querySelector('.text-content')!;
      const kid = (i: number) => content.children[i] as HTMLElement;
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      performance.clearMarks('text-laid-out');
      window.harness.update(c as never);
      // Laid out anew round the place (block 1390 is beyond it), then widened: a stand-in moved
      // into the slot meanwhile makes the app's web view build the boxes of every block laid out
      // again, so the widening should only fill stand-ins already there.
      while (kid(1390).textContent !== '') await frame();
      let moved = 0;
      const watch = new MutationObserver((list) => (moved += list.length));
      watch.observe(content, { subtree: true, attributeFilter: ['slot'] });
      while (performance.getEntriesByName('text-laid-out').length === 0) await frame();
      watch.disconnect();
      return { moved, widened: kid(1390).textContent !== '', far: kid(100).getAttribute('slot') };
    }, change);
    expect(r, JSON.stringify(change)).toEqual({ moved: 0, widened: true, far: 'out' });
    expect(await placeIsVisible(page), JSON.stringify(change)).toEqual({ block: 1200, visible: true });
  }
});

test('a long book: a far block is empty until it comes near, keeps its mark meanwhile, and picks once shown', async ({ page }) => {
  await openHarness(page, origin);
  await addBook(page, 'l', '长卷', await textEpub({ title: '长卷', chapters: plainChapters(1500) }));
  await mountPane(page, { id: 'l', mode: 'scroll', initial: { block: 1200, frac: 0 }, pick: true, highlight: 100 });
  const block = (i: number) =>
    page.evaluate((i) => {
      const el = document.querySelector('.text-content')!.children[i] as HTMLElement;
      const runs = window.harness.handle!.blocks()[i].runs ?? [];
      return {
        text: el.textContent ?? '',
        own: runs.join(''),
        picked: el.classList.contains('picked'),
      };
    }, i);
  const far = await block(100);
  expect(far).toMatchObject({ text: '', picked: true });
  // The blocks not laid out still take the room of the whole book.
  expect(await scroller(page).evaluate((el) => el.scrollHeight)).toBeGreaterThan(1500 * 40);
  const near = await block(1200);
  expect(near.text).toBe(near.own);
  // Few elements for the whole book: the blocks themselves and the content of those laid out.
  const elements = await page.evaluate(() => document.querySelectorAll('.text-content *').length);
  expect(elements).toBeLessThan(1500 + 1000);

  await page.evaluate(() => window.harness.handle!.scrollToOffset(window.harness.handle!.blocks()[100].start));
  const shown = await block(100);
  expect(shown).toMatchObject({ text: shown.own, picked: true });
  expect(shown.own).toContain('段');
  await page.locator('.text-content > :nth-child(101) p').click();
  expect(await page.evaluate(() => window.harness.events.filter((e) => e.type === 'pick').map((e) => e.value))).toEqual([100]);

  await page.evaluate(() => window.harness.handle!.scrollToOffset(window.harness.handle!.blocks()[1200].start));
  expect(await block(100)).toMatchObject({ text: '', picked: true });
  expect(await placeIsVisible(page)).toEqual({ block: 1200, visible: true });

  // Through the pages and back: the blocks outside take the same room again.
  const height = () => scroller(page).evaluate((el) => el.scrollHeight);
  const before = await height();
  for (const mode of ['two', 'scroll']) {
    await page.evaluate((mode) => window.harness.update({ mode } as never), mode);
    await page.waitForTimeout(50);
  }
  expect(Math.abs((await height()) / before - 1)).toBeLessThan(0.05);
  expect(await placeIsVisible(page)).toEqual({ block: 1200, visible: true });
});
