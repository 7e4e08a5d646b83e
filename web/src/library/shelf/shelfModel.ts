import type { BookRecord, SetRecord } from '../records';
import { pairingCount, sameKind } from './bookInfo';

/** A set as the shelf shows it: its existing members in set order. */
export interface ShelfSet {
  set: SetRecord;
  members: BookRecord[];
}

export interface Shelf {
  sets: ShelfSet[];
  loose: BookRecord[];
}

export const MAX_SET_SIZE = 4;

/** Sets with at least two existing members, in the given order, and every other book. */
export function arrangeShelf(books: readonly BookRecord[], sets: readonly SetRecord[]): Shelf {
  const byId = new Map(books.map((b) => [b.id, b]));
  const shown: ShelfSet[] = [];
  const inShownSet = new Set<string>();
  for (const set of sets) {
    const members = set.books.map((id) => byId.get(id)).filter((b): b is BookRecord => b !== undefined);
    if (members.length < 2) continue;
    shown.push({ set, members });
    for (const m of members) inShownSet.add(m.id);
  }
  return { sets: shown, loose: books.filter((b) => !inShownSet.has(b.id)) };
}

/** Where a dragged book may be dropped: "book:<id>" or "set:<id>". */
export function canDropOn(shelf: Shelf, book: BookRecord, target: string | null): boolean {
  if (!target) return false;
  if (target.startsWith('book:')) {
    const other = shelf.loose.find((b) => b.id === target.slice(5));
    return !!other && other.id !== book.id && sameKind(other, book);
  }
  if (target.startsWith('set:')) {
    const s = shelf.sets.find((x) => x.set.id === target.slice(4));
    return !!s && s.members.length < MAX_SET_SIZE && sameKind(s.members[0], book);
  }
  return false;
}

/** The main book of a set made from picks (in pick order): most pairings with the others, ties to the earlier. */
export function mainOfPicks(picked: readonly BookRecord[]): BookRecord {
  let best = picked[0];
  let bestCount = pairingCount(best, picked);
  for (const b of picked.slice(1)) {
    const n = pairingCount(b, picked);
    if (n > bestCount) {
      best = b;
      bestCount = n;
    }
  }
  return best;
}

/** Dropping a book on a loose book: the dragged one leads only when it has more pairings of the two. */
export function mainOfDrop(dragged: BookRecord, target: BookRecord): BookRecord {
  const both = [dragged, target];
  return pairingCount(dragged, both) > pairingCount(target, both) ? dragged : target;
}

/** In pick mode: may this loose book be picked now? */
export function isPickable(book: BookRecord, picked: readonly BookRecord[]): boolean {
  if (picked.some((p) => p.id === book.id)) return true;
  if (picked.length >= MAX_SET_SIZE) return false;
  return picked.length === 0 || sameKind(picked[0], book);
}

/**
 * The books of a new read of the library with the cover Blobs the shelf already shows. A book's
 * cover is written once with the book and never rewritten, so an earlier Blob of the same book is
 * the same image; keeping it keeps that cover's image on screen instead of decoding it again.
 */
export function keepCovers(shown: readonly BookRecord[] | null, read: BookRecord[]): BookRecord[] {
  if (!shown) return read;
  const covers = new Map(shown.map((b) => [b.id, b.cover]));
  return read.map((book) => {
    const cover = covers.get(book.id);
    return book.cover && cover ? { ...book, cover } : book;
  });
}
