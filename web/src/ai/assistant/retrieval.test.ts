import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AlignmentCancelled } from '../../align/queue';
import { book, para } from './testBlocks';

const embed = vi.hoisted(() => vi.fn(async (..._args: unknown[]): Promise<Float32Array[] | undefined> => undefined));
vi.mock('../../align/queue', async (original) => ({
  ...(await original<typeof import('../../align/queue')>()),
  embedForSearch: embed,
}));
const { retrievePassages, searchTerms } = await import('./retrieval');

const HEADER = 'Passages from elsewhere in the book that may be relevant to the question:\n';
/** The chosen passages' texts, in the order given. */
const passages = (result: string) =>
  result
    .slice(result.indexOf(HEADER) + HEADER.length)
    .split('\n')
    .filter(Boolean)
    .map((line) => line.replace(/^\[[^\]]*\] /, ''));

beforeEach(() => {
  embed.mockReset();
  embed.mockResolvedValue(undefined);
});

describe('searchTerms', () => {
  const terms = (text: string) => {
    const { words, pairs } = searchTerms(text);
    const pair = (key: number) => String.fromCharCode(Math.floor(key / 0x10000), key % 0x10000);
    return [...words, ...[...pairs].map(pair)];
  };
  it.each([
    ['Latin words of three letters or more, lower-cased, accents kept', 'The Café au lait, x2y ÉTÉ', ['the', 'café', 'lait', 'été']],
    ['CJK pairs form across punctuation, spaces and Latin letters', '東京、大阪 and ひらがな', ['and', '東京', '京大', '大阪', '阪ひ', 'ひら', 'らが', 'がな']],
    ['Hangul and digits give nothing', '한국어 12345 ab', []],
    ['katakana pairs', 'カタカナ', ['カタ', 'タカ', 'カナ']],
  ])('%s', (_name, text, expected) => {
    expect(terms(text)).toEqual(expected);
  });
});

describe('retrievePassages, counting shared terms', () => {
  it('a Chinese question finds a Japanese passage through Han pairs; zero scores fill up to ten', async () => {
    const { blocks, chars } = book([
      ...Array.from({ length: 12 }, (_, i) => `p:段落${'〇一二三四五六七八九'[i % 10]}ですね。`),
      'p:彼女は学校へ行った。',
    ]);
    const result = await retrievePassages(blocks, chars, 0, '学校里发生了什么？');
    const chosen = passages(result);
    expect(chosen.length).toBe(10);
    expect(chosen[9]).toBe('彼女は学校へ行った。');
    expect(chosen.slice(0, 9)).toEqual(blocks.slice(0, 9).map((b) => b.runs![0]));
  });

  it('equal scores go in book order; the choice is given back in book order', async () => {
    const texts = Array.from({ length: 14 }, (_, i) => `p:p${i} ${i % 3 === 0 ? 'dragon castle' : i % 3 === 1 ? 'dragon' : 'nothing'}`);
    const { blocks, chars } = book(texts);
    const chosen = passages(await retrievePassages(blocks, chars, 0, 'Where is the dragon castle?'));
    // Two shared terms: p0 p3 p6 p9 p12; one: p1 p4 p7 p10 p13; the tenth place goes to p13, not to p2.
    expect(chosen.map((t) => t.split(' ')[0])).toEqual(['p0', 'p1', 'p3', 'p4', 'p6', 'p7', 'p9', 'p10', 'p12', 'p13']);
  });

  it('a book without text paragraphs gives nothing; one with fewer than ten gives all', async () => {
    const none = book(['i:', 'n:只有注释', 'p: \u3000']);
    expect(await retrievePassages(none.blocks, none.chars || 1, 0, '问题')).toBe('');
    const few = book(['p:一', 'i:', 'n:注', 'p:二']);
    expect(passages(await retrievePassages(few.blocks, few.chars, 0, '问题'))).toEqual(['一', '二']);
  });

  it('marks passages after the reader as unread, not the one the reader is in, and lists headings', async () => {
    const { blocks, chars } = book(['h:第一章', para('a', 100), 'h:第二章', para('b', 100), { kind: 'heading', runs: ['注'], aside: 'note' }]);
    const result = await retrievePassages(blocks, chars, blocks[1].start + 50, 'xyz');
    expect(result).toBe(
      'Chapter headings of the book:\n第一章\n第二章\n\n' +
        HEADER +
        `[at 0%] 第一章\n[at 1%] ${para('a', 100).slice(2)}\n[at 50%, unread] 第二章\n[at 51%, unread] ${para('b', 100).slice(2)}\n`,
    );
  });

  it('lists the first 80 of 200 headings within 1800 characters', async () => {
    const { blocks, chars } = book(Array.from({ length: 200 }, (_, i) => `h:Chapter ${String(i + 1).padStart(3, '0')} of the long story told`));
    const result = await retrievePassages(blocks, chars, 0, 'q');
    const list = result.slice('Chapter headings of the book:\n'.length, result.indexOf('\n\n'));
    expect(list.length).toBe(1800);
    expect(list.startsWith('Chapter 001')).toBe(true);
    expect(list).not.toContain('Chapter 060');
    const whole = blocks.slice(0, 80).map((b) => b.runs![0]).join('\n');
    expect(list).toBe(whole.slice(0, 1800));

    const short = book(Array.from({ length: 200 }, (_, i) => `h:H${i + 1}`));
    const listed = (await retrievePassages(short.blocks, short.chars, 0, 'q')).split('\n\n')[0].split('\n').slice(1);
    expect(listed.length).toBe(80);
    expect(listed[79]).toBe('H80');
  });

  it('cuts passages to 700 characters and the result before it passes 7000', async () => {
    const { blocks, chars } = book(['h:' + 'H'.repeat(700), ...Array.from({ length: 12 }, (_, i) => para(`p${i}`, 900))]);
    const result = await retrievePassages(blocks, chars, 0, 'q');
    const lines = passages(result);
    expect(lines.length).toBe(8);
    expect(lines.every((l) => l.length === 700)).toBe(true);
    expect(result.length).toBeLessThanOrEqual(7000);
    expect(result.length + 718).toBeGreaterThan(7000);
  });
});

