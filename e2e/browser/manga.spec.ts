// The comic reader in a plain browser over Chromium's real IndexedDB: spreads, right-to-left, linked
// companions and what is saved, keys, turn animations and the fit-width pan.
import { test, expect, type Page } from '@playwright/test';
import { BlobWriter, Uint8ArrayReader, ZipWriter } from '@zip.js/zip.js';
import { png } from './library-fixtures.mjs';

/** A comic archive whose page i is `size(i)` pixels (so pages can be told apart by their shape). */
async function comicArchive(pages: number, size: (i: number) => [number, number] = () => [60, 90]): Promise<string> {
  const writer = new ZipWriter(new BlobWriter('application/zip'));
  for (let i = 0; i < pages; i++) {
    const [w, h] = size(i);
    await writer.add(`${String(i + 1).padStart(3, '0')}.png`, new Uint8ArrayReader(new Uint8Array(png(w, h, [200, 60 + i * 5, 40]))));
  }
  const blob = await writer.close();
  return Buffer.from(await blob.arrayBuffer()).toString('base64');
}

interface Seed {
  id: string;
  title: string;
  pages: number;
  lastPage?: number;
  rtl?: boolean;
  addedAt: number;
  /** Base64 of the archive; absent: the book's file is missing. */
  file?: string;
  compares?: { bookId: string; page: number; locked: boolean }[];
  compare?: { bookId: string; page: number; locked: boolean };
}

async function seed(page: Page, books: Seed[], storage: Record<string, string> = {}) {
  await page.goto('/index.html');
  await expect(page.locator('.library .empty, .library .shelf')).toBeVisible();
  await page.evaluate(
    async ({ books, storage }) => {
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const r = indexedDB.open('folimora');
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
      const tx = db.transaction(['books', 'files'], 'readwrite');
      for (const b of books) {
        const { file, pages, ...rest } = b;
        tx.objectStore('books').put({
          author: '',
          fileName: `${b.id}.cbz`,
          rtl: false,
          lastPage: 0,
          cover: null,
          pageCount: pages,
          ...rest,
        });
        if (file) {
          const bytes = Uint8Array.from(atob(file), (c) => c.charCodeAt(0));
          tx.objectStore('files').put(new File([bytes], `${b.id}.cbz`, { type: 'application/zip' }), b.id);
        }
      }
      await new Promise((resolve, reject) => {
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
    },
    { books, storage },
  );
  await page.reload();
  await expect(page.locator('.library .shelf')).toBeVisible();
}

async function openBook(page: Page, title: string) {
  await page.locator('.shelf .book', { hasText: title }).first().click();
  await expect(page.locator('.manga-reader')).toBeVisible();
}

async function storedBook(page: Page, id: string) {
  return page.evaluate(async (id) => {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const r = indexedDB.open('folimora');
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    const rec = await new Promise<Record<string, unknown>>((resolve, reject) => {
      const q = db.transaction('books').objectStore('books').get(id);
      q.onsuccess = () => resolve(q.result);
      q.onerror = () => reject(q.error);
    });
    db.close();
    return rec;
  }, id);
}

/** Records every value data-turn / data-turn-dir take on the root. */
async function watchTurnAttributes(page: Page) {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { turnsSeen: string[] }).turnsSeen = seen;
    new MutationObserver(() => {
      const root = document.documentElement;
      if (root.hasAttribute('data-turn')) seen.push(`${root.getAttribute('data-turn')}/${root.getAttribute('data-turn-dir')}`);
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['data-turn', 'data-turn-dir'] });
  });
}
const turnsSeen = (page: Page) => page.evaluate(() => (window as unknown as { turnsSeen: string[] }).turnsSeen);

