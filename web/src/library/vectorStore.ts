// The sentence vectors of each book's texts, kept across launches so a book is read by the
// embedding model once: the edition alignment and the assistant's whole-book search both embed
// a book's paragraphs, and either may find them here.
//
// They live in a database of their own: tens of megabytes of vectors per book must not weigh on
// reading the library's records. A book's vectors are one record of plain buffers (never Blobs),
// keyed by the book's id; each vector is found by a hash of the text it was made from. The
// vector of a fixed probe text, made by the same model, tells whether the stored vectors still
// belong to the model the app has now.

import { openDB, type DBSchema, type IDBPDatabase } from 'idb';

const DB_NAME = 'folimora-vectors';
const DB_VERSION = 1;

interface StoredVectors {
  /** The probe's vector (float32). */
  probe: ArrayBuffer;
  /** Each text's hash (float64, a 53-bit integer), in the order of `vectors`. */
  keys: ArrayBuffer;
  /** The vectors, row after row (float32, `keys.length` × dims). */
  vectors: ArrayBuffer;
}

interface VectorSchema extends DBSchema {
  books: { key: string; value: StoredVectors };
}

/** A book's vectors in memory: the probe's vector and one vector per text hash. */
export interface BookVectors {
  probe: Float32Array;
  byText: Map<number, Float32Array>;
}

let opening: Promise<IDBPDatabase<VectorSchema>> | null = null;

function openVectorDb(): Promise<IDBPDatabase<VectorSchema>> {
  opening ??= openDB<VectorSchema>(DB_NAME, DB_VERSION, {
    upgrade(db) {
      db.createObjectStore('books');
    },
  });
  opening.catch(() => (opening = null));
  return opening;
}

/** A 53-bit hash of a text (cyrb53): the key of its vector. */
export function textKey(text: string): number {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

/** The stored vectors of a book, or null when there are none (or they cannot be read). */
export async function loadBookVectors(bookId: string): Promise<BookVectors | null> {
  try {
    const stored = await (await openVectorDb()).get('books', bookId);
    if (!stored) return null;
    const probe = new Float32Array(stored.probe);
    const keys = new Float64Array(stored.keys);
    const dims = probe.length;
    const all = new Float32Array(stored.vectors);
    if (dims === 0 || all.length !== keys.length * dims) return null;
    const byText = new Map<number, Float32Array>();
    keys.forEach((key, i) => byText.set(key, all.subarray(i * dims, (i + 1) * dims)));
    return { probe, byText };
  } catch (error) {
    console.error('[align] reading stored sentence vectors failed', error);
    return null;
  }
}

/**
 * Stores a book's vectors in place of what was stored. A failure is only logged: the vectors
 * are made again when next needed, so nothing the reader made is lost.
 */
export async function saveBookVectors(bookId: string, vectors: BookVectors): Promise<void> {
  const dims = vectors.probe.length;
  const keys = new Float64Array(vectors.byText.size);
  const all = new Float32Array(vectors.byText.size * dims);
  let i = 0;
  for (const [key, vector] of vectors.byText) {
    if (vector.length !== dims) continue;
    keys[i] = key;
    all.set(vector, i * dims);
    i++;
  }
  const record: StoredVectors = {
    probe: vectors.probe.slice().buffer,
    keys: keys.slice(0, i).buffer,
    vectors: all.slice(0, i * dims).buffer,
  };
  try {
    const db = await openVectorDb();
    const tx = db.transaction('books', 'readwrite');
    await Promise.all([tx.store.put(record, bookId), tx.done]);
  } catch (error) {
    console.error('[align] storing sentence vectors failed', error);
  }
}

/** Forgets a book's vectors (the book was deleted). */
export async function deleteBookVectors(bookId: string): Promise<void> {
  const db = await openVectorDb();
  const tx = db.transaction('books', 'readwrite');
  await Promise.all([tx.store.delete(bookId), tx.done]);
}
