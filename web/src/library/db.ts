// The library database: the one module that opens the page's IndexedDB database and names its
// stores. Every other module reads and writes library data through the operations below, which
// keep the stores consistent (a deleted book leaves no traces, a book is in at most one set,
// a set has two to four members).

import { openDB, type DBSchema, type IDBPDatabase } from 'idb';
import {
  TRANSLATION_RECORD_VERSION,
  type BookRecord,
  type ChatMessage,
  type GlossaryTerm,
  type SetRecord,
  type TranslationRecord,
} from './records';

const DB_NAME = 'folimora';
const DB_VERSION = 3;
const SET_MAX_BOOKS = 4;
const SET_MIN_BOOKS = 2;
const DEFAULT_SET_NAME = '集合';
/** The highest UTF-16 code unit: appended to a key prefix, it closes the prefix's key range. */
const RANGE_END = '\uffff';

interface LibrarySchema extends DBSchema {
  books: { key: string; value: BookRecord };
  files: { key: string; value: Blob };
  translations: { key: string; value: TranslationRecord };
  glossaries: { key: string; value: GlossaryTerm[] };
  chats: { key: string; value: ChatMessage[] };
  sets: { key: string; value: SetRecord };
}

export type LibraryDb = IDBPDatabase<LibrarySchema>;

/** What saveSet receives: an existing set's id (or none for a new set), a name and the members. */
export interface SetInput {
  id?: string;
  name?: string;
  /** The new members, or a function from the set's present members (empty for a new set). */
  books: string[] | ((present: string[]) => string[]);
}

let opening: Promise<LibraryDb> | null = null;

/**
 * The page's open library database. The first call opens it (upgrading an older one step by
 * step); every later call gets the same pending or settled opening, a failed one included.
 */
export function openLibraryDb(): Promise<LibraryDb> {
  opening ??= openDB<LibrarySchema>(DB_NAME, DB_VERSION, {
    upgrade(db, oldVersion) {
      // Stores are only ever added; one step per version the stored database lacks.
      if (oldVersion < 1) {
        db.createObjectStore('books', { keyPath: 'id' });
        db.createObjectStore('files');
        db.createObjectStore('translations');
        db.createObjectStore('glossaries');
      }
      if (oldVersion < 2) db.createObjectStore('chats');
      if (oldVersion < 3) db.createObjectStore('sets', { keyPath: 'id' });
    },
  });
  return opening;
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

/**
 * Waits for a read-write transaction whose requests were issued without awaiting each one:
 * resolves once it has committed, rejects with the first failed request's error. Handling every
 * request here also keeps a failure from surfacing as an unhandled rejection.
 */
async function committed(done: Promise<void>, requests: Promise<unknown>[]): Promise<void> {
  await Promise.all([...requests, done]);
}

/** Aborts a transaction after a failure of the code running inside it, so none of its writes land. */
function abortQuietly(tx: { abort(): void }): void {
  try {
    tx.abort();
  } catch {
    // already finished or aborted by the failed request itself
  }
}

export async function listBooks(): Promise<BookRecord[]> {
  const db = await openLibraryDb();
  return newestFirst(await db.getAll('books'), (book) => book.addedAt);
}

/** Stores a new book with its file; both land or neither does. */
export async function addBook(record: BookRecord, file: Blob): Promise<void> {
  const db = await openLibraryDb();
  const tx = db.transaction(['books', 'files'], 'readwrite');
  const requests: Promise<unknown>[] = [];
  try {
    requests.push(tx.objectStore('books').put(record));
    requests.push(tx.objectStore('files').put(file, record.id));
  } catch (error) {
    abortQuietly(tx);
    await Promise.allSettled([...requests, tx.done]);
    throw error;
  }
  await committed(tx.done, requests);
}

/** Replaces the stored record with the same id by the whole record given. */
export async function saveBook(record: BookRecord): Promise<void> {
  const db = await openLibraryDb();
  await db.put('books', record);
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
  const tx = db.transaction(['books', 'files', 'translations', 'glossaries', 'chats', 'sets'], 'readwrite');
  const requests: Promise<unknown>[] = [];
  try {
    const sets = tx.objectStore('sets');
    for (const set of await sets.getAll()) {
      if (!set.books.includes(bookId)) continue;
      const rest = set.books.filter((id) => id !== bookId);
      requests.push(rest.length >= SET_MIN_BOOKS ? sets.put({ ...set, books: rest }) : sets.delete(set.id));
    }
    requests.push(tx.objectStore('chats').delete(bookId));
    requests.push(tx.objectStore('books').delete(bookId));
    requests.push(tx.objectStore('files').delete(bookId));
    const ownKeys = IDBKeyRange.bound(`${bookId}|`, `${bookId}|${RANGE_END}`);
    requests.push(tx.objectStore('translations').delete(ownKeys));
    requests.push(tx.objectStore('glossaries').delete(ownKeys));
  } catch (error) {
    abortQuietly(tx);
    await Promise.allSettled([...requests, tx.done]);
    throw error;
  }
  await committed(tx.done, requests);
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

export async function saveTranslation(
  bookId: string,
  language: string,
  page: number,
  record: TranslationRecord,
): Promise<void> {
  const db = await openLibraryDb();
  await db.put('translations', record, translationKey(bookId, language, page));
}

export async function loadGlossary(bookId: string, language: string): Promise<GlossaryTerm[]> {
  const db = await openLibraryDb();
  return (await db.get('glossaries', glossaryKey(bookId, language))) ?? [];
}

export async function saveGlossary(bookId: string, language: string, terms: GlossaryTerm[]): Promise<void> {
  const db = await openLibraryDb();
  await db.put('glossaries', terms, glossaryKey(bookId, language));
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
  const requests: Promise<unknown>[] = [];
  let result: SetRecord | null = null;
  try {
    const all = await tx.store.getAll();
    const old = input.id === undefined ? undefined : all.find((set) => set.id === input.id);
    if (input.id !== undefined && !old) {
      await tx.done;
      return null;
    }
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
      result = { id, name, books: members, createdAt: old?.createdAt ?? Date.now() };
      requests.push(tx.store.put(result));
    } else if (old) {
      requests.push(tx.store.delete(old.id));
    }
  } catch (error) {
    abortQuietly(tx);
    await Promise.allSettled([...requests, tx.done]);
    throw error;
  }
  await committed(tx.done, requests);
  return result;
}

/** Deletes a set's record only; its books stay in the library. */
export async function deleteSet(setId: string): Promise<void> {
  const db = await openLibraryDb();
  await db.delete('sets', setId);
}
