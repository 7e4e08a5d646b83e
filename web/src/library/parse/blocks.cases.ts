// XHTML documents and the blocks they must give. Shared by the unit tests and the browser tests,
// because document parsers differ.

import type { RawBlock } from './types';

export interface BlockCase {
  name: string;
  /** Content of the body element (the document is wrapped as XHTML, or given whole in `doc`). */
  body?: string;
  doc?: string;
  expect: RawBlock[];
}

/** Images the resolver finds: a reference resolves to "OEBPS/" + reference when it is listed here. */
export const CASE_IMAGES = ['g.png', 'big.png', 's.png', 'p.png'];

const XLINK = 'xmlns:xlink="http://www.w3.org/1999/xlink"';
const MATH = 'xmlns="http://www.w3.org/1998/Math/MathML"';

export function wrapXhtml(body: string): string {
  return (
    '<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" ' +
    `xmlns:epub="http://www.idpf.org/2007/ops" ${XLINK}><head><title>T</title></head><body>${body}</body></html>`
  );
}

const para = (...runs: RawBlock['runs'] & object) => ({ kind: 'para' as const, runs });
const note = (...runs: RawBlock['runs'] & object) => ({ kind: 'para' as const, runs, aside: 'note' as const });
const image = (path: string) => ({ kind: 'image' as const, path: `OEBPS/${path}` });

