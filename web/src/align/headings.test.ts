import { describe, expect, test } from 'vitest';
import {
  alignByHeadings, headingLabels, increasingPairs, lcsPairs, parseLabelNumber, slopesWithin, unicodeDigits,
} from './headings';
import { book, chapters } from './bookText.testing';

describe('label numbers', () => {
  test.each([
    ['12', 12], ['１２', 12], ['十二', 12], ['二十', 20], ['十', 10], ['三百二十一', 321], ['一千零一', 1001],
    ['百五', 105], ['一二三', 123], ['二〇一九', 2019], ['XII', 12], ['xlix', 49], ['LXXXIX', 89],
    ['XC', null], ['C', null], ['IIII', null], ['twenty-one', 21], ['thirty', 30], ['Twenty one', 21],
    ['seven', 7], ['zero', 0], ['hundred', null], ['', null], ['١٢', 12],
    // Names every object inherits are no number words.
    ['constructor', null], ['toString', null], ['__proto__', null], ['hasOwnProperty', null], ['valueOf-one', null],
  ])('%s → %s', (text, number) => {
    expect(parseLabelNumber(text)).toBe(number);
  });

  test('digits of every script become ASCII', () => {
    expect(unicodeDigits('第٣章 ९ 𝟘𝟡 ４')).toBe('第3章 9 09 4');
  });

  test.each([
    ['第十二章 风雪', 12], ['第１２話', 12], ['第二十回', 20], ['제3화', 3], ['Chapter XII', 12], ['CHAPITRE 7', 7],
    ['Chapter twenty-one', 21], ['Глава 5', 5], ['Capítulo 4', 4], ['Kapitel 9', 9],
  ])('the chapter label %s is named and numbered %s', (title, number) => {
    // Two named labels keep only the named ones, so a match proves the label was named.
    const b = chapters([title, '第九十九章'], 400);
    expect(headingLabels(b.blocks, b.chars)[0]).toEqual({ number, start: 0 });
  });
});

describe('headingLabels', () => {
  const labels = (b: ReturnType<typeof book>) => headingLabels(b.blocks, b.chars).map((l) => l.number);

  test('a chapter word with no valid numeral is an unnumbered heading, and no label as a paragraph', () => {
    expect(labels(book([{ heading: 'Chapter C' }, { gap: 400 }]))).toEqual([null]);
    expect(labels(book([{ para: 'Chapter C' }, { gap: 400 }]))).toEqual([]);
  });

  test('bare numbers, numbered headings and their limits', () => {
    expect(labels(book([{ para: '12.' }, { gap: 400 }, { heading: '3. The Storm' }, { gap: 400 },
      { heading: 'IV. Return' }, { gap: 400 }, { para: '3. The Storm' }, { gap: 400 }]))).toEqual([12, 3, 4]);
    // Longer than 30 code units, a paragraph is no label.
    expect(labels(book([{ para: '1'.repeat(31) }, { gap: 400 }]))).toEqual([]);
  });

  test('word labels count only as the book\'s one numbering', () => {
    const parts = ['Part 1', 'Part 2', 'Part 3', 'Part 4', 'Part 5'];
    expect(labels(chapters(parts, 400))).toEqual([1, 2, 3, 4, 5]);
    const mixed = chapters(['Part 1', 'Book 1', 'Part 2', 'Book 2', 'Part 3', 'Book 3', 'Part 4'], 400);
    expect(labels(mixed)).toEqual([1, null, 2, null, 3, null, 4]);
    // With two plain labels the word labels lose their numbers.
    expect(labels(chapters(['1', 'Part 1', '2', 'Part 2'], 400))).toEqual([1, null, 2, null]);
  });

  test('named labels push out the other numberings', () => {
    const b = book([{ heading: '第一章' }, { gap: 400 }, { para: '5' }, { gap: 400 }, { heading: '7. Rain' },
      { gap: 400 }, { heading: '第二章' }, { gap: 400 }]);
    expect(labels(b)).toEqual([1, null, 2]);
  });

  test('a section of 299 characters is dropped, 300 kept; images and asides are skipped', () => {
    expect(labels(book([{ heading: '1' }, { gap: 298 }, { heading: '2' }, { gap: 400 }]))).toEqual([2]);
    expect(labels(book([{ heading: '1' }, { gap: 299 }, { heading: '2' }, { gap: 400 }]))).toEqual([1, 2]);
    const aside = book([{ heading: '1' }, { gap: 400 }]);
    aside.blocks[0].aside = 'note';
    expect(labels(aside)).toEqual([]);
  });
});

