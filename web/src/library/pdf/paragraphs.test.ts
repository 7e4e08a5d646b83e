import { describe, expect, it } from 'vitest';
import { isPageNumberLine, pdfBodySize, pdfParagraphs } from './paragraphs';
import type { PdfLine } from './textLines';

/** Body text lines of size 10 at x 0, 12 units apart, full width 400 unless told. */
function line(text: string, y: number, extra: Partial<PdfLine> = {}): PdfLine {
  return { text, x: 0, y, right: 400, size: 10, ...extra };
}

describe('pdfParagraphs', () => {
  it.each([
    ['lines of one paragraph join with a space', [line('one', 700), line('two', 688)], ['one two']],
    ['a lower-case hyphenated word is joined', [line('an exam-', 700), line('ple here', 688)], ['an example here']],
    ['a hyphen before a capital stays, with a space', [line('Jean-', 700), line('Paul went', 688)], ['Jean- Paul went']],
    ['Chinese lines join without a space', [line('第一行文字，', 700), line('第二行文字。', 688)], ['第一行文字，第二行文字。']],
    ['Japanese kana join without a space', [line('これは', 700), line('カタカナ', 688)], ['これはカタカナ']],
    ['CJK after Latin gets a space', [line('word', 700), line('汉字', 688)], ['word 汉字']],
    ['a blank line gap starts a paragraph', [line('one', 700), line('two', 680)], ['one', 'two']],
    ['a gap just below the blank-line limit joins', [line('one', 700), line('two', 681)], ['one two']],
    ['a line higher than the previous one starts a paragraph', [line('one', 700), line('two', 711)], ['one', 'two']],
    ['an indent starts a paragraph', [line('one', 700), line('two', 688, { x: 10 })], ['one', 'two']],
    ['a small shift joins', [line('one', 700), line('two', 688, { x: 9 })], ['one two']],
    ['a short previous line ends the paragraph', [line('end.', 700, { right: 339 }), line('next', 688)], ['end.', 'next']],
    ['a nearly full previous line joins', [line('one', 700, { right: 341 }), line('two', 688)], ['one two']],
    ['text is trimmed', [line('  one  ', 700), line('  two ', 688)], ['one two']],
  ])('%s', (_name, lines, texts) => {
    expect(pdfParagraphs(lines, 10).map((p) => p.text)).toEqual(texts);
  });

  it('marks large short lines as headings and starts the body after them', () => {
    const paragraphs = pdfParagraphs(
      [line('Chapter One', 720, { size: 12, right: 100 }), line('It began', 700), line('quietly.', 688)],
      10,
    );
    expect(paragraphs).toEqual([
      { heading: true, text: 'Chapter One' },
      { heading: false, text: 'It began quietly.' },
    ]);
  });

  it.each([
    ['just below 1.18 times the body size', 11.79, 'short', false],
    ['at 1.2 times', 12, 'short', true],
    ['with 89 characters', 12, 'x'.repeat(89), true],
    ['with 90 characters', 12, 'x'.repeat(90), false],
  ])('a line %s is a heading: %s', (_name, size, text, heading) => {
    expect(pdfParagraphs([line(text, 700, { size })], 10)[0].heading).toBe(heading);
  });

  it('gives nothing for a page without lines', () => {
    expect(pdfParagraphs([], 10)).toEqual([]);
  });
});

describe('isPageNumberLine', () => {
  it.each([
    ['12', true],
    ['— 12 —', true],
    ['—12—', true],
    ['- 7', true],
    ['– 1234', true],
    ['  3  ', true],
    ['12345', false],
    ['Chapter 12', false],
    ['12.', false],
    ['-- 12', false],
    ['', false],
  ])('%j → %s', (text, expected) => {
    expect(isPageNumberLine({ text, x: 0, y: 0, right: 0, size: 10 })).toBe(expected);
  });
});

describe('pdfBodySize', () => {
  it.each([
    ['the size with most characters', [[line('aaaa', 0, { size: 9 }), line('bb', 0, { size: 14 })]], 9],
    ['sizes are rounded to half units, halves up', [[line('aaaa', 0, { size: 10.25 }), line('bbb', 0, { size: 10.7 })]], 10.5],
    ['counted over every page', [[line('aaa', 0, { size: 9 })], [line('bb', 0, { size: 11 }), line('cc', 0, { size: 11 })]], 11],
    ['on a tie the first size met wins', [[line('aa', 0, { size: 12 })], [line('bb', 0, { size: 9 })]], 12],
    ['10 without any lines', [[], []], 10],
  ])('%s', (_name, pages, size) => {
    expect(pdfBodySize(pages)).toBe(size);
  });
});
