// Semantic alignment of two editions: both books are cut into segments, the segments between the
// reader's pins are embedded and aligned in the worker, and the links become anchors and gaps.
import type { Anchor } from '../library/records';
import type { Block } from '../library/parse/types';
import { alignInWorker, enqueueEmbeddingJob, throwIfAborted } from './queue';
import { alignSegments, linksToAnchors, type AlignmentResult, type Segment } from './segments';
import type { AlignmentLink } from './sequences';

export type { AlignmentResult } from './segments';
export { NO_VECTORS } from './sequences';

/** The index of the first segment whose first block starts at or after `offset`. */
function segmentAt(blocks: readonly Block[], segments: readonly Segment[], offset: number): number {
  const k = segments.findIndex((s) => blocks[s.index].start >= offset);
  return k < 0 ? segments.length : k;
}

export function alignEditions(
  blocksA: readonly Block[],
  blocksB: readonly Block[],
  pins: readonly Anchor[] = [],
  onProgress?: (fraction: number) => void,
  isAborted: () => boolean = () => false,
  /** The ids of the two stored books, whose stored sentence vectors are then reused. */
  books?: readonly [string, string],
): Promise<AlignmentResult> {
  return enqueueEmbeddingJob(async () => {
    throwIfAborted(isAborted);
    const segA = alignSegments(blocksA);
    const segB = alignSegments(blocksB);
    const cuts: [number, number][] = [
      [0, 0],
      ...pins.map(([pa, pb]): [number, number] => [segmentAt(blocksA, segA, pa), segmentAt(blocksB, segB, pb)]),
      [segA.length, segB.length],
    ];
    const links: AlignmentLink[] = [];
    for (let k = 1; k < cuts.length; k++) {
      const [t, n] = cuts[k - 1];
      const [s, u] = cuts[k];
      if (s <= t || u <= n) continue;
      const piece = await alignInWorker(
        segA.slice(t, s).map((x) => x.text),
        segB.slice(n, u).map((x) => x.text),
        isAborted,
        (p) => onProgress?.((k - 1 + p) / (cuts.length - 1)),
        books,
      );
      for (const l of piece) links.push({ a: [l.a[0] + t, l.a[1] + t], b: [l.b[0] + n, l.b[1] + n], score: l.score });
    }
    const result = linksToAnchors(blocksA, blocksB, links);
    const kept = result.anchors.filter(([x, y]) => pins.every(([pa, pb]) => (x - pa) * (y - pb) > 0));
    const anchors = [...kept, ...pins.map((p): Anchor => [p[0], p[1]])];
    anchors.sort((p, q) => p[0] - q[0]); // stable: kept anchors before pins on equal offsets
    return { anchors, gaps: result.gaps };
  });
}
