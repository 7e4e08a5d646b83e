// Storage that fails, in the real web view. A full data disk (a small tmpfs; mounting needs root,
// as CI runs the suite): what does not fit is not stored and says so, what was stored before
// stays, and once there is room again every listed book opens. A stored book that cannot be read
// says what is wrong and stays on the shelf, to be deleted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm, unlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BlobWriter, Uint8ArrayReader, ZipWriter } from '@zip.js/zip.js';
import { launchApp } from './lib/app.mjs';
import { IMPORT_FILES, OPEN_FROM_SHELF, pressKey, WAIT_FOR_LIBRARY } from './lib/library.mjs';
import { CONFIGURE, READ_STORED, TRANSLATE } from './lib/translation.mjs';
import { cbz, png } from '../browser/library-fixtures.mjs';
import { startFakeOpenAi } from '../fakes/chat-servers.mjs';

const PAGE_DOWN = '\uE00F';
const PAGE_UP = '\uE00E';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const root = process.getuid?.() === 0;

async function until(read, ok, what) {
  let value;
  for (let i = 0; i < 150; i++) {
    value = await read();
    if (ok(value)) return value;
    await sleep(100);
  }
  assert.fail(`${what}: ${JSON.stringify(value)}`);
}

/** A comic of one small page and `mb` pages of 1 MiB that do not compress. */
async function bigComic(mb) {
  const writer = new ZipWriter(new BlobWriter('application/zip'));
  await writer.add('001.png', new Uint8ArrayReader(new Uint8Array(png(60, 90, [200, 60, 40]))), { level: 0 });
  for (let i = 0; i < mb; i++) {
    await writer.add(`${String(i + 2).padStart(3, '0')}.jpg`, new Uint8ArrayReader(new Uint8Array(randomBytes(1 << 20))), { level: 0 });
  }
  return Buffer.from(await (await writer.close()).arrayBuffer());
}

// Every book record and the keys of every file, read straight from the database.
const STORED = `
  const done = arguments[arguments.length - 1];
  const open = indexedDB.open('folimora');
  open.onerror = () => done({ error: String(open.error) });
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction(['books', 'files']);
    const books = tx.objectStore('books').getAll();
    const files = tx.objectStore('files').getAllKeys();
    tx.oncomplete = () => { db.close(); done({ books: books.result, files: files.result }); };
  };`;

const SHELF = `return document.querySelector('.library:not([aria-busy="true"]) .shelf, .library:not([aria-busy="true"]) .empty') ?
  [...document.querySelectorAll('.shelf .book-title')].map((t) => t.textContent) : null;`;
const BANNER = `return document.querySelector('.library .banner.error')?.textContent ?? null;`;
const IMPORTING = `return document.querySelector('.library')?.textContent.includes('正在导入') ?? false;`;
const PAGER_LABEL = `return document.querySelector('.manga-reader > .pager .pager-label')?.textContent ?? null;`;
const SAVE_NOTICE = `return document.querySelector('.save-failure')?.textContent ?? null;`;
const BACK = `[...document.querySelectorAll('.toolbar button')].find((b) => b.textContent.includes('书架')).click();`;

const mb = (n) => n * 1024 * 1024;
const LANG = '简体中文';

/** The model's reply for a page of the small comic. */
const modelReply = (n) => JSON.stringify({
  image_size: { width: 60, height: 90 },
  bubbles: [{ mark: 0, box: { x1: 6, y1: 9, x2: 30, y2: 45 }, kind: 'dialogue', speaker: '灰崎', original: `第${n}页のセリフ`, translation: `第${n}页的台词` }],
  terms: [],
  summary: `第 ${n} 页的摘要。`,
});

/** Fills the disk at `dir` with `name` until the write fails (or `bytes` are written). */
function fill(dir, name, bytes) {
  try {
    execFileSync('dd', ['if=/dev/zero', `of=${join(dir, name)}`, 'bs=64k', ...(bytes ? [`count=${bytes / 65536}`] : [])], { stdio: 'ignore' });
  } catch {
    // no space left: as meant
  }
}

