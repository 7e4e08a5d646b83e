import { describe, expect, it, vi } from 'vitest';
import type { Block } from '../../library/parse/types';
import { book, para } from './testBlocks';

const retrieve = vi.hoisted(() => vi.fn(async (..._args: unknown[]) => 'RETRIEVED'));
vi.mock('./retrieval', () => ({ retrievePassages: retrieve }));
const { excerptAround, excerptBlockText, formatExcerpts, textMaterial } = await import('./textMaterial');

/** The excerpt's lines shortened to their labels (the text before the first full stop). */
const labels = (text: string) => text.split('\n').map((line) => line.split('.')[0]);
const paras = (n: number, length: number, label = 'b') =>
  Array.from({ length: n }, (_, i) => para(`${label}${String(i).padStart(2, '0')}`, length));

describe('excerptAround', () => {
  it.each([
    [
      'near: 500 characters before, until 2500 after the start, cut on both sides',
      book(paras(40, 100)),
      10,
      ['[…]', 'b05', 'b06', 'b07', 'b08', 'b09', '▶ b10', ...Array.from({ length: 24 }, (_, i) => `b${11 + i}`), '[…]'],
    ],
    ['near: a short book whole, without cuts', book(paras(4, 100)), 1, ['b00', '▶ b01', 'b02', 'b03']],
    [
      'near: notes take no span but count against the text budget',
      book(['p:start', ...Array.from({ length: 30 }, () => `n:${'注'.repeat(200)}`), 'p:here']),
      31,
      ['[…]', ...Array.from({ length: 23 }, () => '注'.repeat(200)), '▶ here'],
    ],
    [
      'three pictures in a row give one line',
      book(['p:before', 'i:', 'i:', 'i:', 'p:here', 'i:', 'p:after']),
      4,
      ['before', '[插图 / illustration]', '▶ here', '[插图 / illustration]', 'after'],
    ],
  ])('%s', (_name, { blocks, chars }, block, expected) => {
    expect(labels(excerptAround(blocks, chars, { block, frac: 0.7 }, 'near').text)).toEqual(expected);
  });

  const chapters = book(['f:c1', 'p:one', 'f:c2', 'p:two', 'p:three', 'f:c3', 'p:four']);
  it.each([
    ['a chapter of first blocks, starting at the current block', chapters, 2, 1, ['▶ c2', 'two', 'three']],
    ['from inside it', chapters, 4, 1, ['c2', 'two', '▶ three']],
    [
      'fewer than three first blocks: headings start chapters',
      book(['f:x', 'h:H1', 'p:a', 'h:H2', 'p:b', 'f:y', 'p:c', 'h:H3']),
      4,
      1,
      ['H2', '▶ b', 'y', 'c'],
    ],
    [
      'no chapters at all: the whole book cut by the budget, 60% before',
      book(paras(100, 1000)),
      50,
      3,
      ['[…]', 'b46', 'b47', 'b48', 'b49', '▶ b50', 'b51', 'b52', 'b53', '[…]'],
    ],
    [
      'one or two panes: a budget of 12000',
      book(paras(100, 1000)),
      50,
      2,
      ['[…]', ...['43', '44', '45', '46', '47', '48', '49'].map((n) => `b${n}`), '▶ b50', 'b51', 'b52', 'b53', 'b54', '[…]'],
    ],
  ])('chapter: %s', (_name, { blocks, chars }, block, panes, expected) => {
    expect(labels(excerptAround(blocks, chars, { block, frac: 0 }, 'chapter', panes).text)).toEqual(expected);
  });

  it('gives the nearest heading, the percentage and a clamped block', () => {
    const { blocks, chars } = book(['h:第一章', para('a', 100), 'h:第二章', para('b', 100), para('c', 100)]);
    expect(excerptAround(blocks, chars, { block: 99, frac: 0 }, 'near')).toMatchObject({ heading: '第二章', percent: 67 });
    expect(excerptAround(blocks, chars, { block: 0, frac: 0 }, 'near')).toMatchObject({ heading: '第一章', percent: 0 });
    expect(excerptAround([], 0, { block: 3, frac: 0 }, 'near')).toEqual({ heading: '', percent: 0, text: '' });
  });

  it('cuts a long current paragraph to 3000 characters', () => {
    const { blocks, chars } = book([`p:${'长'.repeat(5000)}`]);
    expect(excerptAround(blocks, chars, { block: 0, frac: 0 }, 'near').text).toBe(`▶ ${'长'.repeat(3000)}[…]`);
  });

  it('writes runs as plain text', () => {
    const block: Block = {
      kind: 'para',
      start: 0,
      length: 9,
      runs: ['E', { base: 'mc', script: 'sup' }, ' H', { base: '2', script: 'sub' }, 'O ', { base: '漢字', rt: 'かんじ' }, { image: 'x.png' }, { base: 'x+1', math: '<math/>' }],
    };
    expect(excerptBlockText(block)).toBe('E^mc H_2O 漢字(かんじ)□x+1');
  });
});

