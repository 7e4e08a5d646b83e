import { describe, expect, it } from 'vitest';
import { breakPieces, fontSearch, guessExtent, LINE_HEIGHT, pieceAdvances, type Extent } from './fitting';
import { cjkPattern, fontCaps } from './TranslatedPage';
import { fallbackLayout } from '../../ai/overlay/analysis';
import type { TranslationEntry } from '../../library/records';

/** The extent of `chars` full-width characters at `size`: lines break anywhere, at most the box wide (as `.bubble span` is). */
function modelExtent(chars: number, inner: Extent, vertical: boolean, size: number): Extent {
  const across = vertical ? inner.height : inner.width;
  const perLine = Math.max(1, Math.floor(across / size));
  const lines = Math.ceil(chars / perLine);
  const along = Math.min(chars, perLine) * size;
  const stacked = lines * size * LINE_HEIGHT;
  return vertical ? { width: stacked, height: along } : { width: along, height: stacked };
}

/**
 * Sets a text of `chars` full-width characters in a box of `inner`, the search guessing extents
 * with `guess` (by default the text's own extents: a right guess).
 */
function setText(chars: number, inner: Extent, cap: number, vertical = false, guess?: (size: number) => Extent) {
  const extentAt = (size: number) => modelExtent(chars, inner, vertical, size);
  const search = fontSearch(cap, vertical, inner, guess ?? extentAt);
  const tried: number[] = [];
  let step = search.next();
  while (!step.done) {
    tried.push(step.value);
    step = search.next(extentAt(step.value));
  }
  const size = step.value;
  const lines = Math.round((vertical ? extentAt(size).width : extentAt(size).height) / (size * LINE_HEIGHT));
  return { size, lines, tried };
}

/** The size the fitting chose before it guessed: a bisection of 7 steps between 4 and the cap, in whole pixels, one trial at a time. */
function bisected(chars: number, inner: Extent, rawCap: number, vertical: boolean): number {
  const cap = Math.max(4, Math.floor(rawCap));
  const lines = (size: number, e: Extent) => Math.round((vertical ? e.width : e.height) / (size * LINE_HEIGHT));
  const fits = (size: number, most: number) => {
    const e = modelExtent(chars, inner, vertical, size);
    return e.width <= inner.width + 0.5 && e.height <= inner.height + 0.5 && lines(size, e) <= most;
  };
  const best = (most: number) => {
    if (fits(cap, most)) return cap;
    if (!fits(4, most)) return null;
    let low = 4;
    let high = cap;
    for (let step = 0; step < 7; step++) {
      const mid = Math.round((low + high) / 2);
      if (fits(mid, most)) low = mid;
      else high = mid;
    }
    return low;
  };
  const first = best(Infinity) ?? 4;
  const count = lines(first, modelExtent(chars, inner, vertical, first));
  if (count > 1) {
    const fewer = best(count - 1);
    if (fewer !== null && fewer >= 0.72 * first) return fewer;
  }
  return first;
}

describe('fitting a text into its box', () => {
  it('a text that fits in one line at the cap is set at the cap, after one trial', () => {
    expect(setText(3, { width: 200, height: 100 }, 30)).toEqual({ size: 30, lines: 1, tried: [30] });
    // A cap between whole pixels is taken down to one.
    expect(setText(3, { width: 200, height: 100 }, 30.7).size).toBe(30);
  });

  // Twelve characters in a box 120 wide: three lines of four are limited by the height, two lines
  // of six by the width (20 px). The box height sets the share of the two-line size.
  it.each([
    { share: '75 %', height: ((120 / 6) * 3 * LINE_HEIGHT) / 0.75, lines: 2, size: 20 },
    { share: '70 %', height: ((120 / 6) * 3 * LINE_HEIGHT) / 0.7, lines: 3, size: 120 / 6 / 0.7 },
  ])('when the two-line size is $share of the three-line size the text sets in $lines lines', ({ height, lines, size }) => {
    const result = setText(12, { width: 120, height }, 40);
    expect(result.lines).toBe(lines);
    expect(result.size).toBeLessThanOrEqual(size + 1e-9);
    expect(result.size).toBeGreaterThan(size - 1); // the largest whole size that fits
    expect(new Set(result.tried).size).toBeLessThanOrEqual(18);
  });

  it('a text that does not fit even at 4 px is set at 4 px', () => {
    expect(setText(400, { width: 20, height: 20 }, 30).size).toBe(4);
  });

  // Boxes from a caption strip to a tall balloon, texts from one character to a paragraph, caps
  // from the least to large; guesses right, too small, too large and meaningless. The size is the
  // one the bisection one trial at a time chose; a right guess takes at most 4 trials, any at most 18.
  const cases = [1, 3, 7, 12, 30].flatMap((chars) =>
    [30, 60, 120, 200].flatMap((width) =>
      [20, 45, 100, 260].flatMap((height) => [4.5, 12.6, 30, 60, 128].flatMap((cap) => [false, true].map((vertical) => ({ chars, inner: { width, height }, cap, vertical })))),
    ),
  );
  const scaled = (k: number, c: (typeof cases)[number]) => (size: number) => {
    const e = modelExtent(c.chars, c.inner, c.vertical, size);
    return { width: e.width * k, height: e.height * k };
  };
  it.each([
    { guesses: 'right', guess: () => undefined, most: 4 },
    { guesses: 'a fifth too small', guess: (c: (typeof cases)[number]) => scaled(0.8, c), most: 18 },
    { guesses: 'a quarter too large', guess: (c: (typeof cases)[number]) => scaled(1.25, c), most: 18 },
    { guesses: 'that nothing fits', guess: () => () => ({ width: 1e6, height: 1e6 }), most: 18 },
    { guesses: 'that everything fits', guess: () => () => ({ width: 0, height: 0 }), most: 18 },
  ])('with guesses $guesses, every box gets the size the bisection gave it', ({ guess, most }) => {
    for (const c of cases) {
      const result = setText(c.chars, c.inner, c.cap, c.vertical, guess(c));
      expect({ ...c, size: result.size }).toEqual({ ...c, size: bisected(c.chars, c.inner, c.cap, c.vertical) });
      expect(new Set(result.tried).size).toBe(result.tried.length);
      expect(result.tried.length).toBeLessThanOrEqual(most);
    }
  });

  it('vertical text counts its lines across the width', () => {
    // Eight characters in a tall box 60 x 200: one column of eight at 200 / 8 = 25 px, capped at 24.
    const result = setText(8, { width: 60, height: 200 }, 24, true);
    expect(result).toMatchObject({ size: 24, lines: 1 });
  });
});

