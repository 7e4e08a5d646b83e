import { describe, expect, test } from 'vitest';
import type { Box } from '../../library/records';
import { boxIou, pairRegions, readDetections, suppressOverlaps } from './regions';

/** Scripted model output: [label, score, x1, y1, x2, y2] rows, labels as 64-bit integers. */
function output(rows: [number, number, number, number, number, number][]) {
  return {
    labels: BigInt64Array.from(rows.map((r) => BigInt(r[0]))),
    scores: Float32Array.from(rows.map((r) => r[1])),
    boxes: Float32Array.from(rows.flatMap((r) => r.slice(2))),
  };
}
const read = (rows: Parameters<typeof output>[0]) => {
  const o = output(rows);
  return readDetections(o.labels, o.boxes, o.scores);
};

describe('reading detections', () => {
  test.each([
    ['a score of 0.29 is dropped, 0.3 kept', [[1, 0.29, 0, 0, 100, 100], [1, 0.3, 200, 200, 300, 300]], [], [[200, 200, 300, 300]]],
    ['a box 3 per mille wide is dropped, 4 kept', [[1, 0.9, 10, 10, 13, 50], [1, 0.9, 20, 10, 24, 50]], [], [[20, 10, 24, 50]]],
    ['3.6 wide rounds to 4 and survives', [[1, 0.9, 10.2, 10, 13.8, 50]], [], [[10, 10, 14, 50]]],
    ['coordinates are rounded, then clamped', [[0, 0.9, -20.4, 999.6, 1200, 1000]], [], []],
    ['label 0 (a BigInt) is a balloon, 1 and 2 are text', [[0, 0.9, 0, 0, 500, 500], [2, 0.8, 600, 0, 900, 300], [1, 0.7, 0, 600, 300, 900]], [[0, 0, 500, 500]], [[600, 0, 900, 300], [0, 600, 300, 900]]],
    ['not-a-number scores and boxes are dropped', [[1, Number.NaN, 0, 0, 100, 100], [1, 0.9, Number.NaN, 0, 100, 100]], [], []],
  ])('%s', (_name, rows, bubbles, texts) => {
    const regions = read(rows as Parameters<typeof output>[0]);
    expect(regions.bubbles).toEqual(bubbles);
    expect(regions.texts).toEqual(texts);
  });

  test('a clamped box that collapses is dropped', () => {
    expect(read([[0, 0.9, 1000, 0, 1200, 100]]).bubbles).toEqual([]);
    expect(read([[0, 0.9, -20.4, 5, 100, 200]]).bubbles).toEqual([[0, 5, 100, 200]]);
  });

  test('balloons are suppressed at 0.6 overlap, texts at 0.5, each best score first', () => {
    const regions = read([
      [0, 0.5, 0, 0, 100, 100],
      [0, 0.9, 0, 0, 100, 160], // IoU 0.625 with the first: it wins, the first goes
      [1, 0.6, 0, 0, 100, 100],
      [1, 0.8, 0, 0, 100, 200], // IoU 0.5 with the text above: that one goes
      [1, 0.7, 0, 500, 100, 600],
    ]);
    expect(regions.bubbles).toEqual([[0, 0, 100, 160]]);
    expect(regions.texts).toEqual([[0, 0, 100, 200], [0, 500, 100, 600]]);
  });

  test('output whose tensors do not fit together fails', () => {
    expect(() => readDetections(new BigInt64Array(2), new Float32Array(4), new Float32Array(2))).toThrow('检测模型的输出形状不对');
  });
});

describe('overlap and suppression', () => {
  test.each<[Box, Box, number]>([
    [[0, 0, 10, 10], [0, 0, 10, 10], 1],
    [[0, 0, 10, 10], [5, 0, 15, 10], 50 / 150],
    [[0, 0, 10, 10], [20, 20, 30, 30], 0],
    [[5, 5, 5, 5], [5, 5, 5, 5], 1], // empty union counts as 1
    [[10, 10, 0, 0], [0, 0, 10, 10], 0], // an inverted box has no area
  ])('iou %j %j = %f', (a, b, iou) => {
    expect(boxIou(a, b)).toBeCloseTo(iou, 10);
  });

  test('equal scores keep output order', () => {
    const d = (x: number, score: number) => ({ box: [x, 0, x + 10, 10] as Box, score, label: 1 });
    expect(suppressOverlaps([d(0, 0.5), d(100, 0.7), d(200, 0.5)], 0.5).map((k) => k.box[0])).toEqual([100, 0, 200]);
  });
});

describe('pairing and order', () => {
  test('two texts in one balloon both carry it and the balloon gets no mark of its own', () => {
    const bubble: Box = [100, 100, 500, 500];
    expect(pairRegions({ bubbles: [bubble], texts: [[150, 150, 300, 300], [320, 150, 450, 300]] })).toEqual([
      { box: [320, 150, 450, 300], bubble },
      { box: [150, 150, 300, 300], bubble },
    ]);
  });

  test('a share of exactly 0.5 gets no balloon; of two equal shares the earlier balloon wins', () => {
    expect(pairRegions({ bubbles: [[0, 0, 50, 100]], texts: [[0, 0, 100, 100]] })[0]).toEqual({ box: [0, 0, 100, 100], bubble: null });
    const [first, second]: Box[] = [[0, 0, 60, 100], [40, 0, 100, 100]];
    const marks = pairRegions({ bubbles: [first, second], texts: [[20, 0, 80, 100]] });
    expect(marks[0].bubble).toEqual(first);
    expect(marks).toHaveLength(2); // the second balloon is lone
  });

  test('a lone balloon is shrunk by 18% on each side', () => {
    expect(pairRegions({ bubbles: [[100, 200, 300, 700]], texts: [] })).toEqual([
      { box: [136, 290, 264, 610], bubble: [100, 200, 300, 700] },
    ]);
  });

  test('marks go by top edge, then the right edge further right first, stable for ties', () => {
    const marks = pairRegions({
      bubbles: [],
      texts: [[0, 300, 100, 400], [0, 100, 200, 200], [300, 100, 600, 200], [0, 100, 200, 200]],
    });
    expect(marks.map((m) => m.box)).toEqual([[300, 100, 600, 200], [0, 100, 200, 200], [0, 100, 200, 200], [0, 300, 100, 400]]);
  });
});
