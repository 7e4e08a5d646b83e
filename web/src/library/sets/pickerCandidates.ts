import type { BookRecord } from '../records';
import { isTextBook } from '../shelf/bookInfo';

/** Books the picker offers: not excluded, of the wanted kind, in library order. */
export function pickerCandidates(books: readonly BookRecord[], exclude: readonly string[], text: boolean): BookRecord[] {
  const skip = new Set(exclude);
  return books.filter((b) => !skip.has(b.id) && isTextBook(b) === text);
}

/** A search field is offered only above this many candidates. */
export const SEARCH_ABOVE = 3;

/**
 * The candidates shown for a search text, books by the main book's author first (case and
 * surrounding blanks ignored; an empty author never matches), the order otherwise kept.
 */
export function shownCandidates(candidates: readonly BookRecord[], search: string, like?: BookRecord | null): BookRecord[] {
  const q = search.trim().toLowerCase();
  const found = q ? candidates.filter((b) => `${b.title} ${b.author}`.toLowerCase().includes(q)) : [...candidates];
  const author = like?.author?.trim().toLowerCase();
  if (!author) return found;
  const same = (b: BookRecord) => (b.author ?? '').trim().toLowerCase() === author;
  return [...found.filter(same), ...found.filter((b) => !same(b))];
}
