// The text units of a book shared by the edition alignment and the assistant's whole-book search.
import type { Block } from '../library/parse/types';
import { runText, trimText } from '../library/parse/blocks';

export interface Paragraph {
  /** The block's index in the book's block list. */
  index: number;
  /** The block's run text, trimmed; inline images stand in as U+FFFC. */
  text: string;
}

/** Every block that is neither an image nor an aside and has text, in book order. */
export function textParagraphs(blocks: readonly Block[]): Paragraph[] {
  const out: Paragraph[] = [];
  blocks.forEach((block, index) => {
    if (block.kind === 'image' || block.aside) return;
    const text = trimText((block.runs ?? []).map(runText).join(''));
    if (text) out.push({ index, text });
  });
  return out;
}