test('on a full disk an import stores nothing and says why, a place or translation that cannot be saved says so and the stored one stays, and every book opens once there is room', { skip: !root && 'mounting a tmpfs needs root' }, async () => {
  const dataDir = await mkdtemp(join(tmpdir(), 'kq-full-disk-'));
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'tmpfs', dataDir]);
  const fake = await startFakeOpenAi([{ content: modelReply(1) }, { content: modelReply(2) }]);
  let kept; // the comic's place as last stored
  let translated; // the translations as stored before the disk filled up
  let id;
  try {
    let app = await launchApp({ dataDir });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      await app.executeAsync(IMPORT_FILES, [{ name: 'small.cbz', base64: (await cbz(6)).toString('base64') }]);
      await until(() => app.execute(SHELF), (t) => t?.length === 1, 'the small comic is on the shelf');
      id = (await app.executeAsync(STORED)).books[0].id;
      const fields = { 接口地址: `${fake.origin}/v1`, 'API Key（本地模型可留空）': '', '模型名称（需要支持图像输入）': 'local-vision' };
      assert.equal(await app.executeAsync(CONFIGURE, 'OpenAI 兼容 / 本地模型', fields), 'saved');
      // Its first page's translation and its place, stored before the disk fills up.
      assert.equal(await app.executeAsync(OPEN_FROM_SHELF, 'small'), true);
      await until(() => app.execute(PAGER_LABEL), (l) => l === '1 / 6', 'the comic opens');
      assert.equal(await app.executeAsync(TRANSLATE, '1 / 6'), 'translated');
      translated = await app.executeAsync(READ_STORED, id, LANG);
      assert.deepEqual(translated.keys, [`${id}|${LANG}|000000`]);
      await pressKey(app, PAGE_DOWN);
      await until(async () => (await app.executeAsync(STORED)).books[0]?.lastPage, (p) => p === 1, 'the place is stored');
      await app.execute(BACK);
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);

      // About 3 MB left: a comic of 5 MB does not fit.
      fill(dataDir, 'filler', mb(4));
      await app.executeAsync(IMPORT_FILES, [{ name: 'big.cbz', base64: (await bigComic(5)).toString('base64') }]);
      const banner = await until(() => app.execute(BANNER), (t) => t !== null, 'the import fails');
      assert.equal(banner, '磁盘空间不足，《big.cbz》没有导入');
      await until(() => app.execute(IMPORTING), (busy) => !busy, 'the import is over');
      assert.deepEqual(await app.execute(SHELF), ['small']);
      const stored = await app.executeAsync(STORED);
      assert.deepEqual([stored.books.map((b) => b.title), stored.files.length], [['small'], 1]);

      // Nothing left at all: turning a page cannot store the place, and says why.
      fill(dataDir, 'filler-rest');
      assert.equal(await app.executeAsync(OPEN_FROM_SHELF, 'small'), true);
      await until(() => app.execute(PAGER_LABEL), (l) => l === '2 / 6', 'the comic opens at its place');
      // The database's journal still has room for small writes: turn until a save finds none.
      const shownPage = async () => Number((await app.execute(PAGER_LABEL)).split(' / ')[0]) - 1;
      kept = 1; // the place stored before the disk filled up
      let notice = null;
      for (let turn = 0; turn < 600 && notice === null; turn++) {
        const before = await shownPage();
        await pressKey(app, before === 5 || (before > 1 && turn % 2) ? PAGE_UP : PAGE_DOWN);
        const page = await until(shownPage, (p) => p !== before, 'the page turns');
        const outcome = await until(
          async () => [await app.execute(SAVE_NOTICE), (await app.executeAsync(STORED)).books[0].lastPage],
          ([failed, stored]) => failed !== null || stored === page,
          'the save ends',
        );
        notice = outcome[0];
        if (notice === null) kept = page;
      }
      assert.equal(notice, '阅读位置没能保存：磁盘空间不足');
      assert.equal((await app.executeAsync(STORED)).books[0].lastPage, kept, 'the place stored before stays');

      // A page translated now cannot be stored either: it says so under the page, nothing changes.
      if ((await shownPage()) === 0) {
        await pressKey(app, PAGE_DOWN);
        await until(shownPage, (p) => p === 1, 'the page turns');
      }
      await pressKey(app, 's'); // the side panel, where a page's error is shown
      const failed = await app.executeAsync(TRANSLATE, await app.execute(PAGER_LABEL));
      assert.deepEqual(failed, { error: '译文没能保存：磁盘空间不足' });
      assert.equal(fake.requests.length, 2);
      assert.deepEqual(await app.executeAsync(READ_STORED, id, LANG), translated, 'the translation stored before stays, alone');
    } finally {
      await app.close();
    }

    // Room again, and a restart: the book opens at the place last stored, and saves again.
    await unlink(join(dataDir, 'filler'));
    await unlink(join(dataDir, 'filler-rest'));
    app = await launchApp({ dataDir });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      assert.deepEqual(await until(() => app.execute(SHELF), (t) => t !== null, 'the shelf'), ['small']);
      assert.equal(await app.executeAsync(OPEN_FROM_SHELF, 'small'), true);
      await until(() => app.execute(PAGER_LABEL), (l) => l === `${kept + 1} / 6`, 'the comic opens at the place last stored');
      await pressKey(app, kept === 5 ? PAGE_UP : PAGE_DOWN);
      const next = kept === 5 ? 4 : kept + 1;
      await until(async () => (await app.executeAsync(STORED)).books[0]?.lastPage, (p) => p === next, 'the place saves again');
      assert.equal(await app.execute(SAVE_NOTICE), null);
      assert.deepEqual(await app.executeAsync(READ_STORED, id, LANG), translated);
    } finally {
      await app.close();
    }
  } finally {
    await fake.close();
    try {
      execFileSync('umount', [dataDir]);
    } catch {
      // not mounted
    }
    await rm(dataDir, { recursive: true, force: true });
  }
});

