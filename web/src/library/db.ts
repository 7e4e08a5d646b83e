// The library database: the one module that opens the page's IndexedDB database and names its
// stores. Every other module reads and writes library data through the operations below, which
// keep the stores consistent (a deleted book leaves no traces, a book is in at most one set,
// a set has two to four members).
//
// Writes never put back a value read earlier: a change is made by reading the stored value and
// writing it changed inside one transaction, so concurrent writers do not undo each other. And no
// record that is ever rewritten holds a Blob: in WebKit a Blob read from the database in a later
// launch is backed by the database's own file; once its record is overwritten, that Blob (and the
// record read again) can no longer be read, and the next write of a record carrying it fails. So
// book files and covers are kept in stores of their own, written once and never rewritten.
//
// Nor do files and covers go in as Blobs: WebKit keeps each stored Blob in a file of its own,
// whose write can fail without failing the transaction (a full disk left a truncated book whose
// record stood), and every Blob in the database slows reading any store of it (getAll of 5,000
// books: 18 ms without, 815 ms with 10,000 Blobs beside them). Their bytes are stored instead,
// a file in parts so that reading one back never holds it twice.

import { openDB, type DBSchema, type IDBPDatabase } from 'idb';
import { callCommand, inApp } from '../lib/ipc';
import { readKey, removeKey, writeKey } from '../lib/storage';
import { deleteBookVectors } from './vectorStore';
import {
  TRANSLATION_RECORD_VERSION,
  type BookRecord,
  type ChatMessage,
  type GlossaryTerm,
  type SetRecord,
  type StoredBook,
  type TranslationRecord,
} from './records';

const DB_NAME = 'folimora';
const DB_VERSION = 6;
const SET_MAX_BOOKS = 4;
const SET_MIN_BOOKS = 2;
const DEFAULT_SET_NAME = '集合';
/** The highest UTF-16 code unit: appended to a key prefix, it closes the prefix's key range. */
const RANGE_END = '\uffff';
/** Set while book records of an older version may still hold their cover Blob. */
const COVERS_TO_MOVE = 'folimora.coversToMove';
/** Set while files and covers of an older version may still be stored as Blobs. */
const BLOBS_TO_MOVE = 'folimora.blobsToMove';
/** Bytes of a file in one entry of the files store. */
export const FILE_PART_BYTES = 8 * 1024 * 1024;
const COVER_TYPE = 'image/jpeg';

/** A book's file as the files store holds it under the book's id: its first part and what follows. */
interface StoredFile {
  name: string;
  type: string;
  size: number;
  /** Number of parts; parts after the first are stored under filePartKey(id, 1 …). */
  parts: number;
  bytes: ArrayBuffer;
}

/** Key of a later part of a book's file; all lie in the book's key range. */
function filePartKey(bookId: string, part: number): string {
  return `${bookId}|${String(part).padStart(6, '0')}`;
}

interface LibrarySchema extends DBSchema {
  books: { key: string; value: StoredBook; indexes: { addedAt: number } };
  /** The cover's JPEG bytes (a Blob in databases of version 5 and below, until moved). */
  covers: { key: string; value: ArrayBuffer | Blob };
  /** Under the book id its StoredFile, under filePartKey its later parts (a Blob until moved). */
  files: { key: string; value: StoredFile | ArrayBuffer | Blob };
  translations: { key: string; value: TranslationRecord };
  glossaries: { key: string; value: GlossaryTerm[] };
  chats: { key: string; value: ChatMessage[] };
  sets: { key: string; value: SetRecord };
}

export type LibraryDb = IDBPDatabase<LibrarySchema>;

/** A book record as versions before 4 stored it, with its cover inside. */
type BookWithCover = StoredBook & { cover?: Blob | null };

/** What saveSet receives: an existing set's id (or none for a new set), a name and the members. */
export interface SetInput {
  id?: string;
  name?: string;
  /** The new members, or a function from the set's present members (empty for a new set). */
  books: string[] | ((present: string[]) => string[]);
}

