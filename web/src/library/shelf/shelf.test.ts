import { describe, expect, it } from 'vitest';
import type { BookRecord, SetRecord } from '../records';
import { companionsAmong, companionsOf, pairingCount, progressLabel, readingProgress } from './bookInfo';
import { arrangeShelf, canDropOn, isPickable, keepCovers, mainOfDrop, mainOfPicks } from './shelfModel';

function comic(id: string, extra: Partial<BookRecord> = {}): BookRecord {
  return { id, title: id, author: '', fileName: `${id}.cbz`, rtl: false, pageCount: 10, lastPage: 0, addedAt: 0, cover: null, ...extra } as BookRecord;
}
function novel(id: string, text: Record<string, unknown> = {}): BookRecord {
  return comic(id, { fileName: `${id}.epub`, text: { block: 0, frac: 0, progress: 0, ...text } } as Partial<BookRecord>);
}
function set(id: string, books: string[]): SetRecord {
  return { id, name: id, books, createdAt: 0 };
}

describe('progress labels', () => {
  it.each([
    [comic('a', { lastPage: 0, pageCount: 1 }), '1 / 1 页', 0],
    [comic('a', { lastPage: 4, pageCount: 9 }), '5 / 9 页', 0.5],
    [comic('a', { lastPage: 0, pageCount: 0 }), '1 / 0 页', 0],
    [novel('t', { progress: 0.426 }), '读到 43%', 0.426],
    [novel('t', { progress: 1 }), '读到 100%', 1],
  ])('%#: %s', (book, label, progress) => {
    expect(progressLabel(book)).toBe(label);
    expect(readingProgress(book)).toBeCloseTo(progress);
  });
});

describe('stored pairings and companions', () => {
  const a = comic('a');
  const b = comic('b');
  const c = comic('c');
  const t = novel('t');
  const library = [a, b, c, t];

  it.each([
    ['comic compares', comic('x', { compares: [{ bookId: 'a', page: 0, locked: true }, { bookId: 'gone', page: 0, locked: false }] }), 1],
    ['older comic compare', comic('x', { compare: { bookId: 'b', page: 0, locked: true } }), 1],
    ['compares win over compare', comic('x', { compares: [], compare: { bookId: 'b', page: 0, locked: true } }), 0],
    ['text pairs and older compare', novel('y', { pairs: { a: {}, t: {} }, compare: { bookId: 'b', open: false, locked: false } }), 3],
    ['nothing stored', comic('x'), 0],
  ])('pairingCount: %s', (_name, book, count) => {
    expect(pairingCount(book, library)).toBe(count);
  });

  it('opens the stored companions that still exist and are of the same kind, at most three', () => {
    const main = comic('m', {
      compares: ['a', 'gone', 't', 'b'].map((bookId) => ({ bookId, page: 0, locked: true })),
    });
    expect(companionsOf(main, library).map((x) => x.id)).toEqual(['a', 'b']);
    const many = comic('m', { compares: ['a', 'b', 'c', 'a'].map((bookId) => ({ bookId, page: 0, locked: true })) });
    expect(companionsOf(many, library).map((x) => x.id)).toEqual(['a', 'b', 'c']);
  });

  it.each([
    ['open list', novel('m', { open: ['t', 'a'] }), ['t']],
    ['older compare marked open', novel('m', { compare: { bookId: 't', open: true, locked: false } }), ['t']],
    ['older compare not open', novel('m', { compare: { bookId: 't', open: false, locked: false } }), []],
    ['open list wins over compare', novel('m', { open: [], compare: { bookId: 't', open: true, locked: false } }), []],
  ])('text book companions: %s', (_name, main, ids) => {
    expect(companionsOf(main, library).map((x) => x.id)).toEqual(ids);
  });

  it.each([
    ['none stored', novel('m'), true],
    ['all among them', novel('m', { open: ['t', 'a'] }), true],
    ['one not among them (maybe an older book)', novel('m', { open: ['t', 'old'] }), false],
    ['comic compares', comic('x', { compares: [{ bookId: 'a', page: 0, locked: true }, { bookId: 'old', page: 0, locked: true }] }), false],
  ])('companionsAmong the books read so far: %s', (_name, main, among) => {
    expect(companionsAmong(main, library)).toBe(among);
  });
});

