// From the detector's raw output to numbered marks: filtering, overlap suppression, pairing texts
// with their balloons and the fixed reading-independent order. Boxes are in per mille of the page.
import type { Box } from '../../library/records';

/** A numbered region of the page: mark n is element n − 1 of a page's list. */
export interface Mark {
  box: Box;
  /** The detected balloon the region belongs to; null for a text region outside every balloon. */
  bubble: Box | null;
}

/** Balloon and text boxes after suppression, each list in descending order of score. */
export interface DetectedRegions {
  bubbles: Box[];
  texts: Box[];
}

export interface Detection {
  box: Box;
  score: number;
  label: number;
}

const MIN_SCORE = 0.3;
const MIN_SIDE = 4;
const BUBBLE_OVERLAP = 0.6;
const TEXT_OVERLAP = 0.5;
const LONE_BUBBLE_INSET = 0.18;

const clampPerMille = (v: number) => Math.min(1000, Math.max(0, Math.round(v)));
const area = (b: Box) => Math.max(0, b[2] - b[0]) * Math.max(0, b[3] - b[1]);

function intersection(a: Box, b: Box): number {
  const w = Math.max(0, Math.min(a[2], b[2]) - Math.max(a[0], b[0]));
  const h = Math.max(0, Math.min(a[3], b[3]) - Math.max(a[1], b[1]));
  return w * h;
}

/** Intersection over union; an empty union counts as 1. */
export function boxIou(a: Box, b: Box): number {
  const inter = intersection(a, b);
  const union = area(a) + area(b) - inter;
  return union === 0 ? 1 : inter / union;
}

/** Keeps, best score first, each detection that overlaps every kept one by less than `threshold`. */
export function suppressOverlaps(detections: Detection[], threshold: number): Detection[] {
  const kept: Detection[] = [];
  const byScore = detections.slice().sort((a, b) => b.score - a.score); // stable: ties keep output order
  for (const d of byScore) {
    if (kept.every((k) => boxIou(k.box, d.box) < threshold)) kept.push(d);
  }
  return kept;
}

/**
 * The regions in the model's three outputs (labels as 64-bit integers, boxes four per detection in
 * per mille, scores). Output that does not fit together fails.
 */
export function readDetections(
  labels: ArrayLike<bigint | number>,
  boxes: ArrayLike<number>,
  scores: ArrayLike<number>,
): DetectedRegions {
  const n = scores.length;
  if (labels.length !== n || boxes.length !== n * 4) throw new Error('检测模型的输出形状不对');
  const bubbles: Detection[] = [];
  const texts: Detection[] = [];
  for (let i = 0; i < n; i++) {
    const score = scores[i];
    if (!(score >= MIN_SCORE)) continue; // NaN is dropped too
    const raw = [boxes[i * 4], boxes[i * 4 + 1], boxes[i * 4 + 2], boxes[i * 4 + 3]];
    if (!raw.every(Number.isFinite)) continue;
    const box = raw.map(clampPerMille) as Box;
    if (box[2] - box[0] < MIN_SIDE || box[3] - box[1] < MIN_SIDE) continue;
    // int64 labels arrive as BigInt: 0n === 0 is false, so compare as numbers.
    const label = Number(labels[i]);
    (label === 0 ? bubbles : texts).push({ box, score, label });
  }
  return {
    bubbles: suppressOverlaps(bubbles, BUBBLE_OVERLAP).map((d) => d.box),
    texts: suppressOverlaps(texts, TEXT_OVERLAP).map((d) => d.box),
  };
}

function shrunk(b: Box): Box {
  const dx = (b[2] - b[0]) * LONE_BUBBLE_INSET;
  const dy = (b[3] - b[1]) * LONE_BUBBLE_INSET;
  return [Math.round(b[0] + dx), Math.round(b[1] + dy), Math.round(b[2] - dx), Math.round(b[3] - dy)];
}

/** Each text with the balloon covering most (over half) of it, lone balloons as marks of their own, in order. */
export function pairRegions({ bubbles, texts }: DetectedRegions): Mark[] {
  const chosen = new Set<number>();
  const marks: Mark[] = texts.map((text) => {
    let best = -1;
    let bestShare = 0.5;
    const own = area(text);
    bubbles.forEach((bubble, i) => {
      const share = own > 0 ? intersection(text, bubble) / own : 0;
      if (share > bestShare) {
        bestShare = share;
        best = i;
      }
    });
    if (best >= 0) chosen.add(best);
    return { box: text, bubble: best >= 0 ? bubbles[best] : null };
  });
  bubbles.forEach((bubble, i) => {
    if (!chosen.has(i)) marks.push({ box: shrunk(bubble), bubble });
  });
  // Top edge first, then the right edge further right first; stable for equal boxes.
  return marks.sort((a, b) => a.box[1] - b.box[1] || b.box[2] - a.box[2]);
}
