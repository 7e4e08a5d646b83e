// Small text books for the alignment tests: headings and paragraphs laid out at chosen offsets.
import type { Block } from '../library/parse/types';
import type { PaneText } from './headings';

export type Piece = { heading: string } | { para: string } | { first: string } | { gap: number } | { image: true };

/** Builds blocks one after another; `gap` adds a paragraph of that many characters. */
export function book(pieces: Piece[], tail = 0): PaneText {
  const blocks: Block[] = [];
  let at = 0;
  const text = (kind: 'para' | 'heading', t: string, first?: true) => {
    blocks.push({ kind, runs: [t], start: at, length: t.length, ...(first ? { first } : {}) });
    at += t.length;
  };
  for (const p of pieces) {
    if ('heading' in p) text('heading', p.heading);
    else if ('para' in p) text('para', p.para);
    else if ('first' in p) text('para', p.first, true);
    else if ('gap' in p) text('para', 'x'.repeat(p.gap));
    else blocks.push({ kind: 'image', path: 'a.png', start: at, length: 0 });
  }
  if (tail > 0) text('para', 'x'.repeat(tail));
  return { blocks, chars: at };
}

/** A book of chapters, each a heading followed by `size` characters. */
export function chapters(titles: string[], size = 1000, prefix = 0): PaneText {
  return book([...(prefix ? [{ gap: prefix }] : []), ...titles.flatMap((t) => [{ heading: t }, { gap: size }])]);
}
