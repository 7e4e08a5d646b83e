// Alignment by the numbers in chapter headings. Not part of this build: it finds no anchors.
import type { Anchor } from '../library/records';
import type { Block } from '../library/parse/types';

export interface PaneText {
  blocks: readonly Block[];
  chars: number;
}

export function alignByHeadings(_main: PaneText, _companion: PaneText): Anchor[] {
  return [];
}