/** Sets a range slider the way a user's drag does (React listens to input events). */
async function seek(page: Page, slider: ReturnType<Page['locator']>, value: number) {
  await slider.evaluate((el, value) => {
    const input = el as HTMLInputElement;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, String(value));
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

const mainLabel = (page: Page) => page.locator('.manga-reader > .pager .pager-label');
const mainPages = (page: Page) => page.locator('.stage[data-turn-slot="a"] > .page');

async function loadedPages(page: Page, count: number) {
  await expect(mainPages(page)).toHaveCount(count);
  await expect
    .poll(() => mainPages(page).evaluateAll((els) => els.every((el) => (el.querySelector('img') as HTMLImageElement | null)?.complete && (el.querySelector('img') as HTMLImageElement).naturalWidth > 0)))
    .toBe(true);
}

test.describe('spreads and direction', () => {
  test('ArrowRight from the cover shows 2–3, and the last spread does not turn', async ({ page }) => {
    await seed(page, [{ id: 'm', title: '七页', pages: 7, addedAt: 1, file: await comicArchive(7) }], { 'folimora.double': '1' });
    await openBook(page, '七页');
    await expect(mainLabel(page)).toHaveText('1 / 7');
    await page.keyboard.press('ArrowRight');
    await expect(mainLabel(page)).toHaveText('2–3 / 7');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await expect(mainLabel(page)).toHaveText('6–7 / 7');
    await expect(page.locator('html')).not.toHaveAttribute('data-turn');
    await watchTurnAttributes(page);
    await page.keyboard.press('ArrowRight');
    await page.waitForTimeout(300);
    await expect(mainLabel(page)).toHaveText('6–7 / 7');
    expect(await turnsSeen(page)).toEqual([]);
    await expect.poll(async () => (await storedBook(page, 'm')).lastPage).toBe(5);
  });

  test('right-to-left puts the higher page at the left and turns on from the left zone', async ({ page }) => {
    // Page i is 50 + 10i pixels wide, so the boxes' widths tell the pages apart.
    const file = await comicArchive(7, (i) => [50 + 10 * i, 100]);
    await seed(page, [{ id: 'm', title: '右开', pages: 7, lastPage: 4, rtl: true, addedAt: 1, file }], { 'folimora.double': '1', 'folimora.turnEffect': 'none' });
    await openBook(page, '右开');
    await expect(mainLabel(page)).toHaveText('4–5 / 7');
    await expect(page.getByRole('button', { name: '右→左' })).toBeVisible();
    await loadedPages(page, 2);
    const boxes = await mainPages(page).evaluateAll((els) => els.map((el) => el.getBoundingClientRect()));
    expect(boxes[0].x).toBeLessThan(boxes[1].x);
    expect(boxes[0].width).toBeGreaterThan(boxes[1].width); // page 4 (90 px) stands left of page 3 (80 px)

    const stage = page.locator('.stage[data-turn-slot="a"]');
    const box = (await stage.boundingBox())!;
    await page.mouse.click(box.x + box.width * 0.1, box.y + box.height / 2);
    await expect(mainLabel(page)).toHaveText('6–7 / 7');
    await page.mouse.click(box.x + box.width * 0.9, box.y + box.height / 2);
    await expect(mainLabel(page)).toHaveText('4–5 / 7');
    await page.keyboard.press('ArrowLeft');
    await expect(mainLabel(page)).toHaveText('6–7 / 7');

    // Left-to-right again: the left zone goes back.
    await page.getByRole('button', { name: '右→左' }).click();
    await page.mouse.click(box.x + box.width * 0.1, box.y + box.height / 2);
    await expect(mainLabel(page)).toHaveText('4–5 / 7');
  });
});

test('a locked companion keeps its offset; the save writes compares and drops the older compare', async ({ page }) => {
  const file = await comicArchive(30);
  await seed(page, [
    { id: 'm', title: '主书', pages: 30, lastPage: 7, addedAt: 2, file, compare: { bookId: 'c', page: 10, locked: true } },
    { id: 'c', title: '另一版', pages: 30, addedAt: 1, file },
  ]);
  await openBook(page, '主书');
  const companion = page.locator('.pane').nth(1);
  await expect(companion.locator('.pager-label')).toHaveText('11 / 30');
  await expect(companion.getByRole('button', { name: '同步' })).toHaveClass(/active/);
  const mainPager = page.locator('.pane').first().locator('.pager');
  await expect(mainPager.locator('.pager-label')).toHaveText('8 / 30');

  await seek(page, mainPager.locator('input[type=range]'), 20);
  await expect(mainPager.locator('.pager-label')).toHaveText('21 / 30');
  await expect(companion.locator('.pager-label')).toHaveText('24 / 30');
  await expect
    .poll(async () => {
      const rec = await storedBook(page, 'm');
      return { compares: rec.compares, hasCompare: 'compare' in rec, lastPage: rec.lastPage };
    })
    .toEqual({ compares: [{ bookId: 'c', page: 23, locked: true }], hasCompare: false, lastPage: 20 });

  // Seeking the linked companion moves the main book, which the companion follows.
  await seek(page, companion.locator('input[type=range]'), 5);
  await expect(mainPager.locator('.pager-label')).toHaveText('3 / 30');
  await expect(companion.locator('.pager-label')).toHaveText('6 / 30');
});

test.describe('keys', () => {
  test('Space typed in the picker search field does not turn', async ({ page }) => {
    const file = await comicArchive(5);
    await seed(page, [
      { id: 'm', title: '主书', pages: 5, addedAt: 9, file },
      ...[1, 2, 3, 4, 5].map((i) => ({ id: `o${i}`, title: `别的 ${i}`, pages: 5, addedAt: i, file })),
    ]);
    await openBook(page, '主书');
    await expect(mainLabel(page)).toHaveText('1 / 5');
    await page.getByRole('button', { name: '并列' }).click();
    const search = page.locator('.picker-search');
    await search.click();
    await page.keyboard.type('别 的');
    await expect(search).toHaveValue('别 的');
    await page.keyboard.press('ArrowRight');
    await expect(mainLabel(page)).toHaveText('1 / 5');
  });

  test('Escape outside fullscreen keeps its default; the handled keys do not', async ({ page }) => {
    await seed(page, [{ id: 'm', title: '主书', pages: 5, addedAt: 1, file: await comicArchive(5) }]);
    await openBook(page, '主书');
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { keysSeen: string[] }).keysSeen = seen;
      window.addEventListener('keydown', (e) => seen.push(`${e.key}:${e.defaultPrevented}`));
    });
    await page.keyboard.press('Escape');
    await page.keyboard.press('PageDown');
    await expect(mainLabel(page)).toHaveText('2 / 5');
    expect(await page.evaluate(() => (window as unknown as { keysSeen: string[] }).keysSeen)).toEqual(['Escape:false', 'PageDown:true']);
  });
});

