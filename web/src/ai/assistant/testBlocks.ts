// Small text books for the assistant's tests, numbered as the parser numbers a real book.
import { blockTable } from '../../library/parse/blocks';
import type { Block, RawBlock, Run } from '../../library/parse/types';

/**
 * One block per entry: "p:text" paragraph, "h:text" heading, "f:text" paragraph that starts a
 * spine document, "n:text" note, "i:" image; or a raw block.
 */
export function book(entries: (string | RawBlock)[]): { blocks: Block[]; chars: number } {
  return blockTable(
    entries.map((e): RawBlock => {
      if (typeof e !== 'string') return e;
      const [kind, text] = [e.slice(0, 1), e.slice(2)];
      const runs: Run[] = [text];
      if (kind === 'i') return { kind: 'image', path: 'img.png' };
      if (kind === 'h') return { kind: 'heading', runs };
      if (kind === 'n') return { kind: 'para', runs, aside: 'note' };
      if (kind === 'f') return { kind: 'para', runs, first: true };
      return { kind: 'para', runs };
    }),
  );
}

/** A paragraph of exactly `length` characters that starts with its label. */
export const para = (label: string, length: number) => `p:${label}${'.'.repeat(Math.max(0, length - label.length))}`;
