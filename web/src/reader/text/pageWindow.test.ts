import { describe, expect, it } from 'vitest';
import type { TextPosition } from '../../library/records';
import { atBookEnd, forwardStart, movedBackward, movedForward } from './pageWindow';
import { pageOfFragments, positionAtPage, type Fragment } from './pageLayout';

// Twenty blocks of 100 characters.
const blocks = Array.from({ length: 20 }, (_, i) => ({ start: i * 100, length: 100 }));

describe('where a window of pages moves forward', () => {
  // The place at the start of each page of a window: pages 2 and 5 begin with a block.
  const starts: TextPosition[] = [
    { block: 3, frac: 0 },
    { block: 3, frac: 0.6 },
    { block: 5, frac: 0 },
    { block: 5, frac: 0.5 },
    { block: 6, frac: 0.3 },
    { block: 8, frac: 0 },
    { block: 8, frac: 0.7 },
    { block: 9, frac: 0.4 },
  ];
  const startOf = (page: number) => starts[page];

  it.each([
    ['the page shown begins a block', 5, 12, { block: 8, page: 5, kept: true }],
    ['the latest such page before it', 7, 12, { block: 8, page: 5, kept: true }],
    ['page 0 is the window as it is: an earlier one counts only after it', 1, 12, { block: 3, page: 1, kept: false }],
    ['beyond the look-back, the block the page is in', 7, 2, { block: 9, page: 7, kept: false }],
    ['within the look-back', 4, 3, { block: 5, page: 2, kept: true }],
  ])('%s', (_name, page, lookback, expected) => {
    expect(forwardStart(page, startOf, lookback)).toEqual(expected);
  });

  it('the moved window begins there and reaches on past the place', () => {
    expect(movedForward(blocks, { lo: 2, hi: 9 }, 8, 9, 300)).toEqual({ lo: 8, hi: 12 });
    // It never gives up blocks it held.
    expect(movedForward(blocks, { lo: 2, hi: 15 }, 8, 9, 300)).toEqual({ lo: 8, hi: 15 });
    expect(movedForward(blocks, { lo: 10, hi: 17 }, 15, 16, 900)).toEqual({ lo: 15, hi: 19 });
  });
});

describe('where a window of pages moves back', () => {
  it.each([
    ['before the place, by its reach', { lo: 8, hi: 15 }, 9, 0, 300, { lo: 6, hi: 12 }],
    ['a further try begins a block earlier', { lo: 8, hi: 15 }, 9, 1, 300, { lo: 5, hi: 12 }],
    ['a short reach still begins before the old start', { lo: 8, hi: 15 }, 9, 0, 50, { lo: 7, hi: 9 }],
    ['not before the book', { lo: 2, hi: 9 }, 3, 4, 300, { lo: 0, hi: 6 }],
  ])('%s', (_name, range, at, shift, reach, expected) => {
    expect(movedBackward(blocks, range, at, shift, reach)).toEqual(expected);
  });

  it('a window that begins with the book does not move back', () => {
    expect(movedBackward(blocks, { lo: 0, hi: 9 }, 3, 0, 300)).toBeNull();
  });
});

describe('the end of the book in a window of pages', () => {
  it.each([
    ['the whole book laid out, on its last page', null, 7, 7, true],
    ['the whole book laid out, before its last page', null, 6, 7, false],
    ['the window holds the last block, on its last page', { lo: 10, hi: 19 }, 4, 4, true],
    ['the window ends before the book does', { lo: 10, hi: 18 }, 4, 4, false],
  ])('%s', (_name, range, page, last, end) => {
    expect(atBookEnd(range, blocks.length, page, last)).toBe(end);
  });
});

describe('pages counted within a window', () => {
  // Blocks 0-1 are outside the window (no pieces); 2 on page 0; 3 from page 0 to 1; 4 on page 1.
  const laid: Fragment[][] = [[], [], [{ page: 0, height: 50 }], [{ page: 0, height: 60 }, { page: 1, height: 40 }], [{ page: 1, height: 30 }]];
  it.each([
    [0, { block: 2, frac: 0 }],
    [1, { block: 3, frac: 61 / 100 }],
  ])('page %s starts at %j', (page, expected) => {
    const pos = positionAtPage(laid.length, (i) => laid[i], page, 2);
    expect(pos.block).toBe(expected.block);
    expect(pos.frac).toBeCloseTo(expected.frac, 12);
    expect(pageOfFragments(laid[pos.block], pos.frac)).toBe(page);
  });
});
