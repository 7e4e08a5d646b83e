// @vitest-environment node
import { IDBFactory } from 'fake-indexeddb';
import 'fake-indexeddb/auto';
import { openDB } from 'idb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { BookRecord, ChatMessage, GlossaryTerm, SetRecord, TranslationRecord } from './records';

type Db = typeof import('./db');
let db: Db;

// A fresh database factory and a fresh module (its opening is a page-wide singleton) per test.
beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  vi.resetModules();
  db = await import('./db');
});

function book(id: string, addedAt = 1): BookRecord {
  return { id, title: id, author: '', fileName: `${id}.cbz`, rtl: false, pageCount: 3, lastPage: 0, addedAt, cover: null };
}

function translation(version: number, summary = ''): TranslationRecord {
  return { version, bubbles: [], terms: [], summary };
}

const term: GlossaryTerm = { source: 'ルフィ', target: '路飞', note: '主角' };

async function addBooks(...ids: string[]) {
  for (const id of ids) await db.addBook(book(id), new Blob([id]));
}

/** A listed cover's content as text, whether held as bytes or as a Blob. */
async function coverText(cover: Blob | ArrayBuffer | null | undefined): Promise<string | null> {
  if (!cover) return null;
  return cover instanceof Blob ? cover.text() : new TextDecoder().decode(cover);
}

async function bookIds(): Promise<string[]> {
  return (await db.listBooks()).map((b) => b.id).sort();
}

async function setsById(): Promise<Record<string, string[]>> {
  return Object.fromEntries((await db.listSets()).map((s) => [s.id, s.books]));
}

describe('keys', () => {
  it.each([
    [0, 'b|zh|000000'],
    [7, 'b|zh|000007'],
    [123456, 'b|zh|123456'],
    [1234567, 'b|zh|1234567'],
  ])('page %i is stored under %s', (page, key) => {
    expect(db.translationKey('b', 'zh', page)).toBe(key);
  });

  it('glossary key is the book id and the language', () => {
    expect(db.glossaryKey('b', '简体中文')).toBe('b|简体中文');
  });
});

