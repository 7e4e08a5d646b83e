// Importing files through the library screen of the built page, checked in Chromium's real
// IndexedDB: PDF conversion names, the stored record, and cover thumbnails.
import { test, expect, type Page } from '@playwright/test';
import { deflateSync, crc32 } from 'node:zlib';
import { BlobWriter, Uint8ArrayReader, ZipWriter } from '@zip.js/zip.js';
import { fixtures, makeTextPdf } from '../../scripts/fixtures/make-pdfs.mjs';

const pdfs: Record<string, Buffer> = fixtures();

function pngChunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body) >>> 0);
  return Buffer.concat([length, body, crc]);
}

/** A PNG of one RGBA colour. */
function png(width: number, height: number, rgba: [number, number, number, number]): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 6; // RGBA
  const row = Buffer.alloc(1 + width * 4);
  for (let x = 0; x < width; x++) row.set(rgba, 1 + x * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(Buffer.concat(Array.from({ length: height }, () => row)))),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

async function cbz(pages: [string, Buffer][]): Promise<Buffer> {
  const writer = new ZipWriter(new BlobWriter('application/zip'));
  for (const [name, data] of pages) await writer.add(name, new Uint8ArrayReader(new Uint8Array(data)));
  return Buffer.from(await (await writer.close()).arrayBuffer());
}

/** Chooses the files in the library's file input and waits until `stored` books are on the shelf. */
async function importFiles(page: Page, files: { name: string; buffer: Buffer }[], stored: number) {
  await page.locator('input[type=file]').setInputFiles(
    files.map((f) => ({ ...f, mimeType: f.name.toLowerCase().endsWith('.pdf') ? 'application/pdf' : 'application/zip' })),
  );
  await expect(page.locator('[data-drop^="book:"]')).toHaveCount(stored, { timeout: 30_000 });
  await expect(page.getByRole('button', { name: '导入书籍' })).toBeEnabled();
}

interface StoredBook {
  title: string;
  author: string;
  fileName: string;
  rtl: boolean;
  pageCount: number;
  lastPage: number;
  addedAt: number;
  text?: unknown;
  cover: { type: string; width: number; height: number; corner: number[] } | null;
  file: { name: string; type: string; size: number } | null;
}

/** The stored books, read straight from the database, with their covers measured. */
function storedBooks(page: Page): Promise<StoredBook[]> {
  return page.evaluate(async () => {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const open = indexedDB.open('folimora');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const all = (store: string) =>
      new Promise<{ keys: IDBValidKey[]; values: any[] }>((resolve) => {
        const tx = db.transaction(store);
        const keys = tx.objectStore(store).getAllKeys();
        const values = tx.objectStore(store).getAll();
        tx.oncomplete = () => resolve({ keys: keys.result, values: values.result });
      });
    const books = (await all('books')).values;
    const files = await all('files');
    const covers = await all('covers');
    const out = [];
    for (const book of books) {
      let cover = null;
      const stored = covers.values[covers.keys.indexOf(book.id)];
      if (book.cover !== undefined) throw new Error('a cover is kept inside its book record');
      if (stored) {
        // Stored as its bytes, not as a Blob; a JPEG by its first bytes.
        if (!(stored instanceof ArrayBuffer)) throw new Error('a cover is not stored as bytes');
        const head = new Uint8Array(stored, 0, 2);
        const blob = new Blob([stored], { type: head[0] === 0xff && head[1] === 0xd8 ? 'image/jpeg' : 'not a JPEG' });
        const bitmap = await createImageBitmap(blob);
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext('2d')!;
        context.drawImage(bitmap, 0, 0);
        const corner = Array.from(context.getImageData(0, 0, 1, 1).data.slice(0, 3));
        cover = { type: blob.type, width: bitmap.width, height: bitmap.height, corner };
      }
      const file = files.values[files.keys.indexOf(book.id)];
      const { id: _, ...rest } = book;
      out.push({ ...rest, cover, file: file ? { name: file.name, type: file.type, size: file.size } : null });
    }
    db.close();
    return out;
  });
}

test.beforeEach(async ({ page }) => {
  await page.goto('/index.html');
  await expect(page.getByRole('button', { name: '导入书籍' })).toBeVisible();
});