describe('retrievePassages with sentence vectors', () => {
  const unit = (i: number, n: number) => Float32Array.from({ length: n }, (_, k) => (k === i ? 1 : 0));

  it('embeds the book once per block list and then only the question', async () => {
    const first = book(['p:alpha', 'p:beta', 'p:gamma']);
    // The question points at the third paragraph.
    embed.mockImplementation(async (texts) => (texts as string[]).map((_, i) => unit(i === 0 ? 2 : i - 1, 3)));
    const stop = () => false;
    const book1 = { id: 'b1' };
    const result = await retrievePassages(first.blocks, first.chars, 0, 'which?', stop, book1);
    expect(embed).toHaveBeenLastCalledWith(['which?', 'alpha', 'beta', 'gamma'], stop, book1);
    expect(passages(result)).toEqual(['alpha', 'beta', 'gamma']);

    await retrievePassages(first.blocks, first.chars, 0, 'again?', stop);
    expect(embed).toHaveBeenLastCalledWith(['again?'], stop);

    const parsedAgain = book(['p:alpha', 'p:beta', 'p:gamma']);
    await retrievePassages(parsedAgain.blocks, parsedAgain.chars, 0, 'new book', stop);
    expect(embed).toHaveBeenLastCalledWith(['new book', 'alpha', 'beta', 'gamma'], stop, undefined);
  });

  it('scores by the dot product', async () => {
    const { blocks, chars } = book(Array.from({ length: 12 }, (_, i) => `p:t${i}`));
    // Paragraph i lies at angle i from the question: the best are the first ten.
    embed.mockImplementation(async (texts) =>
      (texts as string[]).map((_, i) => Float32Array.of(Math.cos(i === 0 ? 0 : (12 - i) / 10), Math.sin(i === 0 ? 0 : (12 - i) / 10))),
    );
    const chosen = passages(await retrievePassages(blocks, chars, 0, 'q'));
    expect(chosen).toEqual(['t2', 't3', 't4', 't5', 't6', 't7', 't8', 't9', 't10', 't11']);
  });

  it('a failure or a stop rejects and keeps nothing, so the next question embeds the book again', async () => {
    const { blocks, chars } = book(['p:one', 'p:two']);
    embed.mockRejectedValueOnce(new Error('模型读不了'));
    await expect(retrievePassages(blocks, chars, 0, 'q')).rejects.toThrow('模型读不了');
    embed.mockRejectedValueOnce(new AlignmentCancelled());
    await expect(retrievePassages(blocks, chars, 0, 'q')).rejects.toBeInstanceOf(AlignmentCancelled);
    embed.mockResolvedValueOnce([unit(0, 2), unit(0, 2), unit(1, 2)]);
    await retrievePassages(blocks, chars, 0, 'q');
    expect(embed.mock.calls[2][0]).toEqual(['q', 'one', 'two']);
  });
});
