// The library screen in a plain browser over Chromium's real IndexedDB: importing, deleting, sets,
// dragging, and the readers' book picker and set button.
import { test, expect, type Page } from '@playwright/test';
import { serveHarness, type HarnessServer } from './harness-server';
import { cbz, epub } from './library-fixtures.mjs';

interface SeedBook {
  id: string;
  title: string;
  author?: string;
  addedAt: number;
  text?: boolean;
  compares?: { bookId: string; page: number; locked: boolean }[];
}
interface SeedSet {
  id: string;
  name: string;
  books: string[];
  createdAt: number;
}

function record(b: SeedBook) {
  return {
    id: b.id,
    title: b.title,
    author: b.author ?? '',
    fileName: b.text ? `${b.id}.epub` : `${b.id}.cbz`,
    rtl: false,
    pageCount: 12,
    lastPage: 3,
    addedAt: b.addedAt,
    cover: null,
    ...(b.text ? { text: { block: 0, frac: 0, progress: 0.25 } } : {}),
    ...(b.compares ? { compares: b.compares } : {}),
  };
}

async function openLibrary(page: Page) {
  await page.goto('/index.html');
  await expect(page.locator('.library')).toBeVisible();
  // The shelf has been read once: the database exists at its current version.
  await expect(page.locator('.library .empty, .library .shelf')).toBeVisible();
}