describe('guessed line breaks', () => {
  it.each([
    ['你好，世界。', ['你', '好，', '世', '界。']],
    ['「早上好」', ['「早', '上', '好」']],
    ['ちょっと待って', ['ちょっ', 'と', '待っ', 'て']],
    ['コーヒー！', ['コー', 'ヒー！']],
    ['Hello world', ['Hello ', 'world']],
    ['OK，走吧', ['OK，', '走', '吧']],
    ['打了100%的力', ['打', '了', '100%', '的', '力']],
    ['', []],
  ])('%s breaks into %j (no line starts with a closing mark or small kana, none ends with an opening one)', (text, pieces) => {
    expect(breakPieces(text)).toEqual(pieces);
  });

  it('takes full-width characters as one font size and measures the others', () => {
    expect(pieceAdvances(['好，', 'OK ', '了'], (c) => (c === ' ' ? 0.25 : 0.5))).toEqual([2, 1.25, 1]);
  });

  it.each([
    // Four pieces of one font size at 10 px in a box 25 wide: two to a line.
    { advances: [1, 1, 1, 1], vertical: false, inner: { width: 25, height: 100 }, extent: { width: 20, height: 2 * 10 * LINE_HEIGHT } },
    { advances: [1, 1, 1, 1], vertical: true, inner: { width: 100, height: 25 }, extent: { width: 2 * 10 * LINE_HEIGHT, height: 20 } },
    // A piece longer than the box has a line of its own, held to the box's width.
    { advances: [1, 4, 1], vertical: false, inner: { width: 25, height: 100 }, extent: { width: 25, height: 3 * 10 * LINE_HEIGHT } },
    { advances: [1, 1], vertical: false, inner: { width: 200, height: 100 }, extent: { width: 20, height: 10 * LINE_HEIGHT } },
  ])('guesses the extent of $advances at 10 px in $inner.width x $inner.height (vertical: $vertical)', ({ advances, vertical, inner, extent }) => {
    const e = guessExtent(advances, 10, inner, vertical);
    expect(e.width).toBeCloseTo(extent.width, 9);
    expect(e.height).toBeCloseTo(extent.height, 9);
  });
});

describe('font caps and vertical text', () => {
  const entry = (kind: TranslationEntry['kind'], original: string, box: [number, number, number, number]): TranslationEntry => ({
    box,
    bubble: null,
    kind,
    speaker: '',
    original,
    translation: '',
  });

  it('caps each entry by its ink area per character, within a multiple of the page median by kind', () => {
    // On a 1000 x 1000 page, ink of 100 x 100 px with 4 characters has a raw cap of 50.
    const entries = [
      entry('dialogue', 'ああああ', [0, 0, 100, 100]), // raw 50
      entry('dialogue', 'あ', [0, 0, 100, 100]), // raw 100, within 1.35 x the median
      entry('narration', 'あ', [0, 0, 100, 100]), // raw 100, within 2.2 x 50
      entry('sfx', '', [0, 0, 400, 400]), // empty original counts as one character: raw 400, held to 110
      entry('thought', 'ああああああああああああああああ', [0, 0, 10, 10]), // raw 2.5, at least 4
      entry('dialogue', 'あ', [0, 0, 400, 400]), // raw 400, held to 135
    ];
    const caps = fontCaps(entries, entries.map(fallbackLayout), 1000, 1000);
    // Sorted raw caps 2.5, 50, 100, 100, 400, 400: the (upper) median is 100.
    [50, 100, 100, 220, 4, 135].forEach((cap, i) => expect(caps[i]).toBeCloseTo(cap, 9));
    // One entry: its own raw cap is the median. Two: the larger one.
    expect(fontCaps(entries.slice(0, 1), entries.slice(0, 1).map(fallbackLayout), 1000, 1000)).toEqual([50]);
    expect(fontCaps(entries.slice(0, 2), entries.slice(0, 2).map(fallbackLayout), 1000, 1000)).toEqual([50, 100]);
  });

  it.each([
    ['中文', true],
    ['かな', true],
    ['한국어', true],
    ['English text', false],
    ['123!?', false],
  ])('%s holds a CJK character: %s', (text, cjk) => {
    expect(cjkPattern.test(text)).toBe(cjk);
  });
});
