// Places in a text book and the anchor lists that tie two editions together. Pure functions on plain
// values: offsets are UTF-16 counts held as unrounded doubles, and nothing here rounds or clamps
// beyond what each operation states.
import type { Anchor, TextPosition } from '../../library/records';

export type { Anchor, TextPosition };

/** The part of a block these operations read: where it starts and how many characters it holds. */
export interface Span {
  start: number;
  length: number;
}

const clamp01 = (x: number) => (x < 0 ? 0 : x > 1 ? 1 : x);

/** Character offset of a place; the block index and fraction are clamped into the book. */
export function offsetOf(blocks: readonly Span[], pos: TextPosition): number {
  if (blocks.length === 0) return 0;
  const index = Math.min(Math.max(Math.trunc(pos.block) || 0, 0), blocks.length - 1);
  const block = blocks[index];
  if (block.length === 0) return block.start;
  return block.start + block.length * clamp01(pos.frac);
}

/**
 * The place of a character offset: the first block that ends after it (so a boundary belongs to the
 * later block, and empty blocks are passed over), else the last block.
 */
export function positionAt(blocks: readonly Span[], offset: number): TextPosition {
  if (blocks.length === 0 || !(offset > 0)) return { block: 0, frac: 0 };
  let low = 0;
  let high = blocks.length - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    const b = blocks[mid];
    if (b.start + b.length > offset) high = mid;
    else low = mid + 1;
  }
  const block = blocks[low];
  const frac = block.length === 0 ? 0 : clamp01((offset - block.start) / block.length);
  return { block: low, frac };
}

/**
 * Adds an anchor, dropping every existing one that is not clearly before it or clearly after it on
 * both sides (by more than `window` characters). Window 0 drops anchors sharing a coordinate or
 * crossing the new one.
 */
export function insertAnchor(anchors: readonly Anchor[], anchor: Anchor, window = 2000): Anchor[] {
  const [m, o] = anchor;
  const kept = anchors.filter(
    ([a, b]) => (a < m - window && b < o - window) || (a > m + window && b > o + window),
  );
  kept.push([m, o]);
  // Array.prototype.sort is stable; the new anchor never ties with a kept one.
  return kept.sort((x, y) => x[0] - y[0]);
}

/**
 * Maps an offset of the main book into the other book: proportional before the first anchor,
 * linear between anchors, and by `ratio` (other chars / main chars) beyond the last.
 */
export function mapOffset(anchors: readonly Anchor[], ratio: number, offset: number): number {
  if (anchors.length === 0) return offset * ratio;
  const [f1, f2] = anchors[0];
  const [l1, l2] = anchors[anchors.length - 1];
  if (offset <= f1) return f1 > 0 ? (offset / f1) * f2 : f2 + (offset - f1) * ratio;
  if (offset >= l1) return l2 + (offset - l1) * ratio;
  // First anchor whose main offset exceeds the offset; the one before it is at most the offset, so
  // two anchors sharing a main offset never make a zero-width stretch.
  let low = 0;
  let high = anchors.length - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (anchors[mid][0] > offset) high = mid;
    else low = mid + 1;
  }
  const [c1, c2] = anchors[low];
  const [p1, p2] = anchors[low - 1];
  return p2 + ((offset - p1) / (c1 - p1)) * (c2 - p2);
}

/** The same correspondences seen from the other book, in the same order. */
export function swapAnchors(anchors: readonly Anchor[]): Anchor[] {
  return anchors.map(([a, b]) => [b, a]);
}

/** Each side multiplied by its factor, in the same order. */
export function scaleAnchors(anchors: readonly Anchor[], mainFactor: number, otherFactor: number): Anchor[] {
  return anchors.map(([a, b]) => [a * mainFactor, b * otherFactor]);
}
