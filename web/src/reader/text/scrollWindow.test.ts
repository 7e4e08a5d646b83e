import { describe, expect, it } from 'vitest';
import { needsMove, widened, windowAround } from './scrollWindow';

// Ten blocks of 100 characters, then one empty block, then one of 100.
const blocks = [...Array.from({ length: 10 }, (_, i) => ({ start: i * 100, length: 100 })), { start: 1000, length: 0 }, { start: 1000, length: 100 }];

describe('the laid-out range of a long book', () => {
  it.each([
    [5, 250, { lo: 2, hi: 7 }],
    [0, 250, { lo: 0, hi: 2 }],
    [11, 150, { lo: 8, hi: 11 }],
    [99, 150, { lo: 8, hi: 11 }],
    [3, 10_000, { lo: 0, hi: 11 }],
  ])('around block %i with reach %i', (at, reach, range) => {
    expect(windowAround(blocks, at, reach)).toEqual(range);
  });

  it.each([
    [{ lo: 2, hi: 7 }, 5, 150, false],
    [{ lo: 2, hi: 7 }, 3, 150, true],
    [{ lo: 2, hi: 7 }, 6, 150, true],
    [{ lo: 0, hi: 7 }, 0, 150, false],
    [{ lo: 8, hi: 11 }, 11, 150, false],
    [{ lo: 2, hi: 7 }, 9, 0, true],
  ])('range %o, block %i, slack %i: moves %s', (range, at, slack, moves) => {
    expect(needsMove(blocks, range, at, slack)).toBe(moves);
  });

  // A widening keeps what is laid out (the place may have moved since) and reaches around the place.
  it.each([
    [{ lo: 4, hi: 6 }, 5, 250, { lo: 2, hi: 7 }],
    [{ lo: 4, hi: 6 }, 6, 150, { lo: 4, hi: 7 }],
    [{ lo: 1, hi: 9 }, 5, 150, { lo: 1, hi: 9 }],
  ])('range %o widened around block %i with reach %i', (range, at, reach, next) => {
    expect(widened(blocks, range, at, reach)).toEqual(next);
  });
});