/** Fields of a stored book to change; a field given as undefined is removed. */
export type BookChange = { [K in Exclude<keyof StoredBook, 'id'>]?: StoredBook[K] | undefined };

let opening: Promise<LibraryDb> | null = null;

/**
 * The page's open library database. The first call opens it (upgrading an older one step by
 * step); every later call gets the same pending or settled opening, a failed one included.
 */
export function openLibraryDb(): Promise<LibraryDb> {
  let upgradedCovers = false;
  let upgradedBlobs = false;
  opening ??= openDB<LibrarySchema>(DB_NAME, DB_VERSION, {
    upgrade(db, oldVersion, _newVersion, tx) {
      // Stores are only ever added; one step per version the stored database lacks.
      if (oldVersion < 1) {
        db.createObjectStore('books', { keyPath: 'id' });
        db.createObjectStore('files');
        db.createObjectStore('translations');
        db.createObjectStore('glossaries');
      }
      if (oldVersion < 2) db.createObjectStore('chats');
      if (oldVersion < 3) db.createObjectStore('sets', { keyPath: 'id' });
      if (oldVersion < 4) {
        db.createObjectStore('covers');
        // Reading a cover's bytes cannot happen inside the upgrade: it is done right after
        // opening, and the mark keeps it pending should the page close before it is through.
        if (oldVersion >= 1) {
          upgradedCovers = true;
          writeKey(COVERS_TO_MOVE, '1');
        }
      }
      // The books by the time they were added, so the newest can be read without reading all.
      if (oldVersion < 5) tx.objectStore('books').createIndex('addedAt', 'addedAt');
      // Files and covers become bytes; like the covers above, that is done after opening.
      if (oldVersion < 6 && oldVersion >= 1) {
        upgradedBlobs = true;
        writeKey(BLOBS_TO_MOVE, '1');
      }
    },
  }).then(async (db) => {
    if (upgradedCovers || readKey(COVERS_TO_MOVE) === '1') {
      try {
        if (await moveCoversOut(db)) removeKey(COVERS_TO_MOVE);
      } catch (error) {
        console.error('[library] moving covers out of the book records failed', error);
      }
    }
    // In the background: the library is read and written meanwhile, both forms being read.
    if (upgradedBlobs || readKey(BLOBS_TO_MOVE) === '1') {
      void storeBlobsAsBytes(db).then(
        (through) => through && removeKey(BLOBS_TO_MOVE),
        (error) => console.error('[library] storing files and covers as bytes failed', error),
      );
    }
    return db;
  }, (error: unknown) => {
    throw storeError(error, 'read');
  });
  return opening;
}

/**
 * Moves every cover still held inside a book record into the covers store, one book per
 * transaction; resolves with whether every record is through. A cover whose data is gone already
 * (NotFoundError: the database no longer has its file) is dropped, as the record
 * could not be written again while it held it; a cover that fails to read otherwise stays where it
 * is for the next opening.
 */
async function moveCoversOut(db: LibraryDb): Promise<boolean> {
  const books = (await db.getAll('books')) as BookWithCover[];
  let through = true;
  for (const old of books) {
    if (!('cover' in old)) continue;
    // Its bytes: a Blob read from the database is never stored again as it is (in WebKit it is
    // backed by the file of the record it came from).
    let cover: ArrayBuffer | null = null;
    if (old.cover) {
      try {
        cover = await old.cover.arrayBuffer();
      } catch (error) {
        if (!(error instanceof DOMException && error.name === 'NotFoundError')) {
          console.error('[library] a cover could not be read; it is moved on a later opening', old.id, error);
          through = false;
          continue;
        }
        console.warn('[library] a cover whose data is gone is dropped', old.id);
      }
    }
    const tx = db.transaction(['books', 'covers'], 'readwrite');
    await inWriteTransaction(tx, async (requests) => {
      const stored = (await tx.objectStore('books').get(old.id)) as BookWithCover | undefined;
      if (!stored || !('cover' in stored)) return;
      const { cover: _inside, ...book } = stored;
      if (cover) requests.push(tx.objectStore('covers').put(cover, old.id));
      requests.push(tx.objectStore('books').put(book));
    });
  }
  return through;
}

