import { describe, expect, it } from 'vitest';
import { clickTurn, swipeTurn } from './ComicStage';

describe('click zones', () => {
  it.each([
    [0.1, false, -1],
    [0.1, true, 1],
    [0.349, false, -1],
    [0.35, false, 0],
    [0.5, true, 0],
    [0.65, false, 0],
    [0.651, false, 1],
    [0.9, true, -1],
  ] as const)('x = %f (rtl %s) turns %i', (x, rtl, expected) => {
    expect(clickTurn(x, rtl)).toBe(expected);
  });
});

describe('swipes', () => {
  it.each([
    [-80, 0, false, 1], // to the left goes on in left-to-right reading
    [80, 0, false, -1],
    [80, 0, true, 1], // to the right goes on in right-to-left reading
    [70, 50, false, 0], // 70 < 1.5 x 50
    [75, 50, false, -1],
    [-59, 0, false, 0], // too short
    [60, 0, true, 1],
  ] as const)('dx %i, dy %i (rtl %s) turns %i', (dx, dy, rtl, expected) => {
    expect(swipeTurn(dx, dy, rtl)).toBe(expected);
  });
});