describe('books', () => {
  it('lists newest first, equal times in id order', async () => {
    await db.addBook(book('b', 5), new Blob(['b']));
    await db.addBook(book('c', 9), new Blob(['c']));
    await db.addBook(book('a', 5), new Blob(['a']));
    expect((await db.listBooks()).map((b) => b.id)).toEqual(['c', 'a', 'b']);
  });

  it('reads the newest books by time: the start of the listed order, whole runs of one time, and the books named', async () => {
    const times: [string, number][] = [['k', 1], ['m', 8], ['c', 8], ['x', 7], ['b', 9], ['e', 3], ['q', 8], ['a', 2], ['n', 7]];
    for (const [id, addedAt] of times) {
      await db.addBook({ ...book(id, addedAt), cover: new Blob([`JPEG-${id}`]) }, new Blob([id]));
    }
    const listed = (await db.listBooks()).map((b) => b.id);
    expect(listed).toEqual(['b', 'c', 'm', 'q', 'n', 'x', 'e', 'a', 'k']);

    // Two books, then the rest of the run at time 8; none named.
    const two = await db.listNewestBooks(2, []);
    expect([two.books.map((b) => b.id), two.all]).toEqual([['b', 'c', 'm', 'q'], false]);
    expect(await Promise.all(two.books.map((b) => coverText(b.cover)))).toEqual(['JPEG-b', 'JPEG-c', 'JPEG-m', 'JPEG-q']);
    // Named books do not count, and come whatever their time; unknown ids are passed over.
    const named = await db.listNewestBooks(3, ['b', 'k', 'gone']);
    expect([named.books.map((b) => b.id), named.all]).toEqual([['b', 'c', 'm', 'q', 'k'], false]);
    expect((await db.listNewestBooks(5, [])).books.map((b) => b.id)).toEqual(listed.slice(0, 6));
    // Every book: the whole list, as listBooks gives it.
    const every = await db.listNewestBooks(9, []);
    expect([every.books.map((b) => b.id), every.all]).toEqual([listed, true]);
    expect((await db.listNewestBooks(0, [])).books).toEqual([]);
  });

  it('keeps the cover out of the book record, in a store of its own, and lists books with it', async () => {
    await db.addBook({ ...book('a'), cover: new Blob(['JPEG-a'], { type: 'image/jpeg' }) }, new Blob(['a']));
    await db.addBook(book('b'), new Blob(['b']));
    const raw = await db.openLibraryDb();
    expect(await raw.get('books', 'a')).not.toHaveProperty('cover');
    expect(await raw.getAllKeys('covers')).toEqual(['a']);

    const [a, b] = await db.listBooks().then((books) => books.sort((x, y) => x.id.localeCompare(y.id)));
    // Listed as the bytes read: a Blob is made only where a cover is shown.
    expect([a.cover, await coverText(a.cover), b.cover]).toEqual([expect.any(ArrayBuffer), 'JPEG-a', null]);
    const loaded = await db.loadCover('a');
    expect([loaded?.type, await loaded?.text()]).toEqual(['image/jpeg', 'JPEG-a']);
    expect(await db.loadCover('b')).toBeNull();
    await db.deleteBook('a');
    expect(await raw.getAllKeys('covers')).toEqual([]);
  });

  it('stores the file as bytes under the book id, in parts; a missing file reads as nothing, a file missing a part fails', async () => {
    const size = db.FILE_PART_BYTES * 2 + 3;
    const bytes = new Uint8Array(size).map((_, i) => i % 251);
    await db.addBook(book('a'), new File([bytes], 'a.cbz', { type: 'application/zip' }));
    await db.addBook({ ...book('b'), cover: new Blob(['JPEG-b'], { type: 'image/jpeg' }) }, new Blob(['PK-bytes']));
    const raw = await db.openLibraryDb();
    // No Blob is stored: WebKit writes those to files of their own, outside the transaction.
    expect(await raw.getAllKeys('files')).toEqual(['a', 'a|000001', 'a|000002', 'b']);
    for (const value of [...(await raw.getAll('files')), ...(await raw.getAll('covers'))]) expect(value).not.toBeInstanceOf(Blob);

    const file = (await db.getBookFile('a')) as File | undefined;
    expect([file?.name, file?.type, file?.size]).toEqual(['a.cbz', 'application/zip', size]);
    expect(Buffer.from(await file!.arrayBuffer()).equals(Buffer.from(bytes))).toBe(true);
    expect(await (await db.getBookFile('b'))?.text()).toBe('PK-bytes');
    expect(await db.getBookFile('nope')).toBeUndefined();

    await raw.delete('files', 'a|000001');
    await expect(db.getBookFile('a')).rejects.toThrow('这本书存下的文件不完整');
    await db.deleteBook('a');
    expect(await raw.getAllKeys('files')).toEqual(['b']);
  });

  // The failing write and how it fails: thrown by the request, or failing the commit.
  it.each([
    ['the file, out of space', 'files', new DOMException('over quota', 'QuotaExceededError'), '磁盘空间不足'],
    ['the cover, disk full (as WebKit says it)', 'covers', new DOMException('database or disk is full', 'UnknownError'), '磁盘空间不足'],
    ['the record, another failure', 'books', new DOMException('写不进去', 'UnknownError'), '书库写入出错（UnknownError：写不进去）'],
  ])('an import whose write of %s fails stores nothing and names the cause', async (_, store, failure, message) => {
    await db.addBook(book('kept'), new Blob(['kept']));
    const put = IDBObjectStore.prototype.put;
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args) {
      if (this.name === store) throw failure;
      return put.apply(this, args);
    });
    const error = await db.addBook({ ...book('a'), cover: new Blob(['JPEG-a']) }, new Blob(['a'])).catch((e: unknown) => e);
    vi.restoreAllMocks();
    expect([error, (error as Error).message]).toEqual([expect.any(db.StoreError), message]);
    expect((error as Error).cause).toBe(failure);
    expect(await bookIds()).toEqual(['kept']);
    const raw = await db.openLibraryDb();
    expect([await raw.getAllKeys('files'), await raw.getAllKeys('covers')]).toEqual([['kept'], []]);
  });

  it('names the cause of an aborted transaction, not the AbortError of its requests', async () => {
    await db.addBook(book('a'), new Blob(['a']));
    // The commit fails: every request reports AbortError, the transaction the cause.
    const put = IDBObjectStore.prototype.put;
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args) {
      const request = put.apply(this, args);
      const tx = this.transaction;
      Object.defineProperty(tx, 'error', { get: () => new DOMException('over quota', 'QuotaExceededError') });
      tx.abort();
      return request;
    });
    const error = await db.updateBook('a', { lastPage: 4 }).catch((e: unknown) => e);
    vi.restoreAllMocks();
    expect((error as Error).message).toBe('磁盘空间不足');
    expect((await db.listBooks())[0].lastPage).toBe(0);
  });
});