// Books whose stored files cannot be read, written straight into the database beside a good one.
const STORE_BROKEN = `
  const [good, done] = arguments;
  const bytes = (text) => new TextEncoder().encode(text).buffer;
  const book = (id, title, addedAt) => ({ id, title, author: '', fileName: id + '.cbz', rtl: false, pageCount: 3, lastPage: 0, addedAt });
  const open = indexedDB.open('folimora');
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction(['books', 'files'], 'readwrite');
    const books = tx.objectStore('books'), files = tx.objectStore('files');
    books.put(book('a0000000-0000-4000-8000-000000000001', '缺了一段', 1));
    files.put({ name: 'a.cbz', type: '', size: 20, parts: 2, bytes: bytes('PK first part only') }, 'a0000000-0000-4000-8000-000000000001');
    books.put(book('a0000000-0000-4000-8000-000000000002', '不是压缩包', 2));
    files.put({ name: 'b.cbz', type: '', size: 9, parts: 1, bytes: bytes('not a zip') }, 'a0000000-0000-4000-8000-000000000002');
    books.put(book('a0000000-0000-4000-8000-000000000003', '没有文件', 3));
    const g = Uint8Array.from(atob(good), (c) => c.charCodeAt(0)).buffer;
    books.put(book('a0000000-0000-4000-8000-000000000004', '好好的', 4));
    files.put({ name: 'd.cbz', type: '', size: g.byteLength, parts: 1, bytes: g }, 'a0000000-0000-4000-8000-000000000004');
    tx.oncomplete = () => { db.close(); done('stored'); };
    tx.onerror = () => done('write: ' + tx.error);
  };`;

const READER_BANNERS = `return [...document.querySelectorAll('.reader .banner')].map((b) => b.textContent);`;
const SHELF_NOTES = `return Object.fromEntries([...document.querySelectorAll('.library:not([aria-busy="true"]) .shelf .book')].map((b) =>
  [b.querySelector('.book-title').textContent, b.querySelector('.book-meta').textContent]));`;

test('a stored book that cannot be read says what is wrong once, stays on the shelf so, and can be deleted', async () => {
  const app = await launchApp();
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    assert.equal(await app.executeAsync(STORE_BROKEN, (await cbz(3)).toString('base64')), 'stored');
    await app.execute('location.reload();');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    await until(() => app.execute(SHELF), (t) => t?.length === 4, 'every book is on the shelf');

    const cases = [
      ['缺了一段', '这本书存下的文件不完整'],
      ['不是压缩包', /^这个文件不是有效的 ZIP 压缩包/],
      ['没有文件', '找不到这本书的文件'],
    ];
    for (const [title, wrong] of cases) {
      assert.equal(await app.executeAsync(OPEN_FROM_SHELF, title), true);
      const banners = await until(() => app.execute(READER_BANNERS), (b) => b.length > 0, `${title}: the reader says what is wrong`);
      await sleep(300);
      assert.equal((await app.execute(READER_BANNERS)).length, 1, `${title}: said once`);
      assert.match(banners[0], typeof wrong === 'string' ? new RegExp(`^${wrong}$`) : wrong);
      await app.execute(BACK);
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      const notes = await until(() => app.execute(SHELF_NOTES), (n) => Object.keys(n).length === 4, 'the shelf is back');
      assert.equal(notes[title], `打不开：${banners[0]}`);
    }
    const notes = await app.execute(SHELF_NOTES);
    assert.ok(!notes['好好的'].startsWith('打不开'), 'the good book is as it was');
    assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '好好的'), true);
    await until(() => app.execute(PAGER_LABEL), (l) => l === '1 / 3', 'the good book opens');
    await app.execute(BACK);
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);

    // Deleted from the shelf, the broken books are gone, file and all.
    await app.execute('window.confirm = () => Promise.resolve(true);');
    for (const [title] of cases) {
      await app.execute(`[...document.querySelectorAll('.shelf .book')].find((b) => b.textContent.includes(${JSON.stringify(title)})).querySelector('button.delete').click();`);
      await until(() => app.execute(SHELF), (t) => t && !t.includes(title), `${title} is deleted`);
    }
    const left = await app.executeAsync(STORED);
    assert.deepEqual([left.books.map((b) => b.title), left.files], [['好好的'], ['a0000000-0000-4000-8000-000000000004']]);
  } finally {
    await app.close();
  }
});
