// The text reader in Chromium over the real database: opening older stored states, saving,
// linked scrolling, pins, hints, keys and text sizes.
import { test, expect, type Page } from '@playwright/test';
import type { HarnessServer } from './harness-server';
import { addBook, openHarness, startHarness, storedText } from './text-helpers';
import { paragraph, plainChapters, textEpub } from './text-fixtures.mjs';

let server: HarnessServer;
let origin: string;
const books = new Map<number, Buffer>();

test.beforeAll(async () => {
  ({ server, origin } = await startHarness());
});
test.afterAll(async () => {
  await server?.close();
});

/** A book of n paragraphs of 120 characters (cached per size). */
async function bookOf(n: number) {
  if (!books.has(n)) books.set(n, await textEpub({ title: `书${n}`, chapters: plainChapters(n) }));
  return books.get(n)!;
}

async function setUp(page: Page, list: { id: string; title: string; paras: number; text?: object }[]) {
  await openHarness(page, origin);
  for (const b of list) await addBook(page, b.id, b.title, await bookOf(b.paras), b.text);
}

async function openReader(page: Page, main: string, companions: string[] = []) {
  await page.evaluate(([m, c]) => window.harness.reader(m as string, c as string[]), [main, companions] as const);
  await expect(page.locator('.text-reader .text-content')).toHaveCount(1 + companions.length);
}

const panes = (page: Page) => page.locator('.text-reader .text-pane');
const percentOf = (page: Page, i: number) => panes(page).nth(i).locator('.pager-percent');
const sliderOf = (page: Page, i: number) => panes(page).nth(i).locator('input[type=range]');
const hints = (page: Page) => page.locator('.text-hint');
const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });

test('a state of the older extraction starts at its progress and is saved as parser 2 without gaps', async ({ page }) => {
  await setUp(page, [
    {
      id: 'm',
      title: '主',
      paras: 200,
      text: {
        block: 180,
        frac: 0.9,
        parser: 1,
        progress: 0.5,
        pairs: { c: { pos: { block: 3, frac: 0 }, anchors: [[100, 120]], auto: false, linked: false, pins: [[100, 120]], gaps: [[1], [2]], chars: [1, 1] } },
      },
    },
    { id: 'c', title: '伴', paras: 100 },
  ]);
  await openReader(page, 'm', ['c']);
  await expect(percentOf(page, 0)).toHaveText('50%');
  await expect(percentOf(page, 1)).toHaveText('50%');
  await expect.poll(async () => (await storedText(page, 'm'))?.parser).toBe(2);
  const text = (await storedText(page, 'm'))!;
  expect(text.progress).toBeCloseTo(0.5, 3);
  expect(text.open).toEqual(['c']);
  expect(text.pairs.c.gaps).toBeUndefined();
  expect(text.pairs.c.anchors.length).toBe(1);
  expect(text.pairs.c.pins.length).toBe(1);
  expect(text.pairs.c.linked).toBe(false);
  expect(text.pairs.c.pos.block).toBeGreaterThan(40);
});

test('an old single companion opens linked, is saved under pairs and the old field is dropped', async ({ page }) => {
  await setUp(page, [
    {
      id: 'm',
      title: '主',
      paras: 200,
      text: { block: 100, frac: 0, parser: 2, progress: 0.5, compare: { bookId: 'c', open: true, locked: true, anchors: [], pos: { block: 10, frac: 0 } } },
    },
    { id: 'c', title: '伴', paras: 200 },
  ]);
  await openReader(page, 'm', ['c']);
  await expect(button(page, '同步滚动')).toHaveClass(/active/);
  await expect.poll(async () => (await storedText(page, 'm'))?.pairs?.c?.linked).toBe(true);
  const text = (await storedText(page, 'm'))!;
  expect(text.compare).toBeUndefined();
  expect(text.pairs.c.chars).toEqual([expect.any(Number), expect.any(Number)]);
  // Linked without anchors: the companion was moved to the main book's fraction.
  await expect(percentOf(page, 1)).toHaveText(await percentOf(page, 0).innerText());
});