test.describe('turn effects', () => {
  test('a stored unknown effect reads as 翻书, and a turn names its effect and visual direction', async ({ page }) => {
    await seed(page, [{ id: 'm', title: '主书', pages: 5, lastPage: 2, addedAt: 1, file: await comicArchive(5) }], { 'folimora.turnEffect': 'spin' });
    await openBook(page, '主书');
    const select = page.locator('select.turn-select');
    await expect(select).toHaveValue('flip');
    await expect(select.locator('option:checked')).toHaveText('翻书');
    await watchTurnAttributes(page);
    await page.keyboard.press('ArrowRight');
    await expect(mainLabel(page)).toHaveText('4 / 5');
    await expect(page.locator('html')).not.toHaveAttribute('data-turn');
    await page.getByRole('button', { name: '左→右' }).click();
    await select.selectOption('slide');
    await page.keyboard.press('ArrowLeft'); // on, in right-to-left reading: the page comes from the left
    await expect(mainLabel(page)).toHaveText('5 / 5');
    await expect(page.locator('html')).not.toHaveAttribute('data-turn');
    expect(await turnsSeen(page)).toEqual(['flip/next', 'slide/prev']);
  });

  test('with reduced motion a turn is immediate and sets no attributes', async ({ page }) => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await seed(page, [{ id: 'm', title: '主书', pages: 5, addedAt: 1, file: await comicArchive(5) }]);
    await openBook(page, '主书');
    await watchTurnAttributes(page);
    await page.keyboard.press('ArrowRight');
    await expect(mainLabel(page)).toHaveText('2 / 5');
    expect(await turnsSeen(page)).toEqual([]);
  });

  test('without View Transitions the effect choice is hidden and turns are immediate', async ({ page }) => {
    await page.addInitScript(() => {
      delete (Document.prototype as unknown as { startViewTransition?: unknown }).startViewTransition;
    });
    await seed(page, [{ id: 'm', title: '主书', pages: 5, addedAt: 1, file: await comicArchive(5) }]);
    await openBook(page, '主书');
    await expect(page.getByRole('button', { name: '左→右' })).toBeVisible();
    await expect(page.locator('select.turn-select')).toHaveCount(0);
    await watchTurnAttributes(page);
    await page.keyboard.press('ArrowDown');
    await expect(mainLabel(page)).toHaveText('2 / 5');
    expect(await turnsSeen(page)).toEqual([]);
  });
});