describe('a commit that fails without giving an error (as WebKit does on a full disk)', () => {
  it.each([
    [100, '磁盘空间不足'],
    [2 ** 40, '书库没能写入磁盘（写入被中止，没有给出原因）'],
  ])('with %i bytes free on the data disk: %s', async (free, message) => {
    const invoke = vi.fn(async (name: string) => (name === 'data_free' ? free : null));
    vi.stubGlobal('window', { __KQ_IPC__: { os: 'linux', invoke } });
    vi.resetModules();
    db = await import('./db');
    await db.addBook(book('a'), new Blob(['a']));
    const put = IDBObjectStore.prototype.put;
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args) {
      const request = put.apply(this, args);
      // Every request succeeds; the transaction then ends aborted, its error null.
      request.addEventListener('success', () => this.transaction.abort());
      return request;
    });
    const error = await db.updateBook('a', { lastPage: 4 }).catch((e: unknown) => e);
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    expect([error, (error as Error).message]).toEqual([expect.any(db.StoreError), message]);
    expect(invoke).toHaveBeenCalledWith('data_free', {});
    expect((await db.listBooks())[0].lastPage).toBe(0);
  });
});

describe('updateBook', () => {
  it('changes only the fields named, removes those given as undefined, and answers the stored record', async () => {
    await db.addBook({ ...book('a'), compare: { bookId: 'b', page: 1, locked: true } }, new Blob(['a']));
    const stored = await db.updateBook('a', { lastPage: 2, compares: [{ bookId: 'b', page: 3, locked: false }], compare: undefined });
    const raw = await (await db.openLibraryDb()).get('books', 'a');
    expect(raw).toEqual({ ...book('a'), cover: undefined, lastPage: 2, compares: [{ bookId: 'b', page: 3, locked: false }] });
    expect(raw).not.toHaveProperty('compare');
    expect(stored).toEqual(raw);
  });

  it('lets two writers change different fields at once without undoing each other', async () => {
    await db.addBook(book('a'), new Blob(['a']));
    const text = { block: 4, frac: 0.5, progress: 0.1 };
    await Promise.all([db.updateBook('a', { lastPage: 9 }), db.updateBook('a', { text }), db.updateBook('a', (s) => ({ title: `${s.title}!` }))]);
    const [a] = await db.listBooks();
    expect([a.lastPage, a.text, a.title]).toEqual([9, text, 'a!']);
  });

  it('writes nothing for a book not in the library, nor when the change fails', async () => {
    expect(await db.updateBook('gone', { lastPage: 3 })).toBeNull();
    expect(await db.listBooks()).toEqual([]);
    await db.addBook(book('a'), new Blob(['a']));
    const failing = () => {
      throw new Error('坏的改动');
    };
    await expect(db.updateBook('a', failing)).rejects.toThrow('坏的改动');
    const notCloneable = (() => 0) as unknown as number;
    await expect(db.updateBook('a', { lastPage: notCloneable })).rejects.toThrow();
    expect((await db.listBooks())[0].lastPage).toBe(0);
  });
});