describe('pairing helpers', () => {
  test('lcsPairs pairs 1,2,3,4 with 1,2,4 as three pairs', () => {
    expect(lcsPairs([1, 2, 3, 4], [1, 2, 4])).toEqual([[0, 0], [1, 1], [3, 2]]);
  });

  test('lcsPairs walks the same path as a full table of counters', () => {
    const table = (x: number[], y: number[]) => {
      const w = y.length + 1;
      const L = new Uint16Array((x.length + 1) * w);
      for (let i = x.length - 1; i >= 0; i--) {
        for (let j = y.length - 1; j >= 0; j--) {
          L[i * w + j] = x[i] === y[j] ? L[(i + 1) * w + j + 1] + 1 : Math.max(L[(i + 1) * w + j], L[i * w + j + 1]);
        }
      }
      const out: [number, number][] = [];
      for (let i = 0, j = 0; i < x.length && j < y.length; ) {
        if (x[i] === y[j]) out.push([i++, j++]);
        else if (L[(i + 1) * w + j] >= L[i * w + j + 1]) i++;
        else j++;
      }
      return out;
    };
    let seed = 7;
    const random = (k: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % k);
    for (let round = 0; round < 300; round++) {
      const x = Array.from({ length: random(90) }, () => random(1 + (round % 12)));
      const y = Array.from({ length: random(90) }, () => random(1 + (round % 12)));
      expect(lcsPairs(x, y)).toEqual(table(x, y));
    }
  });

  test('increasingPairs and slopesWithin', () => {
    expect(increasingPairs([[0, 0], [5, 3], [4, 9], [5, 10], [8, 10], [9, 11]])).toEqual([[0, 0], [5, 3], [8, 10], [9, 11]]);
    expect(slopesWithin([[0, 0], [10, 25]], 1, 2.5)).toBe(true);
    expect(slopesWithin([[0, 0], [10, 26]], 1, 2.5)).toBe(false);
    expect(slopesWithin([[0, 0], [10, 4]], 1, 2.5)).toBe(true);
  });
});

describe('alignByHeadings', () => {
  const names = <T,>(n: number, f: (k: number) => T): T[] => Array.from({ length: n }, (_, k) => f(k + 1));

  test('chapters are paired by their numbers across languages', () => {
    const a = chapters(names(5, (k) => `第${'一二三四五'[k - 1]}章`), 1000);
    const b = chapters(['Preface', ...names(5, (k) => `Chapter ${k}`)], 1200);
    expect(alignByHeadings(a, b)).toEqual(names(5, (k) => k).map((k) => [(k - 1) * 1003, 1207 + (k - 1) * 1209]));
  });

  test('two pairs spanning under 20 % of the main book give nothing', () => {
    const a = book([{ heading: '第1章' }, { gap: 400 }, { heading: '第2章' }, { gap: 400 }], 8000);
    const b = book([{ heading: '第1章' }, { gap: 400 }, { heading: '第2章' }, { gap: 400 }], 8000);
    expect(alignByHeadings(a, b)).toEqual([]);
  });

  test('unnumbered headings pair by order with six each, not with three', () => {
    const titles = (n: number, w: string) => names(n, (k) => `${w} ${'abcdef'[k - 1]}`);
    const six = alignByHeadings(chapters(titles(6, 'Rain'), 1000), chapters(titles(6, 'Regen'), 1100));
    expect(six).toHaveLength(6);
    expect(alignByHeadings(chapters(titles(3, 'Rain'), 1000), chapters(titles(3, 'Regen'), 1100))).toEqual([]);
  });

  test('an empty book gives nothing', () => {
    expect(alignByHeadings(book([]), chapters(['第1章', '第2章']))).toEqual([]);
  });
});