test('fit width: moving the mouse to the middle puts every pane at half of its own scroll range', async ({ page }) => {
  await seed(
    page,
    [
      { id: 'm', title: '主书', pages: 3, addedAt: 2, file: await comicArchive(3, () => [60, 90]), compares: [{ bookId: 'c', page: 0, locked: false }] },
      { id: 'c', title: '长页', pages: 3, addedAt: 1, file: await comicArchive(3, () => [60, 160]) },
    ],
    { 'folimora.fitWidth': '1' },
  );
  await openBook(page, '主书');
  const stages = page.locator('.stage.fit-width');
  await expect(stages).toHaveCount(2);
  await expect
    .poll(() => stages.evaluateAll((els) => els.every((el) => (el.querySelector('img') as HTMLImageElement | null)?.complete && el.scrollHeight > el.clientHeight)))
    .toBe(true);
  const ranges = await stages.evaluateAll((els) => els.map((el) => el.scrollHeight - el.clientHeight));
  expect(ranges[1]).toBeGreaterThan(ranges[0] * 1.5);

  const box = (await stages.first().boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.05);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.5, { steps: 5 });
  await expect
    .poll(() => stages.evaluateAll((els) => els.map((el) => Math.abs(el.scrollTop - (el.scrollHeight - el.clientHeight) / 2) <= 1)))
    .toEqual([true, true]);
});

test('a book whose file is missing shows only the way back and the message', async ({ page }) => {
  await seed(page, [{ id: 'm', title: '没有文件', pages: 5, addedAt: 1 }]);
  await openBook(page, '没有文件');
  const reader = page.locator('.manga-reader');
  await expect(reader.locator('.banner.error')).toHaveText('找不到这本书的文件');
  await expect(reader.getByRole('button')).toHaveText(['← 书架']);
  await expect(reader.locator('.stage, .pager')).toHaveCount(0);
  await reader.getByRole('button', { name: '← 书架' }).click();
  await expect(page.locator('.library .shelf')).toBeVisible();
});

test.describe('translation', () => {
  test('Enter asks the spread once; a failed page translation shows as the page error', async ({ page }) => {
    await seed(page, [{ id: 'm', title: '主书', pages: 7, lastPage: 1, addedAt: 1, file: await comicArchive(7) }], { 'folimora.double': '1' });
    await openBook(page, '主书');
    await expect(page.getByRole('button', { name: '翻译本页' })).toBeEnabled();
    await page.keyboard.press('Enter');
    await page.keyboard.press('s');
    const panel = page.locator('.panel');
    await expect(panel.locator('section')).toHaveCount(2);
    // Nothing answers the plain-browser gateway path here.
    await expect(panel.locator('.banner.error')).toHaveText([/^AI 网关错误/, /^AI 网关错误/]);
    await page.keyboard.press('s');
    await expect(panel).toHaveCount(0);
  });

  test('an incomplete AI configuration becomes the page error and opens the settings', async ({ page }) => {
    const settings = { provider: 'openai', openai: { baseUrl: '', apiKey: '', model: '' } };
    await seed(page, [{ id: 'm', title: '主书', pages: 3, addedAt: 1, file: await comicArchive(3) }], { 'folimora.settings': JSON.stringify(settings) });
    await openBook(page, '主书');
    await page.getByRole('button', { name: '翻译本页' }).click();
    await expect(page.locator('.dialog')).toBeVisible();
  });
});