describe('deleteBook', () => {
  it.each([
    ['first', 'a'],
    ['second', 'b'],
  ])('deleting the %s book of a set of two deletes the set and keeps the other book', async (_, gone) => {
    await addBooks('a', 'b');
    await db.saveChat('a', [{ role: 'user', content: '这是谁？' }]);
    await db.saveSet({ books: ['a', 'b'] });
    await db.deleteBook(gone);

    const kept = gone === 'a' ? 'b' : 'a';
    expect(await db.listSets()).toEqual([]);
    expect(await bookIds()).toEqual([kept]);
    expect(await (await db.getBookFile(kept))?.text()).toBe(kept);
    expect(await db.getBookFile(gone)).toBeUndefined();
    expect(await db.loadChat(gone)).toEqual([]);
  });

  it('deleting a member of a set of three keeps the other two in order', async () => {
    await addBooks('a', 'b', 'c');
    const set = await db.saveSet({ name: '三个版本', books: ['c', 'a', 'b'] });
    await db.deleteBook('a');
    expect(await db.listSets()).toEqual([{ ...set, books: ['c', 'b'] }]);
    expect(await bookIds()).toEqual(['b', 'c']);
  });

  it("removes the book's translations and glossaries in every language and nothing of another book", async () => {
    const gone = '3f1c6d8e-0000-4000-8000-000000000001';
    const other = '3f1c6d8e-0000-4000-8000-000000000002';
    await addBooks(gone, other);
    for (const id of [gone, other]) {
      for (const language of ['简体中文', 'English']) {
        await db.saveTranslation(id, language, 0, translation(4, id));
        await db.saveTranslation(id, language, 1234567, translation(4, id));
        await db.saveGlossary(id, language, [term]);
      }
    }
    await db.deleteBook(gone);

    for (const language of ['简体中文', 'English']) {
      expect((await db.loadTranslations(gone, language)).size).toBe(0);
      expect(await db.loadGlossary(gone, language)).toEqual([]);
      expect([...(await db.loadTranslations(other, language)).keys()]).toEqual([0, 1234567]);
      expect(await db.loadGlossary(other, language)).toEqual([term]);
    }
  });
});

describe('translations, glossaries and chats', () => {
  it('loads pages in page order, passes over other versions without deleting them', async () => {
    await db.saveTranslation('b', 'zh', 12, translation(4, 'twelve'));
    await db.saveTranslation('b', 'zh', 3, translation(3, 'old'));
    await db.saveTranslation('b', 'zh', 2, translation(4, 'two'));
    await db.saveTranslation('b', 'zh-TW', 5, translation(4, 'other language'));
    await db.saveTranslation('b', 'zh', 2, translation(4, 'two again'));

    const pages = await db.loadTranslations('b', 'zh');
    expect([...pages].map(([page, r]) => [page, r.summary])).toEqual([
      [2, 'two again'],
      [12, 'twelve'],
    ]);
    const raw = await db.openLibraryDb();
    expect(await raw.get('translations', db.translationKey('b', 'zh', 3))).toEqual(translation(3, 'old'));
  });

  it('keeps the pages of a language apart from a language whose name extends it with "|"', async () => {
    await db.saveTranslation('b', 'zh', 1, translation(4, 'zh'));
    await db.saveTranslation('b', 'zh|x', 2, translation(4, 'zh|x'));
    expect([...(await db.loadTranslations('b', 'zh')).keys()]).toEqual([1]);
  });

  it.each([
    [
      'a translation',
      () => db.updateTranslation('b', 'zh', 1, (r) => ({ ...(r ?? translation(4)), summary: `${r?.summary ?? ''}+` })),
      async () => (await db.loadTranslations('b', 'zh')).get(1)?.summary,
      '++',
    ],
    [
      'a glossary',
      () => db.updateGlossary('b', 'zh', (terms) => [...terms, { ...term, source: `${terms.length}` }]),
      async () => (await db.loadGlossary('b', 'zh')).map((t) => t.source).join(),
      '0,1',
    ],
    [
      'a chat',
      () => db.updateChat('b', (messages) => [...messages, { role: 'user', content: `${messages.length}` }]),
      async () => (await db.loadChat('b')).map((m) => m.content).join(),
      '0,1',
    ],
  ])('changes %s from what is stored, so two changes at once both land', async (_, change, read, expected) => {
    await Promise.all([change(), change()]);
    expect(await read()).toBe(expected);
  });

  it('hands a translation of another version to the change as nothing; empty results delete', async () => {
    await db.saveTranslation('b', 'zh', 1, translation(3, 'old'));
    const seen: unknown[] = [];
    await db.updateTranslation('b', 'zh', 1, (r) => (seen.push(r), undefined));
    expect(seen).toEqual([undefined]);
    await db.saveChat('b', [{ role: 'user', content: '你好' }]);
    expect(await db.updateChat('b', () => [])).toEqual([]);
    const raw = await db.openLibraryDb();
    expect([await raw.count('translations'), await raw.count('chats')]).toEqual([0, 0]);
  });

  it('reads missing glossaries and chats as empty; saving replaces them; an empty chat deletes it', async () => {
    expect(await db.loadGlossary('b', 'zh')).toEqual([]);
    await db.saveGlossary('b', 'zh', [term]);
    await db.saveGlossary('b', 'zh', [term, { source: 'ゾロ', target: '索隆', note: '' }]);
    expect((await db.loadGlossary('b', 'zh')).map((t) => t.target)).toEqual(['路飞', '索隆']);

    const chat: ChatMessage[] = [
      { role: 'user', content: '这一章讲了什么？', quote: '他走进了雨里。' },
      { role: 'assistant', content: '讲的是……' },
    ];
    expect(await db.loadChat('b')).toEqual([]);
    await db.saveChat('b', chat);
    expect(await db.loadChat('b')).toEqual(chat);
    await db.saveChat('b', []);
    expect(await db.loadChat('b')).toEqual([]);
    const raw = await db.openLibraryDb();
    expect(await raw.getAllKeys('chats')).toEqual([]);
  });
});