/** Writes records straight into the stores, then reloads so the screen reads them. */
async function seed(page: Page, books: SeedBook[], sets: SeedSet[] = [], extra: { translations?: [string, unknown][] } = {}) {
  await page.evaluate(
    async ({ books, sets, translations }) => {
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const r = indexedDB.open('folimora');
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
      const tx = db.transaction(['books', 'files', 'sets', 'translations'], 'readwrite');
      for (const b of books) {
        tx.objectStore('books').put(b);
        tx.objectStore('files').put(new File(['x'], b.fileName), b.id);
      }
      for (const s of sets) tx.objectStore('sets').put(s);
      for (const [k, v] of translations) tx.objectStore('translations').put(v, k);
      await new Promise((resolve, reject) => {
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
    },
    { books: books.map(record), sets, translations: extra.translations ?? [] },
  );
  await page.reload();
  await expect(page.locator('.library .shelf')).toBeVisible();
}

/** Keys (and set records) of the stores, read straight from IndexedDB. */
async function stored(page: Page) {
  return page.evaluate(async () => {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const r = indexedDB.open('folimora');
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    const names = ['books', 'files', 'translations', 'glossaries', 'chats', 'sets'] as const;
    const tx = db.transaction([...names], 'readonly');
    const req = <T,>(r: IDBRequest<T>) =>
      new Promise<T>((resolve, reject) => {
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
    const out: Record<string, string[]> = {};
    for (const n of names) out[n] = (await req(tx.objectStore(n).getAllKeys())).map(String);
    const sets = (await req(tx.objectStore('sets').getAll())) as { id: string; name: string; books: string[] }[];
    db.close();
    return { ...out, setRecords: sets };
  });
}

const shelfTitles = (page: Page) => page.locator('.shelf > .book:not(.set) .book-title');
const loose = (page: Page, id: string) => page.locator(`.shelf > .book[data-drop="book:${id}"]`);
const setItem = (page: Page) => page.locator('.shelf > .book.set');
const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });

test.describe('library screen', () => {
  test('an empty library says so and cannot build a set', async ({ page }) => {
    await openLibrary(page);
    await expect(page.locator('.empty')).toContainText('书架还是空的');
    await expect(page.locator('.empty .dim')).toHaveText('点击“导入书籍”，或把漫画、小说的 EPUB / CBZ 文件拖到这里');
    await expect(button(page, '建集合')).toBeDisabled();
    await expect(button(page, '导入书籍')).toBeEnabled();
  });

  test('importing three files, one broken, gives one banner and two books, newest first', async ({ page }) => {
    await openLibrary(page);
    await page.locator('input[type=file]').setInputFiles([
      { name: '第一本漫画.cbz', mimeType: 'application/zip', buffer: await cbz(3) },
      { name: 'broken.cbz', mimeType: 'application/zip', buffer: Buffer.from('this is not an archive') },
      { name: 'second.epub', mimeType: 'application/epub+zip', buffer: await epub('第二本书') },
    ]);
    await expect(shelfTitles(page)).toHaveCount(2);
    await expect(button(page, '导入书籍')).toBeEnabled();
    await expect(page.locator('.banner.error')).toHaveCount(1);
    await expect(page.locator('.banner.error')).toHaveText(/^《broken\.cbz》导入失败：.+/);
    await expect(shelfTitles(page)).toHaveText([/第二本书/, /第一本漫画/]);
    await expect(page.locator('.shelf .book-meta')).toHaveText(['读到 0%', '1 / 3 页']);
    // The next import clears the banner.
    await page.locator('input[type=file]').setInputFiles([{ name: 'third.cbz', mimeType: 'application/zip', buffer: await cbz(2) }]);
    await expect(shelfTitles(page)).toHaveCount(3);
    await expect(page.locator('.banner.error')).toHaveCount(0);
  });

  test('a long shelf ends up showing every book, newest first', async ({ page }) => {
    await openLibrary(page);
    const many = Array.from({ length: 150 }, (_, i) => ({ id: `b${String(i).padStart(3, '0')}`, title: `第 ${i} 本`, addedAt: i }));
    await seed(page, many);
    await expect(shelfTitles(page)).toHaveCount(150);
    await expect(shelfTitles(page).first()).toHaveText('第 149 本');
    await expect(shelfTitles(page).last()).toHaveText('第 0 本');
  });

  test('files dropped on the library are imported', async ({ page }) => {
    await openLibrary(page);
    const bytes = (await cbz(2)).toString('base64');
    const dt = await page.evaluateHandle((b64) => {
      const dt = new DataTransfer();
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      dt.items.add(new File([data], 'dropped.cbz', { type: 'application/zip' }));
      return dt;
    }, bytes);
    await page.dispatchEvent('.library', 'dragenter', { dataTransfer: dt });
    await page.dispatchEvent('.library', 'dragover', { dataTransfer: dt });
    await expect(page.locator('.library')).toHaveClass(/\bdragging\b/);
    await page.dispatchEvent('.library', 'drop', { dataTransfer: dt });
    await expect(page.locator('.library')).not.toHaveClass(/\bdragging\b/);
    await expect(shelfTitles(page)).toHaveCount(1);
    await expect(shelfTitles(page)).toHaveText(/dropped/);
  });

  test('deleting asks first: Cancel keeps the book, OK removes it with its file and translations', async ({ page }) => {
    await openLibrary(page);
    await seed(
      page,
      [
        { id: 'keep', title: '留着的', addedAt: 1 },
        { id: 'gone', title: '要删的', addedAt: 2 },
      ],
      [],
      {
        translations: [
          ['gone|zh-CN|000000', { version: 4 }],
          ['gone|en|000003', { version: 4 }],
          ['keep|zh-CN|000000', { version: 4 }],
        ],
      },
    );
    const questions: string[] = [];
    page.once('dialog', (d) => {
      questions.push(d.message());
      void d.dismiss();
    });
    await loose(page, 'gone').locator('button.delete').click();
    await expect.poll(() => questions).toEqual(['从书架删除《要删的》？已保存的翻译也会一并删除。']);
    await expect(loose(page, 'gone')).toBeVisible();
    await expect(page.locator('.library')).toBeVisible(); // the click did not open the book
    let s = await stored(page);
    expect(s.books.sort()).toEqual(['gone', 'keep']);
    expect(s.translations).toHaveLength(3);

    page.once('dialog', (d) => void d.accept());
    await loose(page, 'gone').locator('button.delete').click();
    await expect(loose(page, 'gone')).toHaveCount(0);
    s = await stored(page);
    expect(s.books).toEqual(['keep']);
    expect(s.files).toEqual(['keep']);
    expect(s.translations).toEqual(['keep|zh-CN|000000']);
  });

  test('an answer that comes later (as in the app) is awaited before anything is deleted', async ({ page }) => {
    await page.addInitScript(() => {
      const answers: boolean[] = [false, true];
      // The app's confirm answers through a native dialog, as a promise.
      (window as unknown as { confirm: () => Promise<boolean> }).confirm = () =>
        new Promise((resolve) => setTimeout(() => resolve(answers.shift()!), 300));
    });
    await openLibrary(page);
    await seed(page, [{ id: 'x', title: '慢慢回答', addedAt: 1 }]);
    await loose(page, 'x').locator('button.delete').click();
    await page.waitForTimeout(600);
    await expect(loose(page, 'x')).toBeVisible();
    expect((await stored(page)).books).toEqual(['x']);
    await loose(page, 'x').locator('button.delete').click();
    await expect(loose(page, 'x')).toHaveCount(0);
    expect((await stored(page)).files).toEqual([]);
  });

  test('pick mode: two comics make a stack and open its dialog; a text book cannot join', async ({ page }) => {
    await openLibrary(page);
    await seed(page, [
      { id: 'a', title: '漫画甲', addedAt: 3 },
      { id: 't', title: '小说', addedAt: 2, text: true },
      { id: 'b', title: '漫画乙', addedAt: 1 },
    ]);
    await button(page, '建集合').click();
    await expect(page.locator('.toolbar')).toContainText('点两到四本同一部作品的书');
    await expect(button(page, '合成集合')).toBeDisabled();
    await expect(page.locator('.shelf button.delete')).toHaveCount(0);

    await loose(page, 'b').click();
    await expect(page.locator('.toolbar')).toContainText('挑了 1 本');
    await expect(loose(page, 't')).toHaveClass(/\bunpickable\b/);
    await loose(page, 't').click();
    await expect(page.locator('.toolbar')).toContainText('挑了 1 本');
    await expect(loose(page, 't')).not.toHaveClass(/\bpicked\b/);

    await loose(page, 'a').click();
    await expect(page.locator('.toolbar')).toContainText('挑了 2 本');
    await expect(loose(page, 'a').locator('.pick-mark')).toHaveText('2');
    await button(page, '合成集合').click();

    await expect(setItem(page)).toHaveCount(1);
    await expect(setItem(page).locator('.stack')).toHaveAttribute('data-count', '2');
    await expect(page.locator('.set-dialog')).toBeVisible();
    await expect(button(page, '建集合')).toBeVisible(); // pick mode ended
    const s = await stored(page);
    // No pairings either way: the earlier pick leads and names the set.
    expect(s.setRecords.map((x) => [x.name, x.books])).toEqual([['漫画乙', ['b', 'a']]]);
    await expect(setItem(page)).toHaveAttribute('title', '一起打开：《漫画乙》、《漫画甲》');
  });

  test('mouse-dragging a comic onto another makes a set; a 5 px move opens the book instead', async ({ page }) => {
    await openLibrary(page);
    await seed(page, [
      { id: 'a', title: '甲', addedAt: 4 },
      { id: 'b', title: '乙', addedAt: 3, compares: [{ bookId: 'a', page: 0, locked: true }] },
      { id: 't', title: '文字书', addedAt: 2, text: true },
      { id: 'c', title: '丙', addedAt: 1 },
    ]);
    const centre = async (id: string) => {
      const box = (await loose(page, id).locator('.cover-box').boundingBox())!;
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    };

    // Over a text book nothing is highlighted; over a comic the target lights up.
    const from = await centre('a');
    const overText = await centre('t');
    const to = await centre('b');
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 20, from.y + 4, { steps: 4 });
    await expect(page.locator('.drag-ghost')).toBeVisible();
    await expect(loose(page, 'a')).toHaveClass(/\blifted\b/);
    await page.mouse.move(overText.x, overText.y, { steps: 6 });
    await expect(page.locator('.drop-target')).toHaveCount(0);
    await page.mouse.move(to.x, to.y, { steps: 6 });
    await expect(loose(page, 'b')).toHaveClass(/\bdrop-target\b/);
    await page.mouse.up();

    await expect(page.locator('.drag-ghost')).toHaveCount(0);
    await expect(setItem(page)).toHaveCount(1);
    await expect(page.locator('.set-dialog')).toBeVisible();
    let s = await stored(page);
    // b has a stored pairing with a, a none with b: b leads.
    expect(s.setRecords.map((x) => [x.name, x.books])).toEqual([['乙', ['b', 'a']]]);
    await button(page, '完成').click();
    await expect(page.locator('.set-dialog')).toHaveCount(0);

    // A 5 px move is a click: the book opens.
    const c = await centre('c');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x + 5, c.y, { steps: 5 });
    await page.mouse.up();
    await expect(page.locator('.library')).toHaveCount(0);
    s = await stored(page);
    expect(s.setRecords).toHaveLength(1);
  });

  test.describe('on a touch screen', () => {
    test.use({ hasTouch: true });

    test('a 300 ms press opens the book; a 320 ms hold drags it and the click after the drop is swallowed', async ({ page }) => {
      await openLibrary(page);
      await seed(page, [
        { id: 'a', title: '甲', addedAt: 3 },
        { id: 'b', title: '乙', addedAt: 2 },
        { id: 'c', title: '丙', addedAt: 1 },
      ]);
      const cdp = await page.context().newCDPSession(page);
      const touch = (type: string, x?: number, y?: number) =>
        cdp.send('Input.dispatchTouchEvent', { type, touchPoints: x === undefined ? [] : [{ x, y: y! }] });
      const centre = async (id: string) => {
        const box = (await loose(page, id).locator('.cover-box').boundingBox())!;
        return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
      };
      const a = await centre('a');
      const b = await centre('b');

      // Moving before the hold ends is a scroll: no drag, no book opened.
      await touch('touchStart', a.x, a.y);
      for (let i = 1; i <= 3; i++) await touch('touchMove', a.x, a.y + 10 * i);
      await page.waitForTimeout(400);
      await expect(page.locator('.drag-ghost')).toHaveCount(0);
      await touch('touchEnd');
      await expect(page.locator('.library')).toBeVisible();

      // Held 400 ms and released where it started: a drag onto itself, and the tap's click is swallowed.
      await touch('touchStart', a.x, a.y);
      await page.waitForTimeout(400);
      await expect(page.locator('.drag-ghost')).toBeVisible();
      await touch('touchEnd');
      await expect(page.locator('.drag-ghost')).toHaveCount(0);
      await page.waitForTimeout(100);
      await expect(page.locator('.library')).toBeVisible();
      await expect(setItem(page)).toHaveCount(0);

      // Held 400 ms: the drag starts; dropped on another comic it makes a set and opens nothing.
      await touch('touchStart', a.x, a.y);
      await page.waitForTimeout(400);
      await expect(page.locator('.drag-ghost')).toBeVisible();
      for (let i = 1; i <= 8; i++) await touch('touchMove', a.x + ((b.x - a.x) * i) / 8, a.y + ((b.y - a.y) * i) / 8);
      await expect(loose(page, 'b')).toHaveClass(/\bdrop-target\b/);
      await touch('touchEnd');
      await expect(setItem(page)).toHaveCount(1);
      await expect(page.locator('.set-dialog')).toBeVisible();
      await button(page, '完成').click();

      // Held 300 ms and released: an ordinary tap that opens the book.
      const c = await centre('c');
      await page.waitForTimeout(500); // past the swallowing of clicks after the drop
      await touch('touchStart', c.x, c.y);
      await page.waitForTimeout(300 - 60);
      await touch('touchEnd');
      await expect(page.locator('.library')).toHaveCount(0);
    });
  });

  test('the set dialog stores a trimmed name and ignores blanks; 移出 from a set of two dissolves it', async ({ page }) => {
    await openLibrary(page);
    await seed(
      page,
      [
        { id: 'a', title: '原文', addedAt: 2 },
        { id: 'b', title: '译本', addedAt: 1 },
      ],
      [{ id: 's', name: '对照', books: ['a', 'b'], createdAt: 5 }],
    );
    await setItem(page).locator('button.set-edit').click();
    const dialog = page.locator('.set-dialog');
    await expect(dialog).toBeVisible();
    await expect(page.locator('.library')).toBeVisible(); // the button did not open the set
    await expect(dialog.getByLabel('名字')).toBeFocused();
    await expect(dialog.locator('.set-members li')).toHaveCount(2);
    await expect(dialog.locator('.set-members li').first()).toContainText('主书 · 4 / 12 页');

    await dialog.getByLabel('名字').fill('  新的名字  ');
    await button(page, '完成').click();
    await expect(dialog).toHaveCount(0);
    await expect(setItem(page).locator('.book-title')).toHaveText('新的名字');
    expect((await stored(page)).setRecords[0].name).toBe('新的名字');

    // Selecting in the field and releasing over the backdrop keeps the dialog; a click on it closes.
    await setItem(page).locator('button.set-edit').click();
    const field = (await dialog.getByLabel('名字').boundingBox())!;
    await page.mouse.move(field.x + 10, field.y + field.height / 2);
    await page.mouse.down();
    await page.mouse.move(8, 700, { steps: 4 });
    await page.mouse.up();
    await expect(dialog).toBeVisible();
    await dialog.getByLabel('名字').fill('又改了');
    await page.mouse.click(8, 700);
    await expect(dialog).toHaveCount(0);
    await expect(setItem(page).locator('.book-title')).toHaveText('又改了');

    await setItem(page).locator('button.set-edit').click();
    await dialog.getByLabel('名字').fill('   ');
    await page.keyboard.press('Enter');
    await expect(dialog).toHaveCount(0);
    expect((await stored(page)).setRecords[0].name).toBe('又改了');

    await setItem(page).locator('button.set-edit').click();
    const removeFirst = dialog.locator('.set-members li').first().getByRole('button', { name: '移出' });
    await expect(removeFirst).toHaveAttribute('title', '只剩两本，移出一本这个集合就解散了');
    await removeFirst.click();
    await expect(dialog).toHaveCount(0);
    await expect(setItem(page)).toHaveCount(0);
    await expect(shelfTitles(page)).toHaveText(['原文', '译本']);
    expect((await stored(page)).sets).toEqual([]);
  });

  test('removing one of three keeps the dialog on a set of two; a member opens alone', async ({ page }) => {
    await openLibrary(page);
    await seed(
      page,
      [
        { id: 'a', title: '原文', addedAt: 2 },
        { id: 'b', title: '译本', addedAt: 1 },
        { id: 'c', title: '又一本', addedAt: 0 },
      ],
      [{ id: 's', name: '对照', books: ['b', 'a', 'gone', 'c'], createdAt: 5 }],
    );
    await expect(setItem(page).locator('.stack')).toHaveAttribute('data-count', '3');
    await expect(setItem(page).locator('.book-meta')).toHaveText('3 本漫画 · 4 / 12 页');
    await setItem(page).locator('button.set-edit').click();
    const three = page.locator('.set-dialog .set-members li');
    await expect(three.nth(1).getByRole('button', { name: '移出' })).toHaveAttribute('title', '把这一本从集合里拿出来，放回书架');
    await three.nth(2).getByRole('button', { name: '移出' }).click();
    await expect(three).toHaveCount(2); // a set of two remains and the dialog stays
    expect((await stored(page)).setRecords[0].books).toEqual(['b', 'a']);
    await page.locator('.set-dialog .set-members li').first().getByRole('button', { name: '单独打开' }).click();
    await expect(page.locator('.library')).toHaveCount(0);
  });

  test('two members taken out at once both stay out', async ({ page }) => {
    await openLibrary(page);
    await seed(
      page,
      ['a', 'b', 'c', 'd'].map((id, i) => ({ id, title: `第${i + 1}版`, addedAt: 4 - i })),
      [{ id: 's', name: '四版', books: ['a', 'b', 'c', 'd'], createdAt: 5 }],
    );
    await setItem(page).locator('button.set-edit').click();
    const members = page.locator('.set-dialog .set-members li');
    await expect(members).toHaveCount(4);
    // Both clicks land before the dialog shows the first removal.
    await page.evaluate(() => {
      const buttons = [...document.querySelectorAll('.set-dialog .set-members li')].map((li) =>
        [...li.querySelectorAll('button')].find((b) => b.textContent === '移出')!,
      );
      buttons[3].click();
      buttons[2].click();
    });
    await expect(members).toHaveCount(2);
    await expect.poll(async () => (await stored(page)).setRecords[0]?.books).toEqual(['a', 'b']);
  });
});

