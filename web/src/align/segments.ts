// The text units of edition alignment: paragraphs of a book, short ones merged in very long books
// of short paragraphs, and the turning of aligned segments into anchors and gaps.
import type { Anchor } from '../library/records';
import type { Block } from '../library/parse/types';
import { textParagraphs } from './paragraphs';
import type { AlignmentLink } from './sequences';

export interface Segment {
  index: number;
  text: string;
  end: number;
}

export interface AlignmentResult {
  anchors: Anchor[];
  /** Main blocks, then companion blocks, without a counterpart. */
  gaps: [number[], number[]];
}

const SHORT_WEIGHT = 60;
const MERGED_WEIGHT = 160;
const MERGE_FROM_PARAGRAPHS = 8000;
const SHORT_SHARE = 0.6;
const MIN_LINK_SCORE = 0.12;
const MIN_GAP_SEGMENTS = 3;

const WIDE = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/gu;

/** Length in code units, plus 2 for every Han, Hiragana or Katakana character. */
export function segmentWeight(text: string): number {
  return text.length + 2 * (text.match(WIDE)?.length ?? 0);
}

/** The segments of a book: its paragraphs, short neighbours merged in long books of short ones. */
export function alignSegments(blocks: readonly Block[]): Segment[] {
  const paragraphs = textParagraphs(blocks);
  const weights = paragraphs.map((p) => segmentWeight(p.text));
  const shortCount = weights.filter((w) => w < SHORT_WEIGHT).length;
  const merging = paragraphs.length > MERGE_FROM_PARAGRAPHS && shortCount > SHORT_SHARE * paragraphs.length;
  const segments: Segment[] = [];
  let prevWeight = 0;
  paragraphs.forEach((p, k) => {
    const prev = segments[segments.length - 1];
    if (
      merging && prev && weights[k] < SHORT_WEIGHT && prevWeight < MERGED_WEIGHT
      && blocks[p.index].kind === 'para' && blocks[prev.end].kind === 'para' && p.index === prev.end + 1
    ) {
      prev.text += ' ' + p.text;
      prev.end = p.index;
      prevWeight = segmentWeight(prev.text);
    } else {
      segments.push({ index: p.index, text: p.text, end: p.index });
      prevWeight = weights[k];
    }
  });
  return segments;
}

/** Anchors at the ends of every link that scores well enough, and the long runs without one. */
export function linksToAnchors(blocksA: readonly Block[], blocksB: readonly Block[], links: readonly AlignmentLink[]): AlignmentResult {
  const segA = alignSegments(blocksA);
  const segB = alignSegments(blocksB);
  const linkedA = new Uint8Array(segA.length);
  const linkedB = new Uint8Array(segB.length);
  const anchors: Anchor[] = [];
  const add = (x: number, y: number) => {
    const last = anchors[anchors.length - 1];
    if (!last || (x >= last[0] && y >= last[1] && (x > last[0] || y > last[1]))) anchors.push([x, y]);
  };
  const startOf = (blocks: readonly Block[], s: Segment) => blocks[s.index].start;
  const endOf = (blocks: readonly Block[], s: Segment) => blocks[s.end].start + blocks[s.end].length;
  for (const link of links) {
    if (link.score < MIN_LINK_SCORE) continue;
    linkedA.fill(1, link.a[0], link.a[1]);
    linkedB.fill(1, link.b[0], link.b[1]);
    add(startOf(blocksA, segA[link.a[0]]), startOf(blocksB, segB[link.b[0]]));
    add(endOf(blocksA, segA[link.a[1] - 1]), endOf(blocksB, segB[link.b[1] - 1]));
  }
  const gaps = (segments: Segment[], linked: Uint8Array) => {
    const out: number[] = [];
    let run: Segment[] = [];
    const close = () => {
      if (run.length >= MIN_GAP_SEGMENTS) for (const s of run) for (let i = s.index; i <= s.end; i++) out.push(i);
      run = [];
    };
    segments.forEach((s, k) => (linked[k] ? close() : run.push(s)));
    close();
    return out;
  };
  return { anchors, gaps: [gaps(segA, linkedA), gaps(segB, linkedB)] };
}