describe('saveSet', () => {
  it('removes duplicates keeping first places and keeps the first four', async () => {
    const set = await db.saveSet({ books: ['a', 'b', 'a', 'c', 'd', 'e'] });
    expect(set?.books).toEqual(['a', 'b', 'c', 'd']);
    expect(set?.name).toBe('集合');
    expect(await db.listSets()).toEqual([set]);
  });

  it('takes its members out of other sets, dissolving one left with a single member', async () => {
    const ax = await db.saveSet({ books: ['a', 'x'] });
    const pqr = await db.saveSet({ books: ['p', 'q', 'r'] });
    const ab = await db.saveSet({ books: ['a', 'b', 'q'] });
    expect(await setsById()).toEqual({ [ab!.id]: ['a', 'b', 'q'], [pqr!.id]: ['p', 'r'] });
    expect(ax!.id in (await setsById())).toBe(false);
  });

  it('still frees members from other sets when the set itself ends too small', async () => {
    const ab = await db.saveSet({ books: ['a', 'b'] });
    const cd = await db.saveSet({ books: ['c', 'd'] });
    expect(await db.saveSet({ id: ab!.id, books: () => ['c'] })).toBeNull();
    expect(await db.listSets()).toEqual([]);
    expect(cd).not.toBeNull();
  });

  it('gives the function the present members and dissolves a set it leaves with one', async () => {
    const set = await db.saveSet({ books: ['a', 'b'] });
    const seen: string[][] = [];
    const result = await db.saveSet({
      id: set!.id,
      books: (present) => {
        seen.push(present);
        return present.filter((id) => id !== 'b');
      },
    });
    expect(seen).toEqual([['a', 'b']]);
    expect(result).toBeNull();
    expect(await db.listSets()).toEqual([]);
  });

  it.each([
    ['a blank name keeps the old one', '  ', '原名'],
    ['no name keeps the old one', undefined, '原名'],
    ['a new name is trimmed', '  新名  ', '新名'],
  ])('%s', async (_, name, expected) => {
    const set = await db.saveSet({ name: '原名', books: ['a', 'b'] });
    const changed = await db.saveSet({ id: set!.id, name, books: (present) => [...present, 'c'] });
    expect(changed).toEqual({ id: set!.id, name: expected, books: ['a', 'b', 'c'], createdAt: set!.createdAt });
  });

  it('answers null for an unknown id and writes nothing', async () => {
    expect(await db.saveSet({ id: 'missing', books: ['a', 'b'] })).toBeNull();
    expect(await db.listSets()).toEqual([]);
  });

  it('lands no write when a step fails, including the other sets it changed', async () => {
    const ab = await db.saveSet({ books: ['a', 'b'] });
    const notCloneable = (() => 0) as unknown as string;
    await expect(db.saveSet({ books: ['a', notCloneable] })).rejects.toThrow();
    await expect(db.saveSet({ books: () => { throw new Error('坏的成员'); } })).rejects.toThrow('坏的成员');
    expect(await db.listSets()).toEqual([ab]);
  });

  it('lists newest first and deleteSet keeps the books', async () => {
    await addBooks('a', 'b', 'c', 'd');
    vi.spyOn(Date, 'now').mockReturnValueOnce(100).mockReturnValueOnce(200);
    const older = await db.saveSet({ books: ['a', 'b'] });
    const newer = await db.saveSet({ books: ['c', 'd'] });
    vi.restoreAllMocks();
    expect((await db.listSets()).map((s: SetRecord) => s.id)).toEqual([newer!.id, older!.id]);
    await db.deleteSet(newer!.id);
    expect(await db.listSets()).toEqual([older]);
    expect(await bookIds()).toEqual(['a', 'b', 'c', 'd']);
  });
});