export const BLOCK_CASES: BlockCase[] = [
  { name: 'a line break inside Japanese text disappears', body: '<p>吾輩は猫で\n   ある。</p>', expect: [para('吾輩は猫である。')] },
  { name: 'a line break between English words is one space', body: '<p>two\n   words</p>', expect: [para('two words')] },
  { name: 'spaces before a CJK line break go with it', body: '<p>漢字  \t\n\r\n 仮名</p>', expect: [para('漢字仮名')] },
  { name: 'a CJK break next to punctuation goes', body: '<p>「はい\n…」と\n“言った”</p>', expect: [para('「はい…」と“言った”')] },
  { name: 'characters outside the BMP join across a break', body: '<p>𠮷\n野家\n\n𩸽</p>', expect: [para('𠮷野家𩸽')] },
  { name: 'a break between Latin and CJK stays a space', body: '<p>abc\n漢字</p>', expect: [para('abc 漢字')] },
  { name: 'br splits a paragraph', body: '<p>one<br/>two</p>', expect: [para('one'), para('two')] },
  { name: 'white space collapses and ends are trimmed', body: '<p>\u3000 a \u00a0\t b\u2003</p>', expect: [para('a b')] },
  { name: 'a document of white space gives nothing', body: ' \n <div> \u3000 </div> <p>\u00a0</p> ', expect: [] },
  { name: 'headings', body: '<h1>Title <em>here</em></h1><p>Text</p>', expect: [{ kind: 'heading', runs: ['Title here'] }, para('Text')] },
  {
    name: 'gaiji class and small heights stay inline, counting as a character',
    body: '<p>字<img class="x GAIJI" src="g.png"/>字<img height="40" width="900" src="g.png"/>字<img width="20" src="g.png"/></p>',
    expect: [para('字', { image: 'OEBPS/g.png' }, '字', { image: 'OEBPS/g.png' }, '字', { image: 'OEBPS/g.png' })],
  },
  {
    name: 'a CJK break before an inline image goes',
    body: '<p>字\n<img class="gaiji" src="g.png"/>\n字</p>',
    expect: [para('字', { image: 'OEBPS/g.png' }, '字')],
  },
  {
    name: 'em and ex sizes in style make an inline image; upper case does not',
    body: '<p>a<img style="height: 1.2em" src="g.png"/>b<img style="color:red;width:2ex" src="g.png"/>c<img style="HEIGHT:1em" src="big.png"/>d</p>',
    expect: [para('a', { image: 'OEBPS/g.png' }, 'b', { image: 'OEBPS/g.png' }, 'c'), image('big.png'), para('d')],
  },
  {
    name: 'a wide image is a block of its own; height 49 is not inline',
    body: '<p>a<img src="big.png" width="480"/>b<img src="big.png" height="49"/></p>',
    expect: [para('a'), image('big.png'), para('b'), image('big.png')],
  },
  {
    name: 'an svg image is always a block',
    body: '<div><svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><image width="10" height="10" xlink:href="s.png"/></svg></div>',
    expect: [image('s.png')],
  },
  {
    name: 'data: images and images not in the archive are passed over',
    body: '<p>a<img src="data:image/png;base64,AAAA" width="480"/>b<img src="nothere.png" width="480"/>c<img/></p>',
    expect: [para('abc')],
  },
  {
    name: 'a list marker joins the paragraph after it',
    body: '<p>(3)</p><p>Text</p><p>\uff08ab)</p><p>x</p><p>12、</p><p>y</p><p>•</p><p>z</p><p>1234.</p><p>w</p>',
    expect: [para('(3)', ' ', 'Text'), para('\uff08ab)', ' ', 'x'), para('12、', ' ', 'y'), para('•', ' ', 'z'), para('1234.'), para('w')],
  },
  {
    name: 'a marker inside a note joins only a note',
    body: '<p>(3)</p><div class="footnote"><p>n</p></div><div class="footnote"><p>1.</p><p>note</p></div>',
    expect: [para('(3)'), note('n'), note('1.', ' ', 'note')],
  },
  {
    name: 'a marker does not join a heading',
    body: '<p>1.</p><h2>H</h2>',
    expect: [para('1.'), { kind: 'heading', runs: ['H'] }],
  },
  {
    name: 'footnote sections, classes and roles are notes; a span with the class is not',
    body:
      '<section epub:type="footnotes"><p>a</p></section><div class="footnote"><p>b</p></div>' +
      '<p>c <span class="footnote">d</span></p><aside role="doc-endnotes x"><p>e</p></aside>' +
      '<table><tr><td class="tei-notetext">f</td></tr></table><div epub:type="footnotes2"><p>g</p></div>',
    expect: [note('a'), note('b'), para('c d'), note('e'), note('f'), para('g')],
  },
  {
    name: 'boilerplate needs the class word with plain spaces around it',
    body: '<div class="a pg-boilerplate b"><p>x</p></div><div class="a&#9;pg-boilerplate"><p>y</p></div>',
    expect: [{ kind: 'para', runs: ['x'], aside: 'boiler' }, para('y')],
  },
  {
    name: 'asides do not nest',
    body: '<aside epub:type="footnote"><div class="pg-boilerplate"><p>x</p></div><p>y</p></aside><p>z</p>',
    expect: [note('x'), note('y'), para('z')],
  },
  {
    name: 'an image inside a note carries the aside',
    body: '<aside epub:type="footnote"><img src="big.png"/></aside>',
    expect: [{ kind: 'image', path: 'OEBPS/big.png', aside: 'note' }],
  },
  {
    name: 'a formula with alttext leaves annotations and unknown elements out of its markup',
    body:
      `<p>f <math ${MATH} alttext=" x^2 " display="block"><semantics><mrow><msup><mi mathvariant="italic">x</mi><mn>2</mn></msup>` +
      `<mfoo><mi>q</mi></mfoo></mrow><annotation-xml encoding="MathML-Content"><apply/></annotation-xml></semantics></math></p>`,
    expect: [para('f ', { base: 'x^2', math: '<math display="block"><mrow><msup><mi mathvariant="italic">x</mi><mn>2</mn></msup></mrow></math>' })],
  },
  {
    name: 'a formula without alttext takes its text without annotations',
    body: `<p><math ${MATH}><semantics><mi>a</mi><annotation encoding="TeX">\\alpha</annotation></semantics><mo>+</mo><mi>b</mi></math></p>`,
    expect: [para({ base: 'a+b', math: '<math><mi>a</mi><mo>+</mo><mi>b</mi></math>' })],
  },
  { name: 'an empty formula is dropped', body: `<p>x<math ${MATH}><mspace/></math></p>`, expect: [para('x')] },
  {
    name: 'formula text is escaped',
    body: `<p><math ${MATH}><mtext>a &lt; "b" &amp;\n c</mtext></math></p>`,
    expect: [para({ base: 'a < "b" & c', math: '<math><mtext>a &#60; &#34;b&#34; &#38; c</mtext></math>' })],
  },
  {
    name: 'sup and sub become script runs; with an image inside they are ordinary',
    body: '<p>H<sub> 2 </sub>O 10<sup>3</sup><sup><img class="gaiji" src="g.png"/></sup><sub> </sub></p>',
    expect: [para('H', { base: '2', script: 'sub' }, 'O 10', { base: '3', script: 'sup' }, { image: 'OEBPS/g.png' })],
  },
  {
    name: 'a ruby gives base and reading; without rt its text',
    body: '<p>吾輩は<ruby>漢<rp>(</rp>\n字<rt>かん</rt><rt>じ</rt><rp>)</rp></ruby>だ<ruby>猫</ruby>。<ruby> <rt>x</rt></ruby></p>',
    expect: [para('吾輩は', { base: '漢字', rt: 'かんじ' }, 'だ猫。')],
  },
  { name: 'a ruby base keeps its spaces', body: '<p>a<ruby> b c <rt>r</rt></ruby>d</p>', expect: [para('a', { base: ' b c ', rt: 'r' }, 'd')] },
  { name: 'a table row is one paragraph with cells spaced', body: '<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>', expect: [para('a b'), para('c')] },
  {
    name: 'scripts, styles, rt outside a ruby and comments are left out',
    body: '<p>a<script>x()</script><style>p{}</style><rt>r</rt><!-- c --><noscript>n</noscript>b</p>',
    expect: [para('ab')],
  },
  {
    name: 'an undeclared entity makes the document parse as HTML',
    doc: '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><body><p>a&nbsp;b</p><p>c</p></body></html>',
    expect: [para('a b'), para('c')],
  },
  {
    name: 'an XML document without body walks from its root',
    doc: '<?xml version="1.0"?><doc><para>one</para></doc>',
    expect: [para('one')],
  },
];
