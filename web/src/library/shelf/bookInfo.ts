import type { BookRecord } from '../records';

/** A book is a text book exactly when it carries a text reading state. */
export function isTextBook(book: BookRecord): boolean {
  return book.text != null;
}

/** Both text books or both comics. */
export function sameKind(a: BookRecord, b: BookRecord): boolean {
  return isTextBook(a) === isTextBook(b);
}

/** 0..1: a text book's stored progress; a comic's last page over its last page index. */
export function readingProgress(book: BookRecord): number {
  if (book.text) return book.text.progress ?? 0;
  return book.pageCount > 1 ? book.lastPage / (book.pageCount - 1) : 0;
}

export function progressLabel(book: BookRecord): string {
  if (book.text) return `读到 ${Math.round(readingProgress(book) * 100)}%`;
  return `${book.lastPage + 1} / ${book.pageCount} 页`;
}

export function kindLabel(book: BookRecord): string {
  return isTextBook(book) ? '小说' : '漫画';
}

/** Ids of the books this book has ever been paired with (pairings and the older single form). */
function pairedIds(book: BookRecord): Set<string> {
  const ids = new Set<string>();
  if (book.text) {
    for (const id of Object.keys(book.text.pairs ?? {})) ids.add(id);
    if (book.text.compare?.bookId) ids.add(book.text.compare.bookId);
  } else if (book.compares) {
    for (const c of book.compares) ids.add(c.bookId);
  } else if (book.compare?.bookId) {
    ids.add(book.compare.bookId);
  }
  return ids;
}

/** How many of the candidates are among the book's stored pairings. */
export function pairingCount(book: BookRecord, candidates: readonly BookRecord[]): number {
  const ids = pairedIds(book);
  return candidates.filter((c) => ids.has(c.id)).length;
}

/** The companion ids stored with a book, in stored order: the ones to open beside it. */
export function storedCompanionIds(book: BookRecord): string[] {
  if (book.text) {
    if (book.text.open) return [...book.text.open];
    const old = book.text.compare;
    return old?.open && old.bookId ? [old.bookId] : [];
  }
  if (book.compares) return book.compares.map((c) => c.bookId);
  return book.compare?.bookId ? [book.compare.bookId] : [];
}

/** Whether every companion id stored with a book names one of `books`: then no other book matters to companionsOf. */
export function companionsAmong(book: BookRecord, books: readonly BookRecord[]): boolean {
  const ids = storedCompanionIds(book);
  if (ids.length === 0) return true;
  const known = new Set(books.map((b) => b.id));
  return ids.every((id) => known.has(id));
}

/**
 * The companions to open with a book: its stored ids that name an existing book of the same kind,
 * in stored order, at most three.
 */
export function companionsOf(book: BookRecord, library: readonly BookRecord[]): BookRecord[] {
  const byId = new Map(library.map((b) => [b.id, b]));
  const out: BookRecord[] = [];
  for (const id of storedCompanionIds(book)) {
    const other = byId.get(id);
    if (other && sameKind(other, book)) out.push(other);
    if (out.length === 3) break;
  }
  return out;
}
