import { describe, expect, it } from 'vitest';
import { fontSearch, LINE_HEIGHT, type Extent } from './fitting';
import { cjkPattern, fontCaps } from './TranslatedPage';
import { fallbackLayout } from '../../ai/overlay/analysis';
import type { TranslationEntry } from '../../library/records';

/**
 * A text of `chars` full-width characters set in a box of `inner`: each character is one font
 * size wide, lines break anywhere and are at most the box wide (as `.bubble span` is).
 */
function setText(chars: number, inner: Extent, cap: number, vertical = false) {
  const across = vertical ? inner.height : inner.width;
  const extentAt = (size: number): Extent => {
    const perLine = Math.max(1, Math.floor(across / size));
    const lines = Math.ceil(chars / perLine);
    const along = Math.min(chars, perLine) * size;
    const stacked = lines * size * LINE_HEIGHT;
    return vertical ? { width: stacked, height: along } : { width: along, height: stacked };
  };
  const search = fontSearch(cap, vertical, inner, extentAt);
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

  it('vertical text counts its lines across the width', () => {
    // Eight characters in a tall box 60 x 200: one column of eight at 200 / 8 = 25 px, capped at 24.
    const result = setText(8, { width: 60, height: 200 }, 24, true);
    expect(result).toMatchObject({ size: 24, lines: 1 });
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
