import { describe, expect, it } from 'vitest';
import type { BookRecord } from '../../library/records';
import { openingSlots, pagesToLoad, placeToSave, spreadPages, turnTarget } from './spreads';

describe('spreadPages', () => {
  it.each([
    [0, 7, true, [0]],
    [1, 7, true, [1, 2]],
    [2, 7, true, [1, 2]],
    [4, 7, true, [3, 4]],
    [5, 7, true, [5, 6]],
    [6, 7, true, [5, 6]],
    [5, 6, true, [5]],
    [4, 6, true, [3, 4]],
    [4, 7, false, [4]],
  ])('page %i of %i (spreads %s) -> %j', (page, total, spreads, expected) => {
    expect(spreadPages(page, total, spreads)).toEqual(expected);
  });
});

describe('turning and loading ahead', () => {
  it.each([
    [[3, 4], 1, 7, 5],
    [[1, 2], -1, 7, 0],
    [[5, 6], 1, 7, null],
    [[0], -1, 7, null],
    [[0], 1, 7, 1],
  ] as const)('from %j direction %i of %i pages goes to %s', (spread, direction, total, expected) => {
    expect(turnTarget([...spread], direction, total, true)).toBe(expected);
  });

  it('loads the spread, then two after and two before, inside the book', () => {
    expect(pagesToLoad([3, 4], 7)).toEqual([3, 4, 5, 6, 2, 1]);
    expect(pagesToLoad([5, 6], 7)).toEqual([5, 6, 4, 3]);
    expect(pagesToLoad([0], 7)).toEqual([0, 1, 2]);
  });
});

function comic(id: string, extra: Partial<BookRecord> = {}): BookRecord {
  return {
    id,
    title: id,
    author: '',
    fileName: `${id}.cbz`,
    rtl: false,
    pageCount: 30,
    lastPage: 7,
    addedAt: 0,
    cover: null,
    ...extra,
  };
}

describe('companions', () => {
  it('opens stored entries with their offset, new ones at the main page', () => {
    const main = comic('m', {
      compares: [
        { bookId: 'a', page: 10, locked: true },
        { bookId: 'b', page: 2, locked: false },
      ],
    });
    const slots = openingSlots(main, [comic('a'), comic('b'), comic('c', { pageCount: 5 })]);
    expect(slots.map((s) => [s.book.id, s.page, s.offset])).toEqual([
      ['a', 10, 3],
      ['b', 2, null],
      ['c', 4, null],
    ]);
  });

  it('reads the older single compare and saves it as compares', () => {
    const main = comic('m', { compare: { bookId: 'a', page: 10, locked: true } });
    const slots = openingSlots(main, [comic('a')]);
    const saved = placeToSave(main, [comic('a')], 20, true, slots);
    expect(saved).toHaveProperty('compare', undefined); // removed from the stored record
    expect(saved.compares).toEqual([{ bookId: 'a', page: 23, locked: true }]);
    expect(saved.lastPage).toBe(20);
    expect(saved.rtl).toBe(true);
  });

  it('keeps entries of books not opened and drops a companion closed during the visit', () => {
    const main = comic('m', {
      compares: [
        { bookId: 'a', page: 1, locked: false },
        { bookId: 'z', page: 4, locked: true },
      ],
    });
    const passedIn = [comic('a')];
    const saved = placeToSave(main, passedIn, 7, false, []);
    expect(saved.compares).toEqual([{ bookId: 'z', page: 4, locked: true }]);
  });
});
