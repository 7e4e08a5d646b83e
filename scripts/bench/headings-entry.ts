// Runs inside the page being measured: builds two editions with numbered chapters and times the
// heading alignment on them.
import { alignByHeadings, headingLabels, lcsPairs } from '../../web/src/align/headings';
import type { Block } from '../../web/src/library/parse/types';

function edition(count: number, label: (k: number) => string, skip: (k: number) => boolean, size: number) {
  const blocks: Block[] = [];
  let at = 0;
  for (let k = 1; k <= count; k++) {
    if (skip(k)) continue;
    const title = label(k);
    blocks.push({ kind: 'heading', runs: [title], start: at, length: title.length });
    at += title.length;
    blocks.push({ kind: 'para', runs: ['x'.repeat(size)], start: at, length: size });
    at += size;
  }
  return { blocks, chars: at };
}

export function run(count: number, rounds: number) {
  const main = edition(count, (k) => `第${k}章 风雪`, () => false, 400);
  const companion = edition(count, (k) => `Chapter ${k}`, (k) => k % 97 === 5, 520);
  const times: number[] = [];
  const stages: { labels: number; pairing: number }[] = [];
  let anchors = 0;
  for (let r = 0; r < rounds; r++) {
    let t = performance.now();
    anchors = alignByHeadings(main, companion).length;
    times.push(performance.now() - t);
    // The same work in its two stages: reading the labels of both books, and pairing their numbers.
    t = performance.now();
    const la = headingLabels(main.blocks, main.chars);
    const lb = headingLabels(companion.blocks, companion.chars);
    const labels = performance.now() - t;
    t = performance.now();
    lcsPairs(la.map((l) => l.number ?? -1), lb.map((l) => l.number ?? -1));
    stages.push({ labels, pairing: performance.now() - t });
  }
  return { times, anchors, stages };
}