test('a pair made against other character counts is rescaled to the books as parsed now, its gaps dropped', async ({ page }) => {
  const pair = { anchors: [[400000, 100000]], pins: [[400000, 100000]], gaps: [[1], [2]], auto: false, linked: true, chars: [1000000, 500000] };
  await setUp(page, [
    { id: 'm', title: '主', paras: 100, text: { block: 0, frac: 0, parser: 2, progress: 0, pairs: { c: pair } } },
    { id: 'c', title: '伴', paras: 80 },
  ]);
  await openReader(page, 'm', ['c']);
  await expect.poll(async () => (await storedText(page, 'm'))?.pairs?.c?.chars?.[0]).not.toBe(1000000);
  const stored = (await storedText(page, 'm'))!.pairs.c;
  const [main, other] = stored.chars;
  expect(stored.anchors[0][0]).toBeCloseTo(0.4 * main, 6);
  expect(stored.anchors[0][1]).toBeCloseTo(0.2 * other, 6);
  expect(stored.pins).toEqual(stored.anchors);
  expect(stored.gaps).toBeUndefined();
  expect(stored.linked).toBe(true);
});

test('without anchors a linked companion follows proportionally', async ({ page }) => {
  await setUp(page, [
    { id: 'm', title: '主', paras: 300, text: { block: 0, frac: 0, parser: 2, progress: 0, pairs: { c: { anchors: [], auto: false, linked: true } } } },
    { id: 'c', title: '伴', paras: 170 },
  ]);
  await openReader(page, 'm', ['c']);
  await expect(button(page, '同步滚动')).toHaveClass(/active/);
  await sliderOf(page, 0).fill('400');
  await expect(percentOf(page, 0)).toHaveText('40%');
  await expect(percentOf(page, 1)).toHaveText('40%');
});

test('a companion never aligned shows the hint for a failed semantic alignment and unmatched headings', async ({ page }) => {
  await setUp(page, [
    { id: 'm', title: '主', paras: 50 },
    { id: 'c', title: '译本', paras: 50 },
  ]);
  await openReader(page, 'm', ['c']);
  await expect(hints(page)).toHaveText([
    '按意思对齐没做成：没有算好的向量。《译本》的章节标题和主书对不上，没能自动对齐。把这一本和主书各自滚到同一句话，再点它下方的“同步”，它就会跟着主书一起滚动。 读着读着错开了，就点“同步”放开、重新对好再点一次，对过的地方会被记住。',
  ]);
  // Linking clears the hint.
  await panes(page).nth(1).getByRole('button', { name: '同步' }).click();
  await expect(hints(page)).toHaveCount(0);
});

test('an alignment worker that cannot start is reported, and the next alignment makes a new one', async ({ page }) => {
  await page.route('**/alignWorker*', (route) => route.abort());
  await setUp(page, [
    { id: 'm', title: '主', paras: 50 },
    { id: 'c', title: '译本', paras: 50 },
    { id: 'd', title: '另一译本', paras: 50 },
  ]);
  await openReader(page, 'm', ['c']);
  await expect(hints(page).first()).toContainText('按意思对齐没做成：对齐程序启动不了');
  // Once the script loads again, the next alignment reaches a new worker (which, in a plain browser, has no vectors).
  await page.unroute('**/alignWorker*');
  await openReader(page, 'm', ['d']);
  await expect(hints(page).first()).toContainText('按意思对齐没做成：没有算好的向量');
});