/**
 * Rewrites every file and cover still stored as a Blob as bytes, one at a time (each in its own
 * transaction, which checks that the entry is still that Blob); resolves with whether all are
 * through. An entry whose Blob can no longer be read stays as it is: the book then says it cannot
 * be read, and can be deleted.
 */
async function storeBlobsAsBytes(db: LibraryDb): Promise<boolean> {
  let through = true;
  for (const name of ['covers', 'files'] as const) {
    for (const key of await db.getAllKeys(name)) {
      const value = await db.get(name, key);
      if (!(value instanceof Blob)) continue;
      let bytes: ArrayBuffer[];
      try {
        bytes = name === 'covers' ? [await value.arrayBuffer()] : await fileParts(value);
      } catch (error) {
        console.error('[library] a stored file could not be read to be stored as bytes', name, key, error);
        through = false;
        continue;
      }
      const tx = db.transaction(name, 'readwrite');
      await inWriteTransaction(tx, async (requests) => {
        if (!((await tx.store.get(key)) instanceof Blob)) return;
        if (name === 'covers') requests.push(tx.store.put(bytes[0]!, key));
        else putFile(tx.store, requests, key, value, bytes);
      });
    }
  }
  return through;
}

/** A file's bytes in parts of FILE_PART_BYTES (one empty part for an empty file). */
async function fileParts(file: Blob): Promise<ArrayBuffer[]> {
  const parts: ArrayBuffer[] = [];
  for (let at = 0; at < file.size || parts.length === 0; at += FILE_PART_BYTES) {
    parts.push(await file.slice(at, at + FILE_PART_BYTES).arrayBuffer());
  }
  return parts;
}

interface FilesStore {
  put(value: StoredFile | ArrayBuffer, key: string): Promise<unknown>;
}

/** Puts a file's parts under the book's id and its part keys. */
function putFile(store: FilesStore, requests: Promise<unknown>[], bookId: string, file: Blob, parts: ArrayBuffer[]): void {
  const name = file instanceof File ? file.name : '';
  const first: StoredFile = { name, type: file.type, size: file.size, parts: parts.length, bytes: parts[0]! };
  requests.push(store.put(first, bookId));
  parts.slice(1).forEach((bytes, i) => requests.push(store.put(bytes, filePartKey(bookId, i + 1))));
}

/**
 * A Blob still stored by an older version, copied into the page's memory; undefined when it can
 * no longer be read. The page never keeps a Blob read from the database: in WebKit it is backed
 * by the database's file of that entry, which storing the entry as bytes removes.
 */
async function copied(blob: Blob): Promise<Blob | undefined> {
  try {
    const bytes = await blob.arrayBuffer();
    return blob instanceof File ? new File([bytes], blob.name, { type: blob.type }) : new Blob([bytes], { type: blob.type });
  } catch {
    return undefined;
  }
}

/**
 * A stored cover as the page keeps it: its bytes as read, or the copy of an older version's Blob
 * (read again once should that Blob have been moved meanwhile).
 */
async function pageCover(
  db: LibraryDb,
  bookId: string,
  stored: ArrayBuffer | Blob | undefined,
  again = true,
): Promise<ArrayBuffer | Blob | null> {
  if (stored === undefined) return null;
  if (!(stored instanceof Blob)) return stored;
  const copy = await copied(stored);
  if (copy) return copy.type ? copy : new Blob([copy], { type: COVER_TYPE });
  if (!again) return null;
  // A cover that cannot be read leaves the book without one, never the shelf without books.
  return pageCover(db, bookId, await db.get('covers', bookId).catch(() => undefined), false);
}

/** The page's covers of the given books from their stored values, in order. */
function pageCovers(db: LibraryDb, ids: string[], stored: (ArrayBuffer | Blob | undefined)[]): Promise<(ArrayBuffer | Blob | null)[]> {
  return Promise.all(ids.map((id, i) => pageCover(db, id, stored[i])));
}

