import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { askGateway } from '../ai/gateway';
import { book, chapters } from './bookText.testing';
import {
  TOC_CUT_OFF, TOC_TIMED_OUT, alignByToc, canAlignByToc, parseTocPairs, tocListing, tocSections, tocSystemPrompt,
  validateTocPairs,
} from './toc';

vi.mock('../ai/gateway', () => ({ askGateway: vi.fn() }));
const ask = vi.mocked(askGateway);

describe('tocSections', () => {
  test('up to three nearby entries make one section; four make none', () => {
    const three = book([{ heading: '第一部' }, { gap: 50 }, { heading: '第一章' }, { gap: 50 }, { first: '雨夜' }, { gap: 1000 }]);
    expect(tocSections(three.blocks, three.chars)).toEqual([{ title: '第一部 / 第一章 / 雨夜', start: 0 }]);
    const four = book([{ heading: 'a' }, { gap: 50 }, { heading: 'b' }, { gap: 50 }, { heading: 'c' }, { gap: 50 },
      { heading: 'd' }, { gap: 1000 }]);
    expect(tocSections(four.blocks, four.chars)).toEqual([]);
  });

  test('a long chapter start gives an untitled entry; a short last section is dropped', () => {
    const b = book([{ first: 'x'.repeat(31) }, { gap: 500 }, { heading: 'End' }, { gap: 200 }]);
    const sections = tocSections(b.blocks, b.chars);
    expect(sections).toEqual([{ title: '', start: 0 }]);
    expect(tocListing('A', sections, b.chars)).toBe('A:\n0 | 0% | (no heading)');
  });

  test('more than 250 sections give none, and the book cannot be aligned by them', () => {
    const many = chapters(Array.from({ length: 251 }, (_, k) => `S${k}`), 300);
    const fine = chapters(Array.from({ length: 250 }, (_, k) => `S${k}`), 300);
    expect(tocSections(many.blocks, many.chars)).toEqual([]);
    expect(canAlignByToc(many, fine)).toBe(false);
    expect(canAlignByToc(fine, fine)).toBe(true);
  });

  test('listing lines round halves up', () => {
    expect(tocListing('B', [{ title: '第三章 雨夜', start: 1250 }], 10000)).toBe('B:\n0 | 13% | 第三章 雨夜');
  });

  test.each([
    // Exact halves whose floating-point product falls just below the half.
    [23, 40, 58], [29, 200, 15], [57, 200, 29], [113, 200, 57], [230, 400, 58],
    [0, 7, 0], [1, 200, 1], [199, 200, 100], [200, 200, 100], [1, 3, 33], [2, 3, 67],
  ])('a section at %i of %i characters is listed at %i per cent', (start, chars, percent) => {
    expect(tocListing('A', [{ title: 't', start }], chars)).toBe(`A:\n0 | ${percent}% | t`);
  });
});

describe('parseTocPairs and validateTocPairs', () => {
  test.each([
    ['Here you go: {"pairs":[[0,0],[2,1]]}', [[0, 0], [2, 1]]],
    ['{"note":"x"} {"pairs":[[1,1]]}', [[1, 1]]],
    ['no json', null],
    ['{"pairs":"none"}', null],
    [`{"pairs":[[0,0]],"x":${'['.repeat(40)}${']'.repeat(40)}}`, null],
  ])('%s', (text, pairs) => {
    expect(parseTocPairs(text)).toEqual(pairs);
  });

  const sections = (n: number, size: number) => Array.from({ length: n }, (_, k) => ({ title: `${k}`, start: k * size }));
  const a = { chars: 4000, sections: sections(4, 1000) };
  const b = { chars: 8000, sections: sections(4, 2000) };

  test('pairs are sorted, and only whole in-range indices count', () => {
    expect(validateTocPairs(a, b, [[2, 2], [0, 0]])).toEqual([[0, 0], [2000, 4000]]);
    expect(validateTocPairs(a, b, [[0, 0], [1.5, 1], [-1, 0], [9, 1], ['1', 1], 7, [3, 3]])).toEqual([[0, 0], [3000, 6000]]);
  });

  test('far or steep pairs give nothing', () => {
    expect(validateTocPairs(a, b, [[0, 0], [1, 3]])).toEqual([]);
    expect(validateTocPairs(a, { chars: 8000, sections: [{ title: '', start: 0 }, { title: '', start: 100 }] }, [[0, 0], [1, 1]])).toEqual([]);
    expect(validateTocPairs(a, b, null)).toEqual([]);
  });
});

describe('alignByToc', () => {
  const main = chapters(['序', '第一章', '第二章', '第三章'], 1000);
  const companion = chapters(['Chapter One', 'Chapter Two', 'Chapter Three'], 1200);
  beforeEach(() => {
    ask.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  test('asks the gateway once with the prompt and both listings', async () => {
    ask.mockResolvedValue({ text: '{"pairs":[[1,0],[2,1],[3,2]]}', stop: 'end_turn' });
    const anchors = await alignByToc(main, companion);
    expect(anchors).toEqual([[1001, 0], [2004, 1211], [3007, 2422]]);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(ask.mock.calls[0][0]).toEqual({
      system: tocSystemPrompt,
      messages: [{
        role: 'user',
        content: 'A:\n0 | 0% | 序\n1 | 25% | 第一章\n2 | 50% | 第二章\n3 | 75% | 第三章\n\n'
          + 'B:\n0 | 0% | Chapter One\n1 | 33% | Chapter Two\n2 | 67% | Chapter Three',
      }],
      effort: 'low',
      max_tokens: 4000,
    });
    expect(tocSystemPrompt.split('\n')).toHaveLength(7);
  });

  test('an answer cut off at its limit fails before it is read', async () => {
    ask.mockResolvedValue({ text: '{"pairs":[[1,0],[2,1]]}', stop: 'max_tokens' });
    await expect(alignByToc(main, companion)).rejects.toThrow(TOC_CUT_OFF);
  });

  test('no answer within 40 seconds fails', async () => {
    vi.useFakeTimers();
    ask.mockReturnValue(new Promise(() => {}));
    const pending = expect(alignByToc(main, companion)).rejects.toThrow(TOC_TIMED_OUT);
    await vi.advanceTimersByTimeAsync(39_999);
    await vi.advanceTimersByTimeAsync(1);
    await pending;
  });

  test('a gateway error passes unchanged', async () => {
    ask.mockImplementation(() => Promise.reject(new Error('AI 网关拒绝了访问')));
    await expect(alignByToc(main, companion)).rejects.toThrow('AI 网关拒绝了访问');
  });

  test('books with fewer than two sections make no request', async () => {
    expect(await alignByToc(chapters(['一'], 1000), companion)).toEqual([]);
    expect(ask).not.toHaveBeenCalled();
  });
});