describe('shelf arrangement and drops', () => {
  const [a, b, c, d, e] = ['a', 'b', 'c', 'd', 'e'].map((id) => comic(id));
  const t = novel('t');
  const books = [a, b, c, d, e, t];

  it('shows sets with two or more existing members; the rest are loose books', () => {
    const shelf = arrangeShelf(books, [set('s1', ['a', 'gone', 'b']), set('s2', ['c', 'gone'])]);
    expect(shelf.sets.map((s) => [s.set.id, s.members.map((m) => m.id)])).toEqual([['s1', ['a', 'b']]]);
    expect(shelf.loose.map((x) => x.id)).toEqual(['c', 'd', 'e', 't']);
  });

  it.each([
    ['another loose comic', 'c', 'book:d', true],
    ['itself', 'c', 'book:c', false],
    ['a text book', 'c', 'book:t', false],
    ['a set member (not loose)', 'c', 'book:a', false],
    ['a comic set of two', 'c', 'set:s2', true],
    ['a set of four', 'c', 'set:s4', false],
    ['a comic set, as a text book', 't', 'set:s2', false],
    ['nothing', 'c', null, false],
    ['a missing set', 'c', 'set:nope', false],
  ])('dropping on %s', (_name, dragged, target, ok) => {
    const more = [...books, comic('f'), comic('g'), comic('h'), comic('i')];
    const shelf = arrangeShelf(more, [set('s2', ['a', 'b']), set('s4', ['f', 'g', 'h', 'i'])]);
    expect(canDropOn(shelf, more.find((x) => x.id === dragged)!, target)).toBe(ok);
  });

  it('picks the main book by stored pairings, ties to the earlier', () => {
    const pairedA = comic('A', { compares: [{ bookId: 'B', page: 0, locked: true }] });
    const B = comic('B');
    expect(mainOfDrop(pairedA, B).id).toBe('A');
    expect(mainOfDrop(B, pairedA).id).toBe('A');
    expect(mainOfDrop(comic('X'), comic('Y')).id).toBe('Y'); // no pairings: the target leads
    expect(mainOfPicks([B, comic('C'), pairedA]).id).toBe('A');
    expect(mainOfPicks([B, comic('C')]).id).toBe('B');
  });

  it('limits picks to four books of the first pick\'s kind', () => {
    expect(isPickable(t, [a])).toBe(false);
    expect(isPickable(e, [a, b, c, d])).toBe(false);
    expect(isPickable(d, [a, b, c, d])).toBe(true); // a picked book can always be unpicked
    expect(isPickable(t, [])).toBe(true);
  });
});

describe('covers kept across a new read of the library', () => {
  const blob = (text: string) => new Blob([text], { type: 'image/jpeg' });
  it('a book shown before keeps its cover Blob; new books, removed covers and a first read come as read', () => {
    const shownA = blob('a');
    const shown = [comic('a', { cover: shownA }), comic('b', { cover: blob('b') }), comic('gone', { cover: blob('g') })];
    const read = [comic('new', { cover: blob('n') }), comic('a', { cover: blob('a'), lastPage: 3 }), comic('b'), comic('c')];
    const kept = keepCovers(shown, read);
    expect(kept.map((b) => b.id)).toEqual(['new', 'a', 'b', 'c']);
    expect(kept[0].cover).toBe(read[0].cover);
    expect(kept[1].cover).toBe(shownA);
    expect(kept[1].lastPage).toBe(3); // everything else as read
    expect(kept[2].cover).toBeNull();
    expect(kept[3].cover).toBeNull();
    expect(keepCovers(null, read)).toBe(read);
  });
});