export function glossaryKey(bookId: string, language: string): string {
  return `${bookId}|${language}`;
}

export function translationKey(bookId: string, language: string, page: number): string {
  return `${glossaryKey(bookId, language)}|${String(page).padStart(6, '0')}`;
}

/** Newest first by the given time; equal times keep the store's (ascending id) order. */
function newestFirst<T>(records: T[], time: (record: T) => number): T[] {
  return records.sort((a, b) => time(b) - time(a));
}

/** A failure of the library database, its message the Chinese sentence of its cause. */
export class StoreError extends Error {
  override name = 'StoreError';
}

export const NO_SPACE = '磁盘空间不足';
const INCOMPLETE_FILE = '这本书存下的文件不完整';
const UNREADABLE_FILE = '这本书存下的文件已读不出来';
const NOT_WRITTEN = '书库没能写入磁盘（写入被中止，没有给出原因）';
/** Room a write needs besides its own bytes (the database's journal and pages). */
const SPACE_MARGIN = 1024 * 1024;

/**
 * Why a transaction ended without an error of its own or of any request. WebKit does so when its
 * commit cannot be written; then the free space of the disk tells whether it was full.
 */
async function silentAbortCause(bytes: number): Promise<StoreError> {
  if (inApp) {
    const free = await callCommand<number>('data_free').catch(() => null);
    if (typeof free === 'number' && free < bytes + SPACE_MARGIN) return new StoreError(NO_SPACE);
  }
  return new StoreError(NOT_WRITTEN);
}

/**
 * The Chinese sentence for a failure of the database. WebKit reports a full disk as an
 * UnknownError whose text names it, other web views as a QuotaExceededError.
 */
function describeFailure(error: DOMException, kind: 'read' | 'write'): string {
  const own = `（${error.name}：${error.message}）`;
  if (error.name === 'QuotaExceededError' || /quota|disk|\bfull\b|space/i.test(error.message)) return NO_SPACE;
  if (error.name === 'VersionError') return `书库属于更新版本的程序，这个版本打不开${own}`;
  if (error.name === 'InvalidStateError' && /clos/i.test(error.message)) return `书库正被另一个版本的程序升级，请重新打开程序${own}`;
  if (error.name === 'AbortError') return `书库${kind === 'read' ? '读取' : '写入'}被中止${own}`;
  return `书库${kind === 'read' ? '读取' : '写入'}出错${own}`;
}

/** The StoreError for a failure of the database; any other failure as it is. */
function storeError(error: unknown, kind: 'read' | 'write'): unknown {
  if (!(error instanceof DOMException)) return error;
  return new StoreError(describeFailure(error, kind), { cause: error });
}

/**
 * The cause of a failed transaction: the transaction's own error or a request's rather than the
 * AbortError that every other request of an aborted transaction fails with.
 */
function causeOf(first: unknown, txError: DOMException | null, settled: PromiseSettledResult<unknown>[]): unknown {
  const failures = [first, txError, ...settled.map((s) => (s.status === 'rejected' ? s.reason : null))];
  const named = failures.find((f) => f instanceof DOMException && f.name !== 'AbortError');
  return named ?? first;
}

/** Aborts a transaction after a failure of the code running inside it, so none of its writes land. */
function abortQuietly(tx: { abort(): void }): void {
  try {
    tx.abort();
  } catch {
    // already finished or aborted by the failed request itself
  }
}

/**
 * Runs `body` in a read-write transaction, which pushes its write requests without awaiting each
 * one. Resolves with the body's result once the transaction has committed; rejects with the first
 * failure (the body's, a request's or the commit's), as a StoreError naming its cause when it is
 * the database's, in which case none of the writes land. Handling every request here also keeps
 * a failure from surfacing as an unhandled rejection.
 */
