// The paged modes of a long book lay out only a window of blocks around the place and count the
// pages within it: page 0 begins with the window's first block. The window moves when the place
// comes near one of its ends; it moves at a page that begins with a block, so that the pages from
// there on break exactly as before and the page on screen stays as it is.
import type { TextPosition } from '../../library/records';
import type { Span } from './anchors';
import { windowAround, type BlockRange } from './scrollWindow';

/** Characters laid out on each side of the place in the paged modes of a long book. */
export const PAGED_REACH = 24_000;
/** The window moves once the place comes this close to one of its ends. */
export const PAGED_SLACK = 8_000;
/** How many pages back from the page shown a forward move looks for a page that begins a block. */
export const MOVE_LOOKBACK = 12;

export interface WindowStart {
  /** The block the moved window begins with. */
  block: number;
  /** The page (counted in the old window) the new window's page 0 is. */
  page: number;
  /** Whether that page begins exactly with the block, so the pages from there on stay as they are. */
  kept: boolean;
}

/**
 * Where a window moving forward begins: the latest page after page 0 and at most `lookback` pages
 * before `page` that begins with a block; when there is none, the block the page shown begins in
 * (the page then begins at that block's start and shows a few lines again).
 */
export function forwardStart(page: number, startOf: (page: number) => TextPosition, lookback = MOVE_LOOKBACK): WindowStart {
  for (let p = page; p >= 1 && p > page - lookback; p--) {
    const s = startOf(p);
    if (s.frac === 0) return { block: s.block, page: p, kept: true };
  }
  return { block: startOf(page).block, page, kept: false };
}

/** The window after a forward move that begins with block `from`, reaching on past the place. */
export function movedForward(blocks: readonly Span[], range: BlockRange, from: number, at: number, reach?: number): BlockRange {
  return { lo: from, hi: Math.max(range.hi, windowAround(blocks, at, reach).hi) };
}

/**
 * The window after a backward move, reaching back before the place and beginning `shift` blocks
 * earlier still (each further try of a two-column layout takes the next shift); null when the window
 * already begins with the book or cannot begin earlier.
 */
export function movedBackward(blocks: readonly Span[], range: BlockRange, at: number, shift = 0, reach?: number): BlockRange | null {
  if (range.lo <= 0) return null;
  const around = windowAround(blocks, at, reach);
  const lo = Math.max(0, Math.min(around.lo, range.lo - 1) - shift);
  if (lo >= range.lo) return null;
  return { lo, hi: Math.max(around.hi, range.lo) };
}

/** Whether the page shown is the last one of the book: the window holds the last block and it is on its last page. */
export function atBookEnd(range: BlockRange | null, count: number, page: number, lastPage: number): boolean {
  return (range === null || range.hi >= count - 1) && page >= lastPage;
}
