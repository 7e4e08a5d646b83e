// Runs inside the page being measured: an answer of about 6,000 tokens drawn again after each of
// its 1,000 streamed pieces, and the whole-book search by shared terms over a 1-million-character book.
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { MarkdownText } from '../../web/src/ai/assistant/MarkdownText';
import { retrievePassages } from '../../web/src/ai/assistant/retrieval';
import type { Block } from '../../web/src/library/parse/types';

/** A Markdown answer of `chars` characters: headings, paragraphs, lists, a table, code and quotes. */
function answer(chars: number): string {
  const parts: string[] = [];
  let n = 0;
  for (let i = 0; parts.join('\n').length < chars; i++) {
    n++;
    parts.push(
      `## ${n}. 第${n}段的要点`,
      '',
      `这一段写主人公在**雨夜**回到故乡，\`懐かしい\` 的意思是*令人怀念*，语气里带着一点惆怅。The word *nostalgia* fits, but [see](https://x) only loosely.`,
      '',
      '| 词语 | 读音 | 意思 |',
      '|:---|:---:|---|',
      '| 懐かしい | なつかしい | 怀念 |',
      '| 故郷 | ふるさと | 故乡 |',
      '',
      '1. 第一点：句子的主语省略了。',
      '   接着说明为什么可以省略。',
      '2. 第二点：**て形**表示动作的先后。',
      '- 另外一个要注意的地方',
      '',
      '> 引用原文的一句话。',
      '',
      '```',
      'code sample line',
      '```',
      '',
    );
  }
  return parts.join('\n').slice(0, chars);
}

export function renderAnswer(chars: number, pieces: number) {
  const text = answer(chars);
  const host = document.createElement('div');
  host.style.cssText = 'width: 320px; font-size: 15px; line-height: 1.65; position: absolute; left: 0; top: 0;';
  document.body.append(host);
  const root = createRoot(host);
  const times: number[] = [];
  for (let k = 1; k <= pieces; k++) {
    const prefix = text.slice(0, Math.round((text.length * k) / pieces));
    const t = performance.now();
    flushSync(() => root.render(createElement(MarkdownText, { text: prefix })));
    void host.offsetHeight; // the layout of the new answer, as a paint would need it
    times.push(performance.now() - t);
  }
  const elements = host.querySelectorAll('*').length;
  root.unmount();
  host.remove();
  return { times, chars: text.length, elements };
}

/** Paragraphs of `per` characters up to `total` characters, a heading every 500 blocks. */
function bookBlocks(total: number, per: number): { blocks: Block[]; chars: number } {
  const sentence = '天色已晚，他推开窗，看见远处的灯一盏一盏亮起来。风从河面上吹过来，带着一点潮湿的气味。The lamps were lit one by one. ';
  const blocks: Block[] = [];
  let at = 0;
  for (let i = 0; at < total; i++) {
    const heading = i % 500 === 0;
    let text = heading ? `第${i / 500 + 1}章 灯` : `${i}`;
    while (!heading && text.length < per) text += sentence.slice((i * 7) % 40);
    text = text.slice(0, per);
    blocks.push({ kind: heading ? 'heading' : 'para', runs: [text], start: at, length: text.length, ...(heading ? { first: true as const } : {}) });
    at += text.length;
  }
  return { blocks, chars: at };
}

export async function search(total: number, rounds: number) {
  const { blocks, chars } = bookBlocks(total, 50);
  const times: number[] = [];
  let length = 0;
  for (let r = 0; r < rounds; r++) {
    const t = performance.now();
    length = (await retrievePassages(blocks, chars, chars / 2, '他推开窗的时候看见了什么灯？lamps')).length;
    times.push(performance.now() - t);
  }
  return { times, chars, blocks: blocks.length, length };
}
