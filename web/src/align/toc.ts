// Alignment by an AI reading of the two tables of contents. Not part of this build: no book
// qualifies, and a request finds nothing.
import type { Anchor } from '../library/records';
import type { PaneText } from './headings';

export function canAlignByToc(_main: PaneText, _companion: PaneText): boolean {
  return false;
}

export async function alignByToc(_main: PaneText, _companion: PaneText): Promise<Anchor[]> {
  return [];
}
