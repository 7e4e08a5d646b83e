// Page arithmetic of the comic reader: spreads, the pages to load ahead, companion slots and the
// companion entries saved with the main book.
import type { BookChange } from '../../library/db';
import type { BookRecord, CompanionPage, StoredBook } from '../../library/records';

/** The page indexes shown together, ascending: page 0 alone (the cover), then (1, 2), (3, 4), ... */
export function spreadPages(page: number, total: number, spreads: boolean): number[] {
  if (!spreads || page === 0) return [page];
  const first = page % 2 === 1 ? page : page - 1;
  return first + 1 < total ? [first, first + 1] : [first];
}

/** The spread's pages, then the two after it and the two before it, within the book. */
export function pagesToLoad(spread: number[], total: number): number[] {
  const first = spread[0];
  const last = spread[spread.length - 1];
  const around = [last + 1, last + 2, first - 1, first - 2].filter((p) => p >= 0 && p < total);
  return [...spread, ...around];
}

/** The page the main book goes to from a spread, or null at either end. */
export function turnTarget(spread: number[], direction: 1 | -1, total: number, spreads: boolean): number | null {
  const target = direction > 0 ? spread[spread.length - 1] + 1 : spread[0] - 1;
  if (target < 0 || target >= total) return null;
  return spreadPages(target, total, spreads)[0];
}

export const clampPage = (page: number, count: number) => Math.min(Math.max(page, 0), Math.max(count - 1, 0));

/** One open companion: `offset` null turns on its own at `page`, else shows main page + offset. */
export interface CompanionSlot {
  book: BookRecord;
  page: number;
  offset: number | null;
}

export const shownPage = (slot: CompanionSlot, mainPage: number) =>
  slot.offset === null ? slot.page : mainPage + slot.offset;

/** The companion entries stored with a book: `compares`, else the older single `compare`. */
export function storedCompanions(book: StoredBook): CompanionPage[] {
  if (book.compares) return book.compares;
  return book.compare ? [book.compare] : [];
}

export function openingSlots(book: BookRecord, companions: BookRecord[]): CompanionSlot[] {
  const stored = storedCompanions(book);
  return companions.map((c) => {
    const entry = stored.find((e) => e.bookId === c.id);
    if (entry) return { book: c, page: entry.page, offset: entry.locked ? entry.page - book.lastPage : null };
    return { book: c, page: Math.min(book.lastPage, c.pageCount - 1), offset: null };
  });
}

/**
 * What a save changes in the main book's stored record: place, direction and companions (entries
 * of companions not opened this visit stay); the older `compare` goes.
 */
export function placeToSave(
  stored: StoredBook,
  passedIn: BookRecord[],
  page: number,
  rtl: boolean,
  slots: CompanionSlot[],
): BookChange {
  const open = slots.map((s) => ({ bookId: s.book.id, page: shownPage(s, page), locked: s.offset !== null }));
  const skip = new Set([...passedIn.map((b) => b.id), ...slots.map((s) => s.book.id)]);
  const kept = storedCompanions(stored).filter((e) => !skip.has(e.bookId));
  return { lastPage: page, rtl, compares: [...open, ...kept], compare: undefined };
}