describe('formatExcerpts', () => {
  const excerpt = (heading: string, percent: number, text: string) => ({ heading, percent, text });
  it('one pane, near', () => {
    expect(formatExcerpts([{ title: '雪国', main: true, excerpt: excerpt('', 12, '▶ text') }], 'near')).toBe(
      'The passage around the top of the reader\'s screen. "▶" marks the paragraph at the top of the screen; "[…]" marks text left out.\n\n' +
        '[Pane 1: "雪国" — 12% into the book]\n▶ text',
    );
  });
  it('two panes, chapter', () => {
    expect(
      formatExcerpts(
        [
          { title: '雪国', main: true, excerpt: excerpt('一', 5, '▶ a') },
          { title: 'Snow Country', main: false, excerpt: excerpt('One', 6, '▶ b') },
        ],
        'chapter',
      ),
    ).toBe(
      'The chapter the reader is in, from each open edition. "▶" marks the paragraph at the top of the screen; "[…]" marks text left out.\n\n' +
        '[Pane 1 (main book): "雪国" — section "一", 5% into the book]\n▶ a\n\n' +
        '[Pane 2: "Snow Country" — section "One", 6% into the book]\n▶ b',
    );
  });
});

describe('textMaterial', () => {
  const pane = (blocks: Block[], chars: number, block: number) => ({
    chars: () => chars,
    blocks: () => blocks,
    pos: () => ({ block, frac: 0 }),
    offset: () => blocks[block]?.start ?? 0,
  });
  const main = book(['h:一', para('m', 100)]);
  const other = book([para('o', 100)]);

  it('the book scope gives the passages found, then the near excerpts of the parsed panes', async () => {
    const stop = () => false;
    const reading = () => {};
    const material = await textMaterial(
      { title: 'M', pane: pane(main.blocks, main.chars, 1), bookId: 'm1' },
      [{ title: 'O', pane: pane(other.blocks, other.chars, 0) }, { title: 'unparsed', pane: pane([], 0, 0) }, { title: 'gone', pane: null }],
      'book',
      '问题',
      stop,
      reading,
    );
    expect(retrieve).toHaveBeenCalledWith(main.blocks, main.chars, 1, '问题', stop, { id: 'm1', onProgress: reading });
    expect(material.images).toBeUndefined();
    expect(material.text.startsWith('RETRIEVED\nThe passage around the top of the reader\'s screen, from each open edition.')).toBe(true);
    expect(material.text).toContain('[Pane 1 (main book): "M" — section "一", 1% into the book]\n一\n▶ m');
    expect(material.text).toContain('[Pane 2: "O" — 0% into the book]\n▶ o');
    expect(material.text).not.toContain('unparsed');
  });

  it('with no parsed pane the text is the opening sentence alone', async () => {
    retrieve.mockClear();
    const material = await textMaterial({ title: 'M', pane: pane([], 0, 0) }, [], 'book', 'q', () => false);
    expect(retrieve).not.toHaveBeenCalled();
    expect(material.text).toBe(
      'The passage around the top of the reader\'s screen. "▶" marks the paragraph at the top of the screen; "[…]" marks text left out.\n\n',
    );
  });
});
