import { describe, expect, it } from 'vitest';
import { pageOfFragments, pageSize, positionAtPage, type Fragment } from './pageLayout';

describe('pageSize', () => {
  it.each([
    ['one column at 1000 x 800', 1000, 800, 1, { column: 640, pageWidth: 640, pageHeight: 766, step: 708 }],
    ['two columns at 1000 x 800', 1000, 800, 2, { column: 432, pageWidth: 932, pageHeight: 766, step: 1000 }],
    ['a narrow scroller keeps 80 px columns', 120, 800, 1, { column: 80, pageWidth: 80, pageHeight: 766, step: 148 }],
    ['a low scroller keeps an 80 px page', 1000, 113, 1, { column: 640, pageWidth: 640, pageHeight: 80, step: 708 }],
    ['fractional widths round the column down', 801.5, 600, 2, { column: 332, pageWidth: 732, pageHeight: 566, step: 800 }],
  ] as const)('%s', (_name, w, h, columns, expected) => {
    expect(pageSize(w, h, columns)).toMatchObject(expected);
  });
});

describe('pages of block pieces', () => {
  // A block cut over three pages: 100 px on page 2, 300 px on page 3, 100 px on page 4.
  const cut: Fragment[] = [
    { page: 2, height: 100 },
    { page: 3, height: 300 },
    { page: 4, height: 100 },
  ];

  it.each([
    [0, 2],
    [0.198, 2],
    [0.199, 3], // the half-pixel tolerance
    [0.2, 3],
    [0.79, 3],
    [0.8, 4],
    [1, 4],
  ])('a place at fraction %s lies on page %s', (frac, page) => {
    expect(pageOfFragments(cut, frac)).toBe(page);
  });

  it('a block without pieces is on page 0', () => {
    expect(pageOfFragments([], 0.5)).toBe(0);
  });

  // Blocks: 0 on page 0; 1 from page 0 to 1; 2 on page 1; 3 empty (an image not yet sized) on page 1; 4 on page 2.
  const book: Fragment[][] = [
    [{ page: 0, height: 50 }],
    [{ page: 0, height: 99 }, { page: 1, height: 100 }],
    [{ page: 1, height: 40 }],
    [{ page: 1, height: 0 }],
    [{ page: 2, height: 30 }],
  ];
  it.each([
    [0, { block: 0, frac: 0 }],
    [1, { block: 1, frac: 100 / 199 }],
    [2, { block: 4, frac: 0 }],
  ])('page %s starts at %j', (page, expected) => {
    const pos = positionAtPage(book.length, (i) => book[i], page);
    expect(pos.block).toBe(expected.block);
    expect(pos.frac).toBeCloseTo(expected.frac, 12);
    // The place found lies on that page (or the last page).
    expect(pageOfFragments(book[pos.block], pos.frac)).toBe(page);
  });

  it('a page past the end gives the end of the last block', () => {
    expect(positionAtPage(book.length, (i) => book[i], 9)).toEqual({ block: 4, frac: 1 });
    expect(positionAtPage(0, () => [], 3)).toEqual({ block: 0, frac: 0 });
  });
});
