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

import { openDB, type DBSchema, type IDBPDatabase } from 'idb';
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
const DB_VERSION = 5;
const SET_MAX_BOOKS = 4;
const SET_MIN_BOOKS = 2;
const DEFAULT_SET_NAME = '集合';
/** The highest UTF-16 code unit: appended to a key prefix, it closes the prefix's key range. */
const RANGE_END = '\uffff';
/** Set while book records of an older version may still hold their cover Blob. */
const COVERS_TO_MOVE = 'folimora.coversToMove';

interface LibrarySchema extends DBSchema {
  books: { key: string; value: StoredBook; indexes: { addedAt: number } };
  covers: { key: string; value: Blob };
  files: { key: string; value: Blob };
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
    },
  }).then(async (db) => {
    if (upgradedCovers || readKey(COVERS_TO_MOVE) === '1') {
      try {
        if (await moveCoversOut(db)) removeKey(COVERS_TO_MOVE);
      } catch (error) {
        console.error('[library] moving covers out of the book records failed', error);
      }
    }
    return db;
  });
  return opening;
}

/**
 * A copy of a cover in the page's memory, to be stored anew. A Blob read from the database is
 * never stored as it is: in WebKit it is backed by the file of the record it came from.
 */
async function ownCopy(blob: Blob): Promise<Blob> {
  return new Blob([await blob.arrayBuffer()], { type: blob.type });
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
    let cover: Blob | null = null;
    if (old.cover) {
      try {
        cover = await ownCopy(old.cover);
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
 * failure (the body's or a request's), in which case none of the writes land. Handling every
 * request here also keeps a failure from surfacing as an unhandled rejection.
 */
async function inWriteTransaction<T>(
  tx: { done: Promise<void>; abort(): void },
  body: (requests: Promise<unknown>[]) => Promise<T>,
): Promise<T> {
  const requests: Promise<unknown>[] = [];
  let result: T;
  try {
    result = await body(requests);
  } catch (error) {
    abortQuietly(tx);
    await Promise.allSettled([...requests, tx.done]);
    throw error;
  }
  await Promise.all([...requests, tx.done]);
  return result;
}

/** Every book with its cover, newest first. */
export async function listBooks(): Promise<BookRecord[]> {
  const db = await openLibraryDb();
  const tx = db.transaction(['books', 'covers']);
  const covers = tx.objectStore('covers');
  const [books, coverIds, coverData] = await Promise.all([
    tx.objectStore('books').getAll(),
    covers.getAllKeys(),
    covers.getAll(),
    tx.done,
  ]);
  const byId = new Map(coverIds.map((id, i) => [id, coverData[i]]));
  const listed = books.map((book): BookRecord => ({ ...book, cover: byId.get(book.id) ?? null }));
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
  const listed = books.map((book, i): BookRecord => ({ ...book, cover: coverData[i] ?? null }));
  return { books: newestFirst(listed, (book) => book.addedAt), all };
}

/** A book's cover; null when it has none. */
export async function loadCover(bookId: string): Promise<Blob | null> {
  const db = await openLibraryDb();
  return (await db.get('covers', bookId)) ?? null;
}

/** Stores a new book with its file and cover; all land or none does. */
export async function addBook(record: BookRecord, file: Blob): Promise<void> {
  const { cover, ...book } = record;
  const db = await openLibraryDb();
  const tx = db.transaction(['books', 'files', 'covers'], 'readwrite');
  await inWriteTransaction(tx, async (requests) => {
    requests.push(tx.objectStore('books').put(book));
    requests.push(tx.objectStore('files').put(file, book.id));
    if (cover) requests.push(tx.objectStore('covers').put(cover, book.id));
  });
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

export async function getBookFile(bookId: string): Promise<Blob | undefined> {
  const db = await openLibraryDb();
  return db.get('files', bookId);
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
  await db.put('translations', record, translationKey(bookId, language, page));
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
  await db.put('glossaries', terms, glossaryKey(bookId, language));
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
  if (messages.length === 0) await db.delete('chats', bookId);
  else await db.put('chats', messages, bookId);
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
  await db.delete('sets', setId);
}