async function inWriteTransaction<T>(
  tx: { done: Promise<void>; abort(): void; readonly error: DOMException | null },
  body: (requests: Promise<unknown>[]) => Promise<T>,
  bytes = 0,
): Promise<T> {
  const requests: Promise<unknown>[] = [];
  let result: T;
  try {
    result = await body(requests);
    await Promise.all(requests);
  } catch (error) {
    abortQuietly(tx);
    const settled = await Promise.allSettled([...requests, tx.done]);
    throw storeError(causeOf(error, transactionError(tx), settled), 'write');
  }
  try {
    await tx.done;
  } catch (error) {
    // Every request succeeded, and the commit failed.
    const cause = causeOf(error, transactionError(tx), []);
    if (cause instanceof DOMException && cause.name === 'AbortError') throw await silentAbortCause(bytes);
    throw storeError(cause, 'write');
  }
  return result;
}

function transactionError(tx: { readonly error: DOMException | null }): DOMException | null {
  try {
    return tx.error;
  } catch {
    return null; // not readable before the transaction finished
  }
}

/** Every book with its cover, newest first. */
export async function listBooks(): Promise<BookRecord[]> {
  const db = await openLibraryDb();
  const tx = db.transaction(['books', 'covers']);
  const coverStore = tx.objectStore('covers');
  const [books, coverIds, coverData] = await Promise.all([
    tx.objectStore('books').getAll(),
    coverStore.getAllKeys(),
    coverStore.getAll(),
    tx.done,
  ]);
  const byId = new Map(coverIds.map((id, i) => [id, coverData[i]]));
  const covers = await pageCovers(db, books.map((book) => book.id), books.map((book) => byId.get(book.id)));
  const listed = books.map((book, i): BookRecord => ({ ...book, cover: covers[i]! }));
  return newestFirst(listed, (book) => book.addedAt);
}

/** The first books of listBooks' order with their covers, and the books named besides. */
export interface NewestBooks {
  /** In listBooks' order. */
  books: BookRecord[];
  /** True when these are all the library's books. */
  all: boolean;
}

/**
 * The newest books with their covers, in listBooks' order: at least `count` books that are not
 * in `besides` (every one when the library has fewer) and every book `besides` names that exists.
 * Reads only those records, newest first by the time index, so a large library's first screen
 * does not wait for all of it.
 */
export async function listNewestBooks(count: number, besides: readonly string[]): Promise<NewestBooks> {
  const db = await openLibraryDb();
  const tx = db.transaction(['books', 'covers']);
  const store = tx.objectStore('books');
  const named = new Set(besides);
  const read = new Map<string, StoredBook>();
  const others = await Promise.all([...named].map((id) => store.get(id)));
  for (const book of others) if (book) read.set(book.id, book);
  let counted = 0;
  let last: number | null = null;
  let cursor = await store.index('addedAt').openCursor(null, 'prev');
  // Books of one time come last-id first here; the whole run of the last time read is taken, so
  // sorting gives the same books as sorting the library would.
  while (cursor && (counted < count || cursor.value.addedAt === last)) {
    const book = cursor.value;
    if (!read.has(book.id)) read.set(book.id, book);
    if (!named.has(book.id)) counted += 1;
    last = book.addedAt;
    cursor = await cursor.continue();
  }
  // Every record was read when the index is through and holds them all.
  const all = cursor === null && read.size === (await store.count());
  const books = [...read.values()].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const covers = tx.objectStore('covers');
  const coverData = await Promise.all(books.map((book) => covers.get(book.id)));
  await tx.done;
  const pictures = await pageCovers(db, books.map((book) => book.id), coverData);
  const listed = books.map((book, i): BookRecord => ({ ...book, cover: pictures[i]! }));
  return { books: newestFirst(listed, (book) => book.addedAt), all };
}

/** A book's cover; null when it has none. */
export async function loadCover(bookId: string): Promise<Blob | null> {
  const db = await openLibraryDb();
  const cover = await pageCover(db, bookId, await db.get('covers', bookId));
  return cover instanceof ArrayBuffer ? new Blob([cover], { type: COVER_TYPE }) : cover;
}

