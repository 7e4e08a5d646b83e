import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { MarkdownText } from './MarkdownText';

const html = (text: string) => renderToStaticMarkup(<MarkdownText text={text} />).replace(/^<div class="md">|<\/div>$/g, '');

describe('MarkdownText', () => {
  it.each([
    ['', ''],
    ['   \n\n', ''],
    ['plain\r\ntwo lines', '<p>plain\ntwo lines</p>'],
    // fences
    ['```js\nconst a = 1;\n**b**\n```\nafter', '<pre>const a = 1;\n**b**</pre><p>after</p>'],
    ['text\n```\nopen *fence', '<p>text</p><pre>open *fence</pre>'],
    ['```', '<pre></pre>'],
    // headings
    ['## Two', '<h4>Two</h4>'],
    ['###### Six ##', '<h4>Six ##</h4>'],
    ['#NoSpace', '<p>#NoSpace</p>'],
    ['####### seven', '<p>####### seven</p>'],
    ['# **bold** head', '<h4><strong>bold</strong> head</h4>'],
    // rules
    ['---', '<hr/>'],
    ['***', '<hr/>'],
    ['___', '<hr/>'],
    ['- - -', '<hr/>'],
    ['* * *', '<hr/>'],
    ['--', '<p>--</p>'],
    ['para\n---', '<p>para\n---</p>'],
    ['para\n- - -', '<p>para</p><hr/>'],
    // tables
    [
      '| a | b |\n|:--|--:|\n| 1 | 2 | 3 |\n| x |\nafter',
      '<div class="md-table"><table><thead><tr><th>a</th><th>b</th><th></th></tr></thead><tbody>' +
        '<tr><td>1</td><td>2</td><td>3</td></tr><tr><td>x</td><td></td><td></td></tr></tbody></table></div><p>after</p>',
    ],
    ['a | b\n--|--\n\n| c |', '<div class="md-table"><table><thead><tr><th>a</th><th>b</th></tr></thead><tbody></tbody></table></div><p>| c |</p>'],
    ['a | b\nc | d', '<p>a | b\nc | d</p>'],
    ['a | b\n-|-', '<p>a | b\n-|-</p>'],
    ['intro\n| h |\n|---|\n| **v** |', '<p>intro</p><div class="md-table"><table><thead><tr><th>h</th></tr></thead><tbody><tr><td><strong>v</strong></td></tr></tbody></table></div>'],
    // lists
    ['- a\n* b\n+ c\n• d', '<ul><li>a</li><li>b</li><li>c</li><li>d</li></ul>'],
    ['1. one\n\n2. two', '<ol><li value="1">one</li><li value="2">two</li></ol>'],
    ['- item\n\nplain', '<ul><li>item</li></ul><p>plain</p>'],
    ['3. a\n3. b\n3. c', '<ol><li value="3">a</li><li>b</li><li>c</li></ol>'],
    ['1. a\n5. b\n2. c', '<ol><li value="1">a</li><li value="5">b</li><li>c</li></ol>'],
    ['1) paren', '<ol><li value="1">paren</li></ol>'],
    ['- a\n  more\n  - nested', '<ul><li>a\nmore</li><li>nested</li></ul>'],
    ['1. a\n   - sub', '<ol><li value="1">a\n- sub</li></ol>'],
    ['1. a\n- b', '<ol><li value="1">a</li></ol><ul><li>b</li></ul>'],
    ['- a\n\n  continued', '<ul><li>a\ncontinued</li></ul>'],
    ['- a\n* * *', '<ul><li>a</li></ul><hr/>'],
    // quotes
    ['> one\n>two\n\n> three', '<blockquote>one\ntwo</blockquote><blockquote>three</blockquote>'],
    ['>> inner', '<blockquote>&gt; inner</blockquote>'],
    // paragraphs end at the start of another block
    ['a\nb\n# h\nc\n> q', '<p>a\nb</p><h4>h</h4><p>c</p><blockquote>q</blockquote>'],
    ['a\n1. x', '<p>a</p><ol><li value="1">x</li></ol>'],
    // inline
    [
      '**b** __u__ `c` *e* [label](https://x.test/a) ![pic](p.png)',
      '<p><strong>b</strong> <strong>u</strong> <code>c</code> <em>e</em> label !pic</p>',
    ],
    ['a * b * c and _single_ and **un closed', '<p>a * b * c and _single_ and **un closed</p>'],
    ['`**not bold**`', '<p><code>**not bold**</code></p>'],
    ['<b>html</b> & <script>x</script>', '<p>&lt;b&gt;html&lt;/b&gt; &amp; &lt;script&gt;x&lt;/script&gt;</p>'],
    ['[a](bad url)', '<p>[a](bad url)</p>'],
  ])('%j', (text, expected) => {
    expect(html(text)).toBe(expected);
  });

  it('renders every prefix of a long streamed answer and ends with the whole answer', () => {
    const answer = [
      '## 这段讲了什么',
      '',
      '主人公在**雨夜**回到了故乡，`懐かしい` 的意思是*令人怀念*。',
      '',
      '| 词语 | 读音 | 意思 |',
      '|:---|:---:|---|',
      '| 懐かしい | なつかしい | 怀念 |',
      '| 故郷 | ふるさと | 故乡 |',
      '',
      '1. 第一点',
      '   接着说',
      '1. 第二点',
      '',
      '- 要点 [链接](https://example.test)',
      '> 引用的一句',
      '',
      '```',
      'code <b>',
      '```',
      '---',
      '最后一段。',
    ].join('\n');
    const container = document.createElement('div');
    for (let n = 0; n <= answer.length; n++) {
      const out = html(answer.slice(0, n));
      container.innerHTML = out; // the markup React produced parses back without loss
      expect(container.querySelectorAll('script, a, b').length).toBe(0);
    }
    const whole = html(answer);
    expect(whole).toContain('<h4>这段讲了什么</h4>');
    expect(whole).toContain('<th>词语</th>');
    expect(whole).toContain('<li value="1">第一点\n接着说</li><li>第二点</li>');
    expect(whole).toContain('<pre>code &lt;b&gt;</pre><hr/><p>最后一段。</p>');
    // A prefix that ends inside the fence shows the rest as code.
    expect(html(answer.slice(0, answer.indexOf('code <b>') + 4))).toMatch(/<pre>code<\/pre>$/);
  });
});
