import { test, expect, type Page } from '@playwright/test';
import { openDbHarness, routeDbHarness } from './db-harness.mjs';

type Db = typeof import('../../web/src/library/db');
declare global {
  interface Window {
    libraryDb: Db;
  }
}

let origin = '';

test.beforeEach(async ({ context, baseURL }) => {
  origin = baseURL!;
  await routeDbHarness(context, origin);
});

const open = (page: Page) => openDbHarness(page, origin);

test('a stored file keeps its name, type and bytes, also after a reload', async ({ page }) => {
  await open(page);
  await page.evaluate(async () => {
    const file = new File(['PK\u0003\u0004 内容'], '三体 第一部.epub', { type: 'application/epub+zip' });
    const cover = new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type: 'image/jpeg' });
    await window.libraryDb.addBook(
      { id: 'b1', title: '三体', author: '刘慈欣', fileName: file.name, rtl: false, pageCount: 0, lastPage: 0, addedAt: 5, cover, text: { block: 0, frac: 0, progress: 0 } },
      file,
    );
  });

  const stored = () =>
    page.evaluate(async () => {
      const file = await window.libraryDb.getBookFile('b1');
      const [book] = await window.libraryDb.listBooks();
      return {
        isFile: file instanceof File,
        name: file instanceof File ? file.name : null,
        type: file?.type,
        text: await file?.text(),
        // Listed as its stored bytes; loaded alone, as a JPEG.
        coverSize: book.cover instanceof ArrayBuffer ? book.cover.byteLength : null,
        coverType: (await window.libraryDb.loadCover('b1'))?.type,
        text0: book.text,
      };
    });

  const expected = {
    isFile: true,
    name: '三体 第一部.epub',
    type: 'application/epub+zip',
    text: 'PK\u0003\u0004 内容',
    coverType: 'image/jpeg',
    coverSize: 3,
    text0: { block: 0, frac: 0, progress: 0 },
  };
  expect(await stored()).toEqual(expected);
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  expect(await stored()).toEqual(expected);
});

test('a file larger than one stored part comes back whole, byte for byte, after a reload', async ({ page }) => {
  await open(page);
  // Two parts and a few bytes more, each byte from its offset so a part out of place shows.
  const digest = () =>
    page.evaluate(async () => {
      const file = await window.libraryDb.getBookFile('big');
      const bytes = new Uint8Array(await file!.arrayBuffer());
      let wrong = 0;
      for (let i = 0; i < bytes.length; i++) if (bytes[i] !== (i * 31 + (i >> 16)) % 251) wrong++;
      return { name: (file as File).name, size: bytes.length, wrong };
    });
  const size = await page.evaluate(async () => {
    const size = window.libraryDb.FILE_PART_BYTES * 2 + 5;
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 16)) % 251;
    const book = { id: 'big', title: '大书', author: '', fileName: 'big.cbz', rtl: false, pageCount: 1, lastPage: 0, addedAt: 1, cover: null };
    await window.libraryDb.addBook(book, new File([bytes], 'big.cbz'));
    return size;
  });
  expect(await digest()).toEqual({ name: 'big.cbz', size, wrong: 0 });
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  expect(await digest()).toEqual({ name: 'big.cbz', size, wrong: 0 });
});

test('books, sets, chats and translations survive a reload', async ({ page }) => {
  await open(page);
  const setId = await page.evaluate(async () => {
    const db = window.libraryDb;
    const book = (id: string, addedAt: number) => ({ id, title: id, author: '', fileName: `${id}.cbz`, rtl: true, pageCount: 2, lastPage: 1, addedAt, cover: null });
    await db.addBook(book('a', 1), new Blob(['a']));
    await db.addBook(book('b', 2), new Blob(['b']));
    await db.saveChat('a', [{ role: 'user', content: '你好' }]);
    await db.saveTranslation('a', '简体中文', 1, { version: 4, bubbles: [], terms: [], summary: '第二页' });
    await db.saveGlossary('a', '简体中文', [{ source: 'ルフィ', target: '路飞', note: '' }]);
    return (await db.saveSet({ name: '两版', books: ['a', 'b'] }))!.id;
  });

  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  const after = await page.evaluate(async () => {
    const db = window.libraryDb;
    return {
      books: (await db.listBooks()).map((b) => [b.id, b.rtl, b.lastPage]),
      sets: (await db.listSets()).map((s) => [s.id, s.name, s.books]),
      chat: await db.loadChat('a'),
      pages: [...(await db.loadTranslations('a', '简体中文'))].map(([p, r]) => [p, r.summary]),
      glossary: await db.loadGlossary('a', '简体中文'),
    };
  });
  expect(after).toEqual({
    books: [['b', true, 1], ['a', true, 1]],
    sets: [[setId, '两版', ['a', 'b']]],
    chat: [{ role: 'user', content: '你好' }],
    pages: [[1, '第二页']],
    glossary: [{ source: 'ルフィ', target: '路飞', note: '' }],
  });
});

test("deleting a book removes its keys in every language and leaves another book's", async ({ page }) => {
  await open(page);
  const left = await page.evaluate(async () => {
    const db = window.libraryDb;
    const ids = [crypto.randomUUID(), crypto.randomUUID()];
    for (const id of ids) {
      await db.addBook({ id, title: id, author: '', fileName: 'x.cbz', rtl: false, pageCount: 1, lastPage: 0, addedAt: 1, cover: null }, new Blob(['x']));
      for (const language of ['English', '简体中文', '日本語']) {
        await db.saveTranslation(id, language, 0, { version: 4, bubbles: [], terms: [], summary: id });
        await db.saveTranslation(id, language, 1234567, { version: 4, bubbles: [], terms: [], summary: id });
        await db.saveGlossary(id, language, [{ source: 's', target: 't', note: '' }]);
      }
    }
    await db.deleteBook(ids[0]);
    const raw = await db.openLibraryDb();
    const owner = (key: string) => (key.startsWith(ids[0]) ? 'deleted' : 'kept');
    return {
      translations: (await raw.getAllKeys('translations')).map(owner),
      glossaries: (await raw.getAllKeys('glossaries')).map(owner),
    };
  });
  expect(left).toEqual({ translations: Array(6).fill('kept'), glossaries: Array(3).fill('kept') });
});