test('pin mode: a main block then a companion block stores one pin; out of pin mode a click marks the counterparts', async ({ page }) => {
  await setUp(page, [
    // One chapter each, so the chapter numbers give no anchors of their own.
    { id: 'm', title: '主', paras: 50 },
    { id: 'c', title: '伴', paras: 50 },
  ]);
  await openReader(page, 'm', ['c']);
  await button(page, '钉对应点').click();
  await expect(hints(page).first()).toHaveText('在两边各点一段意思相同的话，就钉成一处对应。可以钉很多处；钉完再点一次“钉对应点”退出。');
  const block = (pane: number, i: number) => panes(page).nth(pane).locator('.text-content > div').nth(i);
  await block(0, 5).click();
  await block(0, 6).click(); // same side again only moves the first pick
  await block(1, 9).click();
  await expect(block(0, 6)).toHaveClass(/picked/);
  await expect(block(1, 9)).toHaveClass(/picked/);
  await expect.poll(async () => (await storedText(page, 'm'))?.pairs?.c?.pins?.length).toBe(1);
  const pair = (await storedText(page, 'm'))!.pairs.c;
  expect(pair.pins[0][0]).toBeGreaterThan(0);
  expect(pair.pins[0][1]).toBeGreaterThan(pair.pins[0][0]); // block 9 starts after block 6 in a book of equal paragraphs
  expect(pair.anchors).toEqual(pair.pins);
  expect(pair.linked).toBe(true);
  expect(pair.auto).toBe(false);
  // Out of pin mode a click marks the block and its counterpart.
  await button(page, '钉对应点').click();
  await block(0, 20).click();
  await expect(block(0, 20)).toHaveClass(/picked/);
  await expect(panes(page).nth(1).locator('.text-content > .picked')).toHaveCount(1);
});

test('a save that fails shows why until a later save succeeds', async ({ page }) => {
  await setUp(page, [{ id: 'm', title: '主', paras: 400 }]);
  await openReader(page, 'm');
  await page.evaluate(() => {
    const put = IDBObjectStore.prototype.put;
    const w = window as unknown as { failPuts: boolean };
    w.failPuts = true;
    IDBObjectStore.prototype.put = function (this: IDBObjectStore, ...args: Parameters<typeof put>) {
      if (w.failPuts) throw new DOMException('磁盘坏了', 'UnknownError');
      return put.apply(this, args);
    };
  });
  const notice = page.locator('.text-reader .save-failure');
  await panes(page).first().locator('.text-scroll').hover();
  await page.mouse.wheel(0, 600);
  await expect(notice).toHaveText('阅读位置没能保存：书库写入出错（UnknownError：磁盘坏了）');
  await page.evaluate(() => ((window as unknown as { failPuts: boolean }).failPuts = false));
  await page.mouse.wheel(0, 600);
  await expect(notice).toHaveCount(0);
  expect((await storedText(page, 'm'))?.progress).toBeGreaterThan(0);
});

test('scrolling saves at most once per 400 ms, blur saves at once', async ({ page }) => {
  // A save starts a read-write transaction on the books (its write follows the read in it).
  await page.addInitScript(() => {
    const transaction = IDBDatabase.prototype.transaction;
    (window as unknown as { puts: number[] }).puts = [];
    IDBDatabase.prototype.transaction = function (this: IDBDatabase, ...args: Parameters<typeof transaction>) {
      const [names, mode] = args;
      if (mode === 'readwrite' && [names].flat().includes('books')) (window as unknown as { puts: number[] }).puts.push(performance.now());
      return transaction.apply(this, args);
    };
  });
  await setUp(page, [{ id: 'm', title: '主', paras: 400 }]);
  await openReader(page, 'm');
  await page.waitForTimeout(600);
  const puts = () => page.evaluate(() => (window as unknown as { puts: number[] }).puts.slice());
  const before = (await puts()).length;
  await panes(page).first().locator('.text-scroll').hover();
  for (let i = 0; i < 30; i++) {
    await page.mouse.wheel(0, 120);
    await page.waitForTimeout(40);
  }
  await page.waitForTimeout(500);
  const during = (await puts()).slice(before);
  expect(during.length).toBeGreaterThan(1);
  for (let i = 1; i < during.length; i++) expect(during[i] - during[i - 1]).toBeGreaterThanOrEqual(395);
  // A move, then the window loses focus at once: written without waiting for the interval.
  await page.mouse.wheel(0, 300);
  await expect.poll(async () => (await puts()).length).toBeGreaterThan(before + during.length);
  const count = (await puts()).length;
  await page.mouse.wheel(0, 300);
  await page.waitForTimeout(60);
  const t0 = await page.evaluate(() => {
    window.dispatchEvent(new Event('blur'));
    return performance.now();
  });
  await expect.poll(async () => (await puts()).length).toBeGreaterThan(count);
  const last = (await puts()).at(-1)!;
  expect(last - t0).toBeLessThan(200);
});

