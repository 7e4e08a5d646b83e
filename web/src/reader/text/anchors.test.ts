import { describe, expect, it } from 'vitest';
import { insertAnchor, mapOffset, offsetOf, positionAt, scaleAnchors, swapAnchors, type Anchor } from './anchors';

// A book of: text (0..10), image (10, empty), aside (10, empty), text (10..30), image at the end (30).
const blocks = [
  { start: 0, length: 10 },
  { start: 10, length: 0 },
  { start: 10, length: 0 },
  { start: 10, length: 20 },
  { start: 30, length: 0 },
];
const endsWithText = blocks.slice(0, 4);

describe('offsetOf', () => {
  it.each([
    ['empty book', [], { block: 3, frac: 0.5 }, 0],
    ['inside a block', blocks, { block: 3, frac: 0.25 }, 15],
    ['index past the end uses the last block', endsWithText, { block: 9, frac: 0.5 }, 20],
    ['negative index uses the first block', blocks, { block: -2, frac: 0.5 }, 5],
    ['fraction above 1 counts as 1', blocks, { block: 0, frac: 1.7 }, 10],
    ['fraction below 0 counts as 0', blocks, { block: 3, frac: -1 }, 10],
    ['an empty block is its start', blocks, { block: 1, frac: 0.9 }, 10],
    ['fractional offsets are not rounded', blocks, { block: 3, frac: 1 / 3 }, 10 + 20 / 3],
  ])('%s', (_name, list, pos, expected) => {
    expect(offsetOf(list, pos)).toBeCloseTo(expected, 12);
  });
});

describe('positionAt', () => {
  it.each([
    ['empty book', [], 5, { block: 0, frac: 0 }],
    ['offset 0', blocks, 0, { block: 0, frac: 0 }],
    ['negative offset', blocks, -4, { block: 0, frac: 0 }],
    ['a block boundary gives the later block, skipping empty ones', blocks, 10, { block: 3, frac: 0 }],
    ['inside a block', blocks, 25, { block: 3, frac: 0.75 }],
    ['beyond the end, last block is an image', blocks, 99, { block: 4, frac: 0 }],
    ['beyond the end, last block has text', endsWithText, 99, { block: 3, frac: 1 }],
    ['offset 0 when the book starts with an image', [{ start: 0, length: 0 }, { start: 0, length: 5 }], 0, { block: 0, frac: 0 }],
  ])('%s', (_name, list, offset, expected) => {
    expect(positionAt(list, offset)).toEqual(expected);
  });

  it('round-trips with offsetOf inside text blocks', () => {
    for (const x of [0.5, 3, 9.99, 10.5, 29]) expect(offsetOf(blocks, positionAt(blocks, x))).toBeCloseTo(x, 12);
  });
});

describe('insertAnchor', () => {
  it.each<[string, Anchor[], Anchor, number | undefined, Anchor[]]>([
    ['into an empty list', [], [5000, 5000], undefined, [[5000, 5000]]],
    ['removes one exactly 2000 below', [[3000, 2000]], [5000, 5000], undefined, [[5000, 5000]]],
    ['keeps one 2001 below on both sides', [[2999, 2000]], [5000, 5000], undefined, [[2999, 2000], [5000, 5000]]],
    ['removes one 2001 below on the main side but near on the other', [[2999, 4000]], [5000, 5000], undefined, [[5000, 5000]]],
    ['keeps one well after, sorted', [[9000, 9000]], [5000, 5000], undefined, [[5000, 5000], [9000, 9000]]],
    ['always removes a crossing anchor', [[1000, 9000], [9000, 1000]], [5000, 5000], undefined, [[5000, 5000]]],
    ['window 0 removes one sharing a coordinate', [[100, 50], [200, 300], [400, 400]], [200, 250], 0, [[100, 50], [200, 250], [400, 400]]],
    ['window 0 removes a crossing one only', [[100, 50], [150, 400], [500, 500]], [300, 300], 0, [[100, 50], [300, 300], [500, 500]]],
  ])('%s', (_name, list, anchor, window, expected) => {
    const input = structuredClone(list);
    expect(window === undefined ? insertAnchor(list, anchor) : insertAnchor(list, anchor, window)).toEqual(expected);
    expect(list).toEqual(input);
  });
});

describe('mapOffset', () => {
  it.each<[string, Anchor[], number, number, number]>([
    ['one anchor: before it, proportional from the origin', [[100, 300]], 2, 50, 150],
    ['one anchor: at it', [[100, 300]], 2, 100, 300],
    ['one anchor: after it, by the ratio', [[100, 300]], 2, 200, 500],
    ['first anchor at 0: shift', [[0, 10], [100, 210]], 2, 0, 10],
    ['between anchors', [[0, 10], [100, 210]], 2, 50, 110],
    ['after the last', [[0, 10], [100, 210]], 2, 150, 310],
    ['no anchors', [], 0.5, 100, 50],
    ['a duplicate main offset maps to the later one', [[0, 0], [100, 200], [100, 250], [300, 450]], 2, 100, 250],
    ['and interpolates from the later one', [[0, 0], [100, 200], [100, 250], [300, 450]], 2, 200, 350],
    ['results are not rounded', [[0, 0], [3, 1]], 1, 1, 1 / 3],
  ])('%s', (_name, anchors, ratio, offset, expected) => {
    expect(mapOffset(anchors, ratio, offset)).toBeCloseTo(expected, 12);
  });
});

describe('swapAnchors and scaleAnchors', () => {
  const list: Anchor[] = [[0, 5], [100, 80], [250.5, 300]];

  it('swapping twice gives the list back, and the swap maps back', () => {
    expect(swapAnchors(list)).toEqual([[5, 0], [80, 100], [300, 250.5]]);
    expect(swapAnchors(swapAnchors(list))).toEqual(list);
    const there = mapOffset(list, 1.2, 175);
    expect(mapOffset(swapAnchors(list), 1 / 1.2, there)).toBeCloseTo(175, 9);
  });

  it('scales each side by its own factor in the same order', () => {
    expect(scaleAnchors(list, 2, 0.5)).toEqual([[0, 2.5], [200, 40], [501, 150]]);
    expect(list[1]).toEqual([100, 80]);
  });
});
