import { describe, expect, it } from 'vitest';
import { pdfTextLines, type PdfTextItem } from './textLines';

/** An item at (x, y) with the given text, width and height (vertical scale `d`). */
function item(str: string, x: number, y: number, width: number, height = 12, d = height): PdfTextItem {
  return { str, transform: [d, 0, 0, d, x, y], width, height };
}

describe('pdfTextLines', () => {
  it.each([
    // two items of height 12 on one baseline: the limit for a space is a gap of 2.4
    ['gap of 2 joins without a space', [item('Hel', 0, 100, 20), item('lo', 22, 100, 10)], ['Hello']],
    ['gap of 3 adds a space', [item('Hello', 0, 100, 20), item('world', 23, 100, 30)], ['Hello world']],
    ['no second space after white space', [item('Hello ', 0, 100, 20), item('world', 30, 100, 30)], ['Hello world']],
    ['an item left of the line start begins a new line', [item('abc', 50, 100, 20), item('def', 40, 100, 20)], ['abc', 'def']],
    ['less than half the size apart stays on the line', [item('a', 0, 100, 5), item('b', 5, 94.1, 5)], ['ab']],
    ['half the size apart starts a new line', [item('a', 0, 100, 5), item('b', 5, 94, 5)], ['a', 'b']],
    ['empty items are passed over', [item('a', 0, 100, 5), item('', 300, 10, 0), item('b', 5, 100, 5)], ['ab']],
    ['a blank item does not start a line', [item('  ', 0, 200, 5), item('a', 0, 100, 5)], ['a']],
    ['a blank item continues a line', [item('a', 0, 100, 5), item(' ', 5, 100, 3), item('b', 8, 100, 5)], ['a b']],
  ])('%s', (_name, items, texts) => {
    expect(pdfTextLines(items).map((line) => line.text)).toEqual(texts);
  });

  it('keeps the first origin, the last end and the largest size', () => {
    const [line] = pdfTextLines([item('Big', 10, 100, 30, 14), item('small', 43, 101, 40, 9)]);
    expect(line).toEqual({ text: 'Big small', x: 10, y: 100, right: 83, size: 14 });
  });

  it('takes the vertical scale when an item has no height', () => {
    const lines = pdfTextLines([item('a', 0, 100, 5, 0, -16), item('b', 5, 93, 5, 0, 16)]);
    expect(lines).toEqual([{ text: 'ab', x: 0, y: 100, right: 10, size: 16 }]);
  });
});