test('keys: Space in a text field does not turn, Space elsewhere does; "l" and "L" link', async ({ page }) => {
  await setUp(page, [
    { id: 'm', title: '主', paras: 300, text: { block: 0, frac: 0, parser: 2, progress: 0, pairs: { c: { anchors: [], auto: false, linked: false } } } },
    { id: 'c', title: '伴', paras: 300 },
  ]);
  await page.evaluate(() => localStorage.setItem('folimora.textMode', 'one'));
  await openReader(page, 'm', ['c']);
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.id = 'question';
    document.body.append(input);
  });
  const shown = () => panes(page).first().locator('.page-strip').evaluate((el) => el.style.transform);
  await page.locator('#question').focus();
  await page.keyboard.press('Space');
  await page.waitForTimeout(100);
  expect(await shown()).toBe('translateX(0px)');
  await page.locator('#question').evaluate((el) => (el as HTMLInputElement).blur());
  await page.keyboard.press('Space');
  await expect.poll(shown).toMatch(/translateX\(-\d+px\)/);
  const link = button(page, '同步滚动');
  await expect(link).not.toHaveClass(/active/);
  await page.keyboard.press('l');
  await expect(link).toHaveClass(/active/);
  await page.keyboard.press('Shift+L');
  await expect(link).not.toHaveClass(/active/);
});

test('a stored text size 17 reads as 18, and "A＋" stops at 30', async ({ page }) => {
  await setUp(page, [{ id: 'm', title: '主', paras: 20 }]);
  await page.evaluate(() => localStorage.setItem('folimora.textSize', '17'));
  await openReader(page, 'm');
  const size = () => page.locator('.text-reader').evaluate((el) => el.style.getPropertyValue('--text-size'));
  expect(await size()).toBe('18px');
  for (const expected of ['20px', '23px', '26px', '30px']) {
    await button(page, 'A＋').click();
    expect(await size()).toBe(expected);
  }
  await expect(button(page, 'A＋')).toBeDisabled();
  expect(await page.evaluate(() => localStorage.getItem('folimora.textSize'))).toBe('30');
  await button(page, 'A−').click();
  await expect(button(page, 'A＋')).toBeEnabled();
});

test('linked panes never echo: one move of any of three moves the other two once', async ({ page }) => {
  await page.addInitScript(() => {
    const desc = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop')!;
    const sets: number[] = [];
    (window as unknown as { sets: number[] }).sets = sets;
    Object.defineProperty(Element.prototype, 'scrollTop', {
      get: desc.get,
      set(this: Element, v: number) {
        if (this.classList.contains('text-scroll')) sets.push([...document.querySelectorAll('.text-scroll')].indexOf(this));
        desc.set!.call(this, v);
      },
      configurable: true,
    });
  });
  const linked = { anchors: [], auto: false, linked: true };
  await setUp(page, [
    { id: 'm', title: '主', paras: 300, text: { block: 0, frac: 0, parser: 2, progress: 0, pairs: { a: linked, b: linked } } },
    { id: 'a', title: '甲', paras: 360 },
    { id: 'b', title: '乙', paras: 240 },
  ]);
  await openReader(page, 'm', ['a', 'b']);
  await expect(panes(page).nth(2).getByRole('button', { name: '同步' })).toHaveClass(/active/);
  await page.waitForTimeout(500);
  const scrollers = page.locator('.text-scroll');
  for (const source of [0, 1, 2]) {
    await page.evaluate(() => ((window as unknown as { sets: number[] }).sets.length = 0));
    // A move of the reader in one pane (the page's own setter calls are counted too).
    await scrollers.nth(source).evaluate((el) => el.scrollBy(0, 2500));
    await page.waitForTimeout(400);
    const sets = await page.evaluate(() => (window as unknown as { sets: number[] }).sets.slice());
    expect(sets.sort(), `moving pane ${source}`).toEqual([0, 1, 2].filter((i) => i !== source));
  }
  const pcts = await Promise.all([0, 1, 2].map((i) => percentOf(page, i).innerText()));
  const values = pcts.map((p) => parseInt(p, 10));
  expect(Math.max(...values) - Math.min(...values)).toBeLessThanOrEqual(1);
});