test('a PDF is stored as the book made from it, under its new name, whatever the case of .pdf', async ({ page }) => {
  const before = Date.now();
  await importFiles(page, [
    { name: 'Book.PDF', buffer: pdfs['Book.PDF'] },
    { name: 'Scan.Pdf', buffer: pdfs['text-790.pdf'] },
  ], 2);
  const books = (await storedBooks(page)).sort((a, b) => a.fileName.localeCompare(b.fileName));
  expect(books).toHaveLength(2);
  const [text, comic] = books;
  expect(text).toMatchObject({
    title: 'Book',
    author: '',
    fileName: 'Book.epub',
    rtl: false,
    pageCount: 0,
    lastPage: 0,
    cover: null,
    text: { block: 0, frac: 0, progress: 0 },
    file: { name: 'Book.epub' },
  });
  expect(comic).toMatchObject({
    title: 'Scan',
    fileName: 'Scan.cbz',
    rtl: true,
    pageCount: 10,
    lastPage: 0,
    file: { name: 'Scan.cbz' },
    // the 1391 x 1800 first page, made 480 px high
    cover: { type: 'image/jpeg', width: 371, height: 480 },
  });
  expect(comic.text).toBeUndefined();
  expect(comic.addedAt).toBeGreaterThanOrEqual(before);
  await expect(page.locator('.banner.error')).toHaveCount(0);
});

test.describe('covers', () => {
  const cases: [string, Buffer, { width: number; height: number; corner?: number[] } | null][] = [
    ['a large first page is made 480 px on its longer side', png(3000, 2000, [20, 120, 200, 255]), { width: 480, height: 320 }],
    ['a small first page keeps its size', png(200, 300, [20, 120, 200, 255]), { width: 200, height: 300 }],
    ['transparent areas come out white', png(40, 60, [0, 0, 0, 0]), { width: 40, height: 60, corner: [255, 255, 255] }],
    ['a page that cannot be decoded leaves the book without a cover', Buffer.from('not an image'), null],
  ];
  for (const [name, firstPage, cover] of cases) {
    test(name, async ({ page }) => {
      const archive = await cbz([
        ['001.png', firstPage],
        ['002.png', png(20, 30, [0, 0, 0, 255])],
      ]);
      await importFiles(page, [{ name: 'comic.cbz', buffer: archive }], 1);
      const [book] = await storedBooks(page);
      expect(book).toMatchObject({ fileName: 'comic.cbz', pageCount: 2 });
      if (cover === null) {
        expect(book.cover).toBeNull();
      } else {
        expect(book.cover).toMatchObject({ type: 'image/jpeg', width: cover.width, height: cover.height });
        if (cover.corner) for (const [i, v] of cover.corner.entries()) expect(Math.abs(book.cover!.corner[i] - v)).toBeLessThanOrEqual(2);
      }
    });
  }
});

test('a damaged PDF shows its failure, stores nothing, and the next file still imports', async ({ page }) => {
  await importFiles(page, [
    { name: 'broken.pdf', buffer: pdfs['broken.pdf'] },
    { name: 'layout.pdf', buffer: pdfs['layout.pdf'] },
  ], 1);
  await expect(page.locator('.banner.error')).toHaveText(/^《broken\.pdf》导入失败：这个文件不是有效的 PDF，或者已经损坏（Invalid PDF structure/);
  const books = await storedBooks(page);
  expect(books.map((b) => [b.title, b.fileName])).toEqual([['Layout', 'layout.epub']]);
});

test('a long PDF reports the pages read in the status line, which goes once the book is in', async ({ page }) => {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __statuses: string[] }).__statuses = seen;
    new MutationObserver(() => {
      const text = document.querySelector('.import-status')?.textContent;
      if (text && text !== seen.at(-1)) seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await importFiles(page, [{ name: 'long.pdf', buffer: makeTextPdf(60, 200, { Title: 'Long' }) }], 1);
  const seen = await page.evaluate(() => (window as unknown as { __statuses: string[] }).__statuses);
  expect(seen[0]).toBe('正在导入《long.pdf》…');
  expect(seen.at(-1)).toBe('正在导入《long.pdf》：读取文字 60 / 60 页');
  const pages = seen.slice(1).map((s) => Number(/读取文字 (\d+) \/ 60 页$/.exec(s)?.[1]));
  expect(pages).toEqual([...pages].sort((a, b) => a - b));
  await expect(page.locator('.import-status')).toHaveCount(0);
});