/**
 * Stores a new book with its file and cover in one transaction; all land or none does. The
 * bytes are read before it starts, as a transaction cannot wait for anything but its requests.
 */
export async function addBook(record: BookRecord, file: Blob): Promise<void> {
  const { cover, ...book } = record;
  const [parts, coverBytes] = await Promise.all([fileParts(file), cover instanceof Blob ? cover.arrayBuffer() : cover]);
  const db = await openLibraryDb();
  const tx = db.transaction(['books', 'files', 'covers'], 'readwrite');
  await inWriteTransaction(tx, async (requests) => {
    requests.push(tx.objectStore('books').put(book));
    putFile(tx.objectStore('files'), requests, book.id, file, parts);
    if (coverBytes) requests.push(tx.objectStore('covers').put(coverBytes, book.id));
  }, file.size + (coverBytes?.byteLength ?? 0));
}

/**
 * Changes fields of a stored book: reads the stored record and writes it changed in one
 * transaction, so only the fields named change and a concurrent change of other fields stays.
 * `change` may be a function of the stored record (run inside the transaction). Resolves with
 * the record as now stored, or null when the book is not in the library (nothing is written: a
 * deleted book is never brought back by a late save).
 */
export async function updateBook(
  bookId: string,
  change: BookChange | ((stored: StoredBook) => BookChange),
): Promise<StoredBook | null> {
  const db = await openLibraryDb();
  const tx = db.transaction('books', 'readwrite');
  return inWriteTransaction(tx, async (requests) => {
    const stored = await tx.store.get(bookId);
    if (!stored) return null;
    const fields = typeof change === 'function' ? change(stored) : change;
    const next: Record<string, unknown> = { ...stored };
    for (const [name, value] of Object.entries(fields)) {
      if (name === 'id') continue;
      if (value === undefined) delete next[name];
      else next[name] = value;
    }
    const book = next as unknown as StoredBook;
    requests.push(tx.store.put(book));
    return book;
  });
}

/**
 * A book's stored file, or undefined when there is none. Its parts are read one by one, each
 * made a Blob at once, so the bytes are held twice only a part at a time. Rejects with a
 * StoreError when parts are missing (a file stored incompletely).
 */
export async function getBookFile(bookId: string): Promise<Blob | undefined> {
  const db = await openLibraryDb();
  const read = (key: string) =>
    db.get('files', key).catch((error: unknown) => {
      throw storeError(error, 'read');
    });
  let stored = await read(bookId);
  if (stored instanceof Blob) {
    const copy = await copied(stored);
    if (copy) return copy;
    // Stored as bytes meanwhile, or its data is gone.
    stored = await read(bookId);
    if (stored instanceof Blob) throw new StoreError(UNREADABLE_FILE);
  }
  if (stored === undefined) return undefined;
  if (stored instanceof ArrayBuffer) throw new StoreError(INCOMPLETE_FILE);
  const pieces: Blob[] = [new Blob([stored.bytes])];
  for (let part = 1; part < stored.parts; part++) {
    const bytes = await read(filePartKey(bookId, part));
    if (!(bytes instanceof ArrayBuffer)) throw new StoreError(INCOMPLETE_FILE);
    pieces.push(new Blob([bytes]));
  }
  const file = new File(pieces, stored.name, { type: stored.type });
  if (file.size !== stored.size) throw new StoreError(INCOMPLETE_FILE);
  return file;
}

/**
 * Deletes a book and everything that belongs to it (file, chat, translations and glossaries in
 * every language) and takes it out of its set, dissolving a set that would keep only one member.
 */
