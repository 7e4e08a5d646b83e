// Which blocks a long book lays out in scroll mode: the ones within a reach of characters around the
// place; the others stand in as empty boxes of their measured or estimated height.
import type { Span } from './anchors';

export interface BlockRange {
  /** First and last block laid out, inclusive. */
  lo: number;
  hi: number;
}

/** Characters laid out on each side of the place. */
export const WINDOW_REACH = 30_000;
/** The range moves once the place comes this close to one of its ends. */
export const WINDOW_SLACK = 10_000;
/**
 * Characters laid out on each side of the place at first when a long book is laid out anew (a new
 * text size or mode): more than a page of the smallest text on a large screen.
 */
export const NEAR_REACH = 8_000;
/** Characters added on each side of the place per task when that first layout widens again. */
export const WIDEN_STEP = 12_000;
/** Books up to this many characters are always laid out whole. */
export const WHOLE_BOOK_CHARS = 2 * WINDOW_REACH + 2 * WINDOW_SLACK;

/** The first block holding the offset, or the last block (binary search over starts). */
function blockAt(blocks: readonly Span[], offset: number): number {
  let low = 0;
  let high = blocks.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (blocks[mid].start <= offset) low = mid;
    else high = mid - 1;
  }
  return low;
}

/** The blocks within `reach` characters before and after the start of block `at`. */
export function windowAround(blocks: readonly Span[], at: number, reach = WINDOW_REACH): BlockRange {
  if (blocks.length === 0) return { lo: 0, hi: -1 };
  const index = Math.min(Math.max(at, 0), blocks.length - 1);
  const start = blocks[index].start;
  return { lo: blockAt(blocks, start - reach), hi: blockAt(blocks, start + reach) };
}

/** Whether block `at` is near enough an open end of the range that the range should move. */
export function needsMove(blocks: readonly Span[], range: BlockRange, at: number, slack = WINDOW_SLACK): boolean {
  if (at < range.lo || at > range.hi) return true;
  const start = blocks[at].start;
  const last = blocks.length - 1;
  if (range.lo > 0 && start - blocks[range.lo].start < slack) return true;
  if (range.hi < last && blocks[range.hi].start - start < slack) return true;
  return false;
}

/** The range reaching at least `reach` characters around the start of block `at`, and never less than `range`. */
export function widened(blocks: readonly Span[], range: BlockRange, at: number, reach: number): BlockRange {
  const around = windowAround(blocks, at, reach);
  return { lo: Math.min(range.lo, around.lo), hi: Math.max(range.hi, around.hi) };
}