describe('opening', () => {
  /** Writes a database the way a build of the given version did. */
  async function olderDatabase(version: number) {
    const old = await openDB('folimora', version, {
      upgrade(raw, _from, _to, tx) {
        raw.createObjectStore('books', { keyPath: 'id' });
        raw.createObjectStore('files');
        raw.createObjectStore('translations');
        raw.createObjectStore('glossaries');
        if (version >= 2) raw.createObjectStore('chats');
        if (version >= 3) raw.createObjectStore('sets', { keyPath: 'id' });
        if (version >= 4) raw.createObjectStore('covers');
        if (version >= 5) tx.objectStore('books').createIndex('addedAt', 'addedAt');
      },
    });
    const coverA = new Blob(['JPEG-a'], { type: 'image/jpeg' });
    if (version >= 4) {
      const { cover: _none, ...a } = { ...book('a'), lastPage: 2 };
      await old.put('books', a);
      await old.put('covers', coverA, 'a');
    } else {
      await old.put('books', { ...book('a'), lastPage: 2, cover: coverA });
    }
    const { cover: _noCover, ...b } = book('b');
    await old.put('books', version >= 4 ? b : book('b'));
    await old.put('files', new File(['a'], 'a.cbz', { type: 'application/zip' }), 'a');
    await old.put('translations', translation(4, 'kept'), 'a|zh|000001');
    await old.put('glossaries', [term], 'a|zh');
    if (version >= 2) await old.put('chats', [{ role: 'user', content: '你好' }], 'a');
    if (version >= 3) await old.put('sets', { id: 's', name: '两版', books: ['a', 'b'], createdAt: 1 });
    old.close();
  }

  it.each([1, 2, 3, 4, 5])('upgrading a version-%i database keeps every record and stores covers and files as bytes', async (version) => {
    await olderDatabase(version);
    const opened = await db.openLibraryDb();
    expect(opened.version).toBe(6);
    expect([...opened.objectStoreNames].sort()).toEqual(['books', 'chats', 'covers', 'files', 'glossaries', 'sets', 'translations']);
    const [a, b] = await db.listBooks().then((books) => books.sort((x, y) => x.id.localeCompare(y.id)));
    expect([a.lastPage, await coverText(a.cover), b.cover]).toEqual([2, 'JPEG-a', null]);
    expect(await opened.get('books', 'a')).not.toHaveProperty('cover');
    expect(await opened.get('books', 'b')).not.toHaveProperty('cover');
    expect(await (await db.getBookFile('a'))?.text()).toBe('a');
    expect((await db.loadTranslations('a', 'zh')).get(1)?.summary).toBe('kept');
    expect(await db.loadGlossary('a', 'zh')).toEqual([term]);
    expect(await db.loadChat('a')).toEqual(version >= 2 ? [{ role: 'user', content: '你好' }] : []);
    expect(await db.listSets()).toEqual(version >= 3 ? [{ id: 's', name: '两版', books: ['a', 'b'], createdAt: 1 }] : []);
    expect(await db.updateBook('a', { lastPage: 3 })).toMatchObject({ lastPage: 3 });
    // The time index holds the books stored before the upgrade.
    const newest = await db.listNewestBooks(1, []);
    expect([newest.books.map((x) => x.id), newest.all, await coverText(newest.books[0].cover)]).toEqual([['a', 'b'], true, 'JPEG-a']);
    // Moved in the background: the file and the cover become bytes, and read as before.
    await vi.waitFor(async () => expect(await opened.get('files', 'a')).not.toBeInstanceOf(Blob));
    await vi.waitFor(async () => expect(await opened.get('covers', 'a')).toBeInstanceOf(ArrayBuffer));
    const file = await db.getBookFile('a');
    expect([file?.type, await file?.text()]).toEqual(['application/zip', 'a']);
    expect(await (await db.loadCover('a'))?.text()).toBe('JPEG-a');
  });

  describe('with local storage', () => {
    const kept = new Map<string, string>();
    beforeEach(() => {
      kept.clear();
      vi.stubGlobal('localStorage', {
        getItem: (k: string) => kept.get(k) ?? null,
        setItem: (k: string, v: string) => void kept.set(k, v),
        removeItem: (k: string) => void kept.delete(k),
      });
      return () => vi.unstubAllGlobals();
    });

    it('finishes moving covers on a later opening when the page closed before it was through', async () => {
      // A database upgraded to version 4 whose move was cut short: one cover is still inside its record.
      const half = await openDB('folimora', 4, {
        upgrade(raw) {
          for (const name of ['books', 'sets']) raw.createObjectStore(name, { keyPath: 'id' });
          for (const name of ['covers', 'files', 'translations', 'glossaries', 'chats']) raw.createObjectStore(name);
        },
      });
      await half.put('books', { ...book('a'), cover: new Blob(['JPEG-a'], { type: 'image/jpeg' }) });
      half.close();
      kept.set('folimora.coversToMove', '1');

      const [a] = await db.listBooks();
      expect(await coverText(a.cover)).toBe('JPEG-a');
      expect(await (await db.openLibraryDb()).get('books', 'a')).not.toHaveProperty('cover');
      expect(kept.has('folimora.coversToMove')).toBe(false);
    });

    it.each([
      ['whose data is gone is dropped', 'NotFoundError', false],
      ['that fails to read otherwise stays for the next opening', 'UnknownError', true],
    ])('a cover %s', async (_, name, stays) => {
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      await olderDatabase(3);
      const read = vi.spyOn(Blob.prototype, 'arrayBuffer').mockRejectedValueOnce(new DOMException('读不出', name));
      const [a] = (await db.listBooks()).filter((b) => b.id === 'a');
      read.mockRestore();
      expect([a.lastPage, a.cover]).toEqual([2, null]);
      expect('cover' in (await (await db.openLibraryDb()).get('books', 'a'))!).toBe(stays);
      expect(kept.has('folimora.coversToMove')).toBe(stays);
      vi.restoreAllMocks();

      // The next opening of the page moves what stayed.
      vi.resetModules();
      db = await import('./db');
      const [again] = (await db.listBooks()).filter((b) => b.id === 'a');
      expect(again.cover === null).toBe(!stays);
      if (stays) expect(await coverText(again.cover)).toBe('JPEG-a');
    });
  });

  it('opens once and keeps a failed opening for every later operation', async () => {
    const newer = await openDB('folimora', 9);
    newer.close();
    const first = db.openLibraryDb();
    expect(db.openLibraryDb()).toBe(first);
    const error = await first.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(db.StoreError);
    expect((error as Error).message).toMatch(/^书库属于更新版本的程序，这个版本打不开（VersionError：/);
    await expect(db.listBooks()).rejects.toBe(error);
    await expect(db.addBook(book('a'), new Blob())).rejects.toBe(error);
  });
});
