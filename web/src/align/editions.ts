// Semantic alignment of two editions. This build computes no sentence embeddings, so every
// alignment fails the way it does wherever no vectors can be made.
import type { Anchor } from '../library/records';
import type { Block } from '../library/parse/types';
import { throwIfAborted } from './queue';

export interface AlignmentResult {
  anchors: Anchor[];
  /** Main blocks, then companion blocks, without a counterpart. */
  gaps: [number[], number[]];
}

export const NO_VECTORS = '没有算好的向量';

export async function alignEditions(
  _blocksA: readonly Block[],
  _blocksB: readonly Block[],
  _pins: readonly Anchor[] = [],
  _onProgress?: (fraction: number) => void,
  isAborted: () => boolean = () => false,
): Promise<AlignmentResult> {
  await Promise.resolve();
  throwIfAborted(isAborted);
  throw new Error(NO_VECTORS);
}