test('the middle button shows a lens that follows the pointer and goes on release', async ({ page }) => {
  await seed(page, [{ id: 'm', title: '主书', pages: 3, addedAt: 1, file: await comicArchive(3) }]);
  await openBook(page, '主书');
  await loadedPages(page, 1);
  const stage = page.locator('.stage[data-turn-slot="a"]');
  const box = (await stage.boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down({ button: 'middle' });
  const lens = stage.locator('.lens');
  await expect(lens).toBeVisible();
  await expect(lens.locator('.lens-inner > .page')).toHaveCount(1);
  await page.mouse.move(x + 30, y - 20);
  await expect(lens).toHaveCSS('left', `${x + 30 - 210}px`);
  await expect(lens.locator('.lens-inner')).toHaveCSS('transform', `matrix(3, 0, 0, 3, ${210 - 3 * (x + 30)}, ${210 - 3 * (y - 20)})`);
  await page.mouse.up({ button: 'middle' });
  await expect(lens).toBeHidden();
  await expect(lens.locator('.lens-inner > *')).toHaveCount(0);
  await expect(mainLabel(page)).toHaveText('1 / 3'); // the middle button does not turn
});

test('keys turn the focused pane: an unlinked companion alone, a linked one the main book', async ({ page }) => {
  const file = await comicArchive(10);
  await seed(page, [
    {
      id: 'm',
      title: '主书',
      pages: 10,
      lastPage: 2,
      addedAt: 3,
      file,
      compares: [
        { bookId: 'b', page: 5, locked: false },
        { bookId: 'c', page: 4, locked: true },
      ],
    },
    { id: 'b', title: '乙', pages: 10, addedAt: 2, file },
    { id: 'c', title: '丙', pages: 10, addedAt: 1, file },
  ]);
  await openBook(page, '主书');
  const panes = page.locator('.panes > .pane');
  const label = (i: number) => panes.nth(i).locator('.pager-label');
  await expect(label(0)).toHaveText('3 / 10');
  await expect(label(1)).toHaveText('6 / 10');
  await expect(label(2)).toHaveText('5 / 10');

  await panes.nth(1).locator('.pager').click({ position: { x: 2, y: 2 } });
  await expect(panes.nth(1)).toHaveClass(/focused/);
  await page.keyboard.press('ArrowRight');
  await expect(label(1)).toHaveText('7 / 10');
  await expect(label(0)).toHaveText('3 / 10');

  await panes.nth(2).locator('.pager').click({ position: { x: 2, y: 2 } });
  await page.keyboard.press('ArrowRight');
  await expect(label(0)).toHaveText('4 / 10');
  await expect(label(2)).toHaveText('6 / 10');
  await expect(label(1)).toHaveText('7 / 10');

  // Closing a companion drops it from what is saved; the main pane takes the focus.
  await panes.nth(1).getByRole('button', { name: '×' }).click();
  await expect(panes).toHaveCount(2);
  await expect
    .poll(async () => (await storedBook(page, 'm')).compares)
    .toEqual([{ bookId: 'c', page: 5, locked: true }]);
});

test('fullscreen mode: the chrome hides, a centre click shows it, Escape leaves', async ({ page }) => {
  await seed(page, [{ id: 'm', title: '主书', pages: 5, addedAt: 1, file: await comicArchive(5) }]);
  await openBook(page, '主书');
  const reader = page.locator('.manga-reader');
  await page.keyboard.press('f');
  await expect(reader).toHaveClass(/\bfullscreen\b/);
  await expect(page.locator('.fullscreen-hint')).toHaveText('点画面中间显示菜单');
  await expect(reader.locator('> .toolbar')).toBeHidden();
  const box = (await page.locator('.stage[data-turn-slot="a"]').boundingBox())!;
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await expect(reader).toHaveClass(/chrome-open/);
  await expect(reader.locator('> .toolbar')).toBeVisible();
  await expect(mainLabel(page)).toHaveText('1 / 5');
  await page.keyboard.press('Escape');
  await expect(reader).not.toHaveClass(/\bfullscreen\b/);
  await expect(reader.locator('> .toolbar')).toBeVisible();
});
