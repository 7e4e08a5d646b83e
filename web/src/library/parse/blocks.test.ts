// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { parseXhtml } from './archive';
import { BLOCK_CASES, CASE_IMAGES, wrapXhtml } from './blocks.cases';
import { blockTable, extractBlocks, runText } from './blocks';
import type { RawBlock } from './types';

const resolve = (ref: string) => (CASE_IMAGES.includes(ref) ? `OEBPS/${ref}` : null);

describe('extractBlocks', () => {
  it.each(BLOCK_CASES.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const doc = parseXhtml(c.doc ?? wrapXhtml(c.body ?? ''));
    expect(extractBlocks(doc, resolve)).toEqual(c.expect);
  });
});

describe('runText', () => {
  it.each([
    ['plain', 'abc', 'abc'],
    ['inline image', { image: 'a.png' }, '\uFFFC'],
    ['formula', { base: 'x^2', math: '<math/>' }, 'x^2'],
    ['script', { base: '2', script: 'sub' as const }, '2'],
    ['ruby', { base: '漢字', rt: 'かんじ' }, '漢字'],
  ])('%s', (_n, run, text) => expect(runText(run)).toBe(text));
});

describe('blockTable', () => {
  it('numbers paragraphs and leaves images and asides without characters', () => {
    const blocks: RawBlock[] = [
      { kind: 'para', runs: ['0123456789'], first: true },
      { kind: 'image', path: 'a.png' },
      { kind: 'para', runs: ['notes'], aside: 'note' },
      { kind: 'heading', runs: ['ab', { image: 'g.png' }] },
    ];
    const table = blockTable(blocks);
    expect(table.blocks.map((b) => [b.start, b.length])).toEqual([[0, 10], [10, 0], [10, 0], [10, 3]]);
    expect(table.chars).toBe(13);
    expect(table.blocks[0].first).toBe(true);
    expect(table.blocks[2].aside).toBe('note');
  });

  it('counts UTF-16 code units', () => {
    const table = blockTable([{ kind: 'para', runs: ['𠮷野家', { base: '𩸽', rt: 'ほっけ' }] }]);
    expect(table.chars).toBe(6);
  });
});