// The readers' picker and set button, mounted alone on a page served from their sources.
test.describe('book picker and set button', () => {
  let server: HarnessServer;
  let origin: string;

  test.beforeAll(async () => {
    server = await serveHarness('library-harness', ['idb']);
    origin = server.origin;
  });

  test.afterAll(async () => {
    await server?.close();
  });

  async function openHarness(page: Page, books: SeedBook[], sets: string[][] = []) {
    await page.goto(`${origin}/index.html`);
    await expect(page.locator('body[data-ready="1"]')).toBeAttached({ timeout: 30_000 });
    await page.evaluate(
      async ({ books, sets }) => {
        for (const b of books) await window.harness.db.addBook(b as never, new File(['x'], b.fileName));
        for (const s of sets) await window.harness.db.saveSet({ books: s });
      },
      { books: books.map(record), sets },
    );
  }

  const comics = (n: number): SeedBook[] =>
    Array.from({ length: n }, (_, i) => ({ id: `c${i}`, title: `漫画 ${i}`, author: i === 0 ? 'Mori' : '', addedAt: i }));

  test('the picker offers a search field for four candidates and not for three', async ({ page }) => {
    await openHarness(page, [...comics(4), { id: 't', title: '文字书', addedAt: 9, text: true }]);
    await page.evaluate(() => window.harness.picker([], false));
    const picker = page.locator('.dialog.picker');
    await expect(picker.locator('h2')).toHaveText('选择要并列的漫画');
    await expect(picker.locator('.book')).toHaveCount(4);
    await expect(picker.locator('.picker-search')).toBeVisible();
    await expect(picker.locator('.picker-search')).toHaveAttribute('placeholder', '按书名或作者找');
    await picker.locator('.picker-search').fill('  MORI ');
    await expect(picker.locator('.book .book-title')).toHaveText(['漫画 0']);
    await expect(picker.locator('.book .book-meta')).toHaveText(['12 页']);
    await picker.locator('.book').click();
    expect(await page.evaluate(() => window.harness.events)).toEqual(['pick:c0']);

    await page.evaluate(() => window.harness.picker(['c3'], false));
    await expect(picker.locator('.book')).toHaveCount(3);
    await expect(picker.locator('.picker-search')).toHaveCount(0);

    await page.evaluate(() => window.harness.picker(['t'], true));
    await expect(picker.locator('h2')).toHaveText('选择要并列的书');
    await expect(picker).toContainText('书架上没有别的文字书。先回书架把另一个版本导入进来。');
    await button(page, '取消').click();
    expect(await page.evaluate(() => window.harness.events)).toEqual(['pick:c0', 'close']);
  });

  test('the set button: 存为集合, then 已是集合; a third companion gives 更新集合', async ({ page }) => {
    await openHarness(page, comics(3));
    await page.evaluate(() => window.harness.saveButton('c0', ['c1']));
    const b = page.locator('button.save-as-set');
    await expect(b).toHaveText('存为集合');
    await expect(b).toHaveAttribute('title', '把现在并列的这几本收成一个集合，以后在书架上点一下就一起打开');
    await b.click();
    await expect(b).toHaveText('已是集合');
    await expect(b).toBeDisabled();
    await expect(b).toHaveAttribute('title', '这几本已经是集合“漫画 0”，在书架上点它就一起打开');

    await page.evaluate(() => window.harness.saveButton('c0', ['c2', 'c1']));
    await expect(b).toHaveText('更新集合');
    await expect(b).toHaveAttribute('title', '把集合“漫画 0”改成现在并列的这几本');
    await b.click();
    await expect(b).toHaveText('已是集合');
    const sets = await page.evaluate(() => window.harness.db.listSets());
    expect(sets.map((s) => s.books)).toEqual([['c0', 'c2', 'c1']]);

    // The second member of a set as the main book: no button.
    await page.evaluate(() => window.harness.saveButton('c2', ['c0']));
    await expect(b).toHaveCount(0);
  });
});