test('in the app: a book imported on the shelf opens in the reader, and its progress shows after "← 书架"', async ({ page }) => {
  await page.goto('/index.html');
  await expect(page.locator('.library')).toBeVisible();
  await page.locator('input[type=file]').setInputFiles([{ name: '长书.epub', mimeType: 'application/epub+zip', buffer: await bookOf(200) }]);
  await expect(page.locator('.shelf .book-meta')).toHaveText(['读到 0%']);
  await page.locator('.shelf .book').first().click();
  await expect(page.locator('.text-reader .text-content > div')).not.toHaveCount(0);
  const box = await page.locator('.text-reader .text-scroll').boundingBox();
  expect(box!.height).toBeGreaterThan(300);
  await page.locator('.text-reader .pager input[type=range]').fill('500');
  await expect(page.locator('.text-reader .pager-percent')).toHaveText('50%');
  await button(page, '← 书架').click();
  await expect(page.locator('.shelf .book-meta')).toHaveText(['读到 50%']);
});

test('a click on an open aside marks nothing, in pin mode or not', async ({ page }) => {
  await openHarness(page, origin);
  const chapters = [`${paragraph(0)}<aside epub:type="footnote"><p>注一：出处。</p></aside>${paragraph(1)}`];
  await addBook(page, 'm', '主', await textEpub({ title: '主', chapters }));
  await addBook(page, 'c', '伴', await bookOf(20));
  await openReader(page, 'm', ['c']);
  const main = panes(page).first();
  await main.locator('.aside-toggle').click();
  for (const pin of [false, true]) {
    if (pin) await button(page, '钉对应点').click();
    await main.locator('.aside p').click();
    await expect(page.locator('.text-content > .picked')).toHaveCount(0);
  }
  await main.locator('.text-content > div').last().click();
  await expect(main.locator('.text-content > .picked')).toHaveCount(1);
});

test('adding a companion with the picker, closing it and adding it again at its saved place', async ({ page }) => {
  await setUp(page, [
    { id: 'm', title: '主', paras: 200, text: { block: 0, frac: 0, parser: 2, progress: 0 } },
    { id: 'c', title: '伴', paras: 200 },
  ]);
  await openReader(page, 'm');
  await expect(button(page, '同步滚动')).toHaveCount(0);
  await button(page, '并列').click();
  await page.locator('.dialog.picker .book', { hasText: '伴' }).click();
  await expect(page.locator('.dialog.picker')).toHaveCount(0);
  await expect(panes(page)).toHaveCount(2);
  await expect(button(page, '加一本')).toHaveClass(/active/);
  await expect(hints(page)).toHaveCount(1);
  await sliderOf(page, 1).fill('300');
  await expect.poll(async () => (await storedText(page, 'm'))?.pairs?.c?.pos?.block ?? 0).toBeGreaterThan(50);
  expect((await storedText(page, 'm'))!.open).toEqual(['c']);
  await panes(page).nth(1).getByRole('button', { name: '×' }).click();
  await expect(panes(page)).toHaveCount(1);
  await expect.poll(async () => (await storedText(page, 'm'))?.open).toEqual([]);
  expect((await storedText(page, 'm'))!.pairs.c).toBeTruthy();
  await button(page, '并列').click();
  await page.locator('.dialog.picker .book', { hasText: '伴' }).click();
  await expect(percentOf(page, 1)).toHaveText('30%');
});
