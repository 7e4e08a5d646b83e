import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { BookArchive } from '../../library/parse/archive';
import type { Block } from '../../library/parse/types';
import { emptyBlock, fillBlock, renderRuns, standsIn } from './TextBlocks';

const block = (b: Partial<Block>): Block => ({ kind: 'para', start: 0, length: 0, ...b });

describe('a stand-in block given its content', () => {
  it.each([
    ['plain text', block({ runs: ['一段', '文字'] }), '<p>一段文字</p>'],
    ['a heading', block({ kind: 'heading', runs: ['第一章'] }), '<h2>第一章</h2>'],
    ['sup and sub', block({ runs: ['H', { base: '2', script: 'sub' }, 'O', { base: '2', script: 'sup' }] }), '<p>H<sub>2</sub>O<sup>2</sup></p>'],
    ['ruby', block({ runs: [{ base: '漢字', rt: 'かんじ' }, '。'] }), '<p><ruby>漢字<rt>かんじ</rt></ruby>。</p>'],
    [
      'math as given by the parser',
      block({ runs: [{ base: 'x', math: '<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi></math>' }] }),
      '<p><span class="text-math"><math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi></math></span></p>',
    ],
    ['markup in a text run stays text', block({ runs: ['<b>不是标签</b>'] }), '<p>&lt;b&gt;不是标签&lt;/b&gt;</p>'],
  ])('%s', (_, b, html) => {
    const el = document.createElement('div');
    fillBlock(el, b);
    expect(el.innerHTML).toBe(html);
    // The same markup as the reader renders for a block it shows itself (asides, inline images).
    const rendered = createElement(b.kind === 'heading' ? 'h2' : 'p', null, renderRuns(b.runs, {} as BookArchive));
    expect(renderToStaticMarkup(rendered)).toBe(html);
    fillBlock(el, b);
    expect(el.innerHTML).toBe(html);
    emptyBlock(el);
    expect(el.childNodes.length).toBe(0);
  });

  it('only plain text blocks outside asides stand in', () => {
    expect(standsIn(block({ runs: ['文字'] }))).toBe(true);
    expect(standsIn(block({ kind: 'heading', runs: ['标题'] }))).toBe(true);
    expect(standsIn(block({ kind: 'image', path: 'a.png' }))).toBe(false);
    expect(standsIn(block({ aside: 'note', runs: ['注释'] }))).toBe(false);
    expect(standsIn(block({ runs: ['图', { image: 'i.png' }] }))).toBe(false);
  });
});