export async function deleteBook(bookId: string): Promise<void> {
  const db = await openLibraryDb();
  const tx = db.transaction(['books', 'covers', 'files', 'translations', 'glossaries', 'chats', 'sets'], 'readwrite');
  await inWriteTransaction(tx, async (requests) => {
    const sets = tx.objectStore('sets');
    for (const set of await sets.getAll()) {
      if (!set.books.includes(bookId)) continue;
      const rest = set.books.filter((id) => id !== bookId);
      requests.push(rest.length >= SET_MIN_BOOKS ? sets.put({ ...set, books: rest }) : sets.delete(set.id));
    }
    requests.push(tx.objectStore('chats').delete(bookId));
    requests.push(tx.objectStore('books').delete(bookId));
    requests.push(tx.objectStore('covers').delete(bookId));
    requests.push(tx.objectStore('files').delete(bookId));
    const ownKeys = IDBKeyRange.bound(`${bookId}|`, `${bookId}|${RANGE_END}`);
    requests.push(tx.objectStore('files').delete(ownKeys));
    requests.push(tx.objectStore('translations').delete(ownKeys));
    requests.push(tx.objectStore('glossaries').delete(ownKeys));
  });
  // Its sentence vectors are only a cache: a failure to drop them is no failure of the deletion.
  await deleteBookVectors(bookId).catch((error) => console.error('[library] dropping sentence vectors failed', error));
}

/** The book's translations into one language, by page in page order (current records only). */
export async function loadTranslations(bookId: string, language: string): Promise<Map<number, TranslationRecord>> {
  const db = await openLibraryDb();
  const prefix = `${glossaryKey(bookId, language)}|`;
  const range = IDBKeyRange.bound(prefix, prefix + RANGE_END);
  const tx = db.transaction('translations', 'readonly');
  const [keys, values] = await Promise.all([tx.store.getAllKeys(range), tx.store.getAll(range), tx.done]);
  const pages = new Map<number, TranslationRecord>();
  keys.forEach((key, i) => {
    const digits = key.slice(prefix.length);
    // A language that itself contains "|" would put another language's keys in this range.
    if (!/^[0-9]+$/.test(digits)) return;
    const record = values[i];
    if (record?.version === TRANSLATION_RECORD_VERSION) pages.set(Number(digits), record);
  });
  return pages;
}

type KeyedStore = 'translations' | 'glossaries' | 'chats';
type KeyedValue<S extends KeyedStore> = LibrarySchema[S]['value'];

/**
 * Reads the value under a key and writes what `change` makes of it in one transaction (`change`
 * runs inside it and gets undefined when nothing is stored); undefined from `change` deletes the
 * entry. Resolves with the value as now stored.
 */
async function changeValue<S extends KeyedStore>(
  name: S,
  key: string,
  change: (stored: KeyedValue<S> | undefined) => KeyedValue<S> | undefined,
): Promise<KeyedValue<S> | undefined> {
  const db = await openLibraryDb();
  const tx = db.transaction(name as KeyedStore, 'readwrite');
  const store = tx.objectStore(name as KeyedStore);
  return inWriteTransaction(tx, async (requests) => {
    const next = change((await store.get(key)) as KeyedValue<S> | undefined);
    requests.push(next === undefined ? store.delete(key) : store.put(next, key));
    return next;
  });
}

export async function saveTranslation(
  bookId: string,
  language: string,
  page: number,
  record: TranslationRecord,
): Promise<void> {
  const db = await openLibraryDb();
  const tx = db.transaction('translations', 'readwrite');
  await inWriteTransaction(tx, async (requests) => {
    requests.push(tx.store.put(record, translationKey(bookId, language, page)));
  });
}

/**
 * Changes one page's stored translation from what is stored now (undefined when nothing is, or
 * a record of another version); undefined from `change` deletes it.
 */
export async function updateTranslation(
  bookId: string,
  language: string,
  page: number,
  change: (stored: TranslationRecord | undefined) => TranslationRecord | undefined,
): Promise<TranslationRecord | undefined> {
  return changeValue('translations', translationKey(bookId, language, page), (stored) =>
    change(stored?.version === TRANSLATION_RECORD_VERSION ? stored : undefined),
  );
}

export async function loadGlossary(bookId: string, language: string): Promise<GlossaryTerm[]> {
  const db = await openLibraryDb();
  return (await db.get('glossaries', glossaryKey(bookId, language))) ?? [];
}

export async function saveGlossary(bookId: string, language: string, terms: GlossaryTerm[]): Promise<void> {
  const db = await openLibraryDb();
  const tx = db.transaction('glossaries', 'readwrite');
  await inWriteTransaction(tx, async (requests) => {
    requests.push(tx.store.put(terms, glossaryKey(bookId, language)));
  });
}

/** Changes a glossary from its stored terms (empty when none are stored). */
export async function updateGlossary(
  bookId: string,
  language: string,
  change: (terms: GlossaryTerm[]) => GlossaryTerm[],
): Promise<GlossaryTerm[]> {
  const terms = await changeValue('glossaries', glossaryKey(bookId, language), (stored) => change(stored ?? []));
  return terms ?? [];
}

export async function loadChat(bookId: string): Promise<ChatMessage[]> {
  const db = await openLibraryDb();
  return (await db.get('chats', bookId)) ?? [];
}

/** Stores a book's chat history; an empty history removes the entry. */
export async function saveChat(bookId: string, messages: ChatMessage[]): Promise<void> {
  const db = await openLibraryDb();
  const tx = db.transaction('chats', 'readwrite');
  await inWriteTransaction(tx, async (requests) => {
    requests.push(messages.length === 0 ? tx.store.delete(bookId) : tx.store.put(messages, bookId));
  });
}

/**
 * Changes a book's chat history from the stored one (empty when none is stored), for example
 * to append a message; an empty history removes the entry.
 */
export async function updateChat(bookId: string, change: (messages: ChatMessage[]) => ChatMessage[]): Promise<ChatMessage[]> {
  const messages = await changeValue('chats', bookId, (stored) => {
    const next = change(stored ?? []);
    return next.length > 0 ? next : undefined;
  });
  return messages ?? [];
}

export async function listSets(): Promise<SetRecord[]> {
  const db = await openLibraryDb();
  return newestFirst(await db.getAll('sets'), (set) => set.createdAt);
}

/**
 * Creates or changes a set in one transaction. Its members are taken out of every other set
 * (a set left with one member is dissolved). Resolves with the stored set, or null when the set
 * ends with fewer than two members (it is then deleted) or when `id` names no set.
 */
export async function saveSet(input: SetInput): Promise<SetRecord | null> {
  const db = await openLibraryDb();
  const tx = db.transaction('sets', 'readwrite');
  return inWriteTransaction(tx, async (requests) => {
    const all = await tx.store.getAll();
    const old = input.id === undefined ? undefined : all.find((set) => set.id === input.id);
    if (input.id !== undefined && !old) return null;
    // Runs inside the transaction, between its read and its writes, so it sees the stored members.
    const wanted = typeof input.books === 'function' ? input.books(old ? [...old.books] : []) : input.books;
    const members = [...new Set(wanted)].slice(0, SET_MAX_BOOKS);
    const id = old?.id ?? crypto.randomUUID();

    for (const other of all) {
      if (other.id === id) continue;
      const rest = other.books.filter((bookId) => !members.includes(bookId));
      if (rest.length === other.books.length) continue;
      requests.push(rest.length >= SET_MIN_BOOKS ? tx.store.put({ ...other, books: rest }) : tx.store.delete(other.id));
    }

    if (members.length >= SET_MIN_BOOKS) {
      const name = input.name?.trim() || old?.name || DEFAULT_SET_NAME;
      const result: SetRecord = { id, name, books: members, createdAt: old?.createdAt ?? Date.now() };
      requests.push(tx.store.put(result));
      return result;
    }
    if (old) requests.push(tx.store.delete(old.id));
    return null;
  });
}

/** Deletes a set's record only; its books stay in the library. */
export async function deleteSet(setId: string): Promise<void> {
  const db = await openLibraryDb();
  const tx = db.transaction('sets', 'readwrite');
  await inWriteTransaction(tx, async (requests) => {
    requests.push(tx.store.delete(setId));
  });
}
