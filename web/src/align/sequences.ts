// Alignment of two sequences of text segments by their sentence vectors: a monotone chain of
// links, each joining one to four consecutive segments of one side with one to four of the other,
// found by dynamic programming over a table of segment pairs. Long sequences are aligned first
// coarsened to groups of eight, then in a band around the coarse path.

/** One edition's segments: a unit vector and a text length per segment. */
export interface Side {
  vectors: readonly Float32Array[];
  lengths: readonly number[];
}

export interface AlignmentLink {
  a: [number, number];
  b: [number, number];
  score: number;
}

/** Link shapes [segments of A, segments of B]; the order is also the order of tie-breaking. */
export const beads: readonly (readonly [number, number])[] = [[1, 1], [1, 2], [2, 1], [1, 3], [3, 1], [1, 4], [4, 1], [2, 2]];

const MERGE_COST = 0.12;
const FLOOR = 0.15;
const BASELINE_SAMPLES = 48;
const BASELINE_DROP = 2;
const WHOLE_TABLE_CELLS = 2_000_000;
const GROUP = 8;
const BAND_ROWS = 4;
const BAND_COLUMNS = 60;

// Scores closer than this count as equal, so the earlier candidate wins. Sums of the same
// similarities taken in another order (prefix sums, a run's similarities pair by pair instead of
// its merged vector) differ in the last bits, and float32 vectors carry no meaning that far down:
// without it, repeated identical segments (separator lines) would pick paths by rounding.
const TIE = 1e-6;
const POINTER_START = 0;
const POINTER_SKIP_A = 1;
const POINTER_SKIP_B = 2;
const POINTER_BEAD = 3;

export function dot(x: ArrayLike<number>, y: ArrayLike<number>): number {
  let s0 = 0;
  let s1 = 0;
  let s2 = 0;
  let s3 = 0;
  const n = x.length;
  let k = 0;
  for (; k + 3 < n; k += 4) {
    s0 += x[k] * y[k];
    s1 += x[k + 1] * y[k + 1];
    s2 += x[k + 2] * y[k + 2];
    s3 += x[k + 3] * y[k + 3];
  }
  for (; k < n; k++) s0 += x[k] * y[k];
  return s0 + s1 + (s2 + s3);
}

/** The unit vector of segments from … to-1: their vectors weighted by length (a single one unchanged). */
export function mergedVector(side: Side, from: number, to: number): Float32Array {
  if (to - from === 1) return side.vectors[from] as Float32Array;
  const out = new Float32Array(side.vectors[from].length);
  for (let s = from; s < to; s++) {
    const v = side.vectors[s];
    const weight = Math.max(1, side.lengths[s]);
    for (let k = 0; k < out.length; k++) out[k] += v[k] * weight;
  }
  const norm = Math.sqrt(dot(out, out)) || 1;
  for (let k = 0; k < out.length; k++) out[k] /= norm;
  return out;
}

/** Per segment of `side`: its mean similarity to a sample of `other`, leaving out its best matches. */
export function baselines(side: Side, other: Side): Float64Array {
  const n = other.vectors.length;
  const k = Math.min(BASELINE_SAMPLES, n);
  const samples = Array.from({ length: k }, (_, i) => other.vectors[Math.floor((i * n) / k)]);
  const drop = Math.min(BASELINE_DROP, k - 1);
  const out = new Float64Array(side.vectors.length);
  const sims = new Float64Array(k);
  for (let s = 0; s < side.vectors.length; s++) {
    for (let i = 0; i < k; i++) sims[i] = dot(side.vectors[s], samples[i]);
    sims.sort();
    let sum = 0;
    for (let i = 0; i < k - drop; i++) sum += sims[i]; // ascending: the best `drop` are at the end
    out[s] = sum / (k - drop);
  }
  return out;
}

/** Groups of eight segments as one segment each. */
export function coarsen(side: Side): Side {
  const vectors: Float32Array[] = [];
  const lengths: number[] = [];
  for (let from = 0; from < side.vectors.length; from += GROUP) {
    const to = Math.min(from + GROUP, side.vectors.length);
    vectors.push(mergedVector(side, from, to));
    let length = 0;
    for (let s = from; s < to; s++) length += side.lengths[s];
    lengths.push(length);
  }
  return { vectors, lengths };
}

function prefixSums(values: Float64Array): Float64Array {
  const out = new Float64Array(values.length + 1);
  for (let i = 0; i < values.length; i++) out[i + 1] = out[i] + values[i];
  return out;
}

/**
 * Per run of 2 to 4 segments from s (at s × 4 + count − 1): one over the length of its weighted
 * vector sum, so that the cosine of two runs' merged vectors is a weighted sum of the similarities
 * of their segments times the two runs' factors.
 */
function runScales(side: Side): Float64Array {
  const n = side.vectors.length;
  const out = new Float64Array(n * 4);
  const sum = new Float32Array(n > 0 ? side.vectors[0].length : 0);
  for (let s = 0; s < n; s++) {
    sum.fill(0);
    for (let c = 1; c <= 4 && s + c <= n; c++) {
      const v = side.vectors[s + c - 1];
      const weight = Math.max(1, side.lengths[s + c - 1]);
      for (let k = 0; k < sum.length; k++) sum[k] += v[k] * weight;
      if (c > 1) out[s * 4 + c - 1] = 1 / (Math.sqrt(dot(sum, sum)) || 1);
    }
  }
  return out;
}

const BEAD_A = Int32Array.from(beads, (b) => b[0]);
const BEAD_B = Int32Array.from(beads, (b) => b[1]);

/** Everything the filling of one row of the table reads and writes. */
interface Table {
  lo: Int32Array;
  hi: Int32Array;
  rowStart: Float64Array;
  score: Float64Array;
  pointer: Uint8Array;
  sumA: Float64Array;
  sumB: Float64Array;
  weightA: Float64Array;
  weightB: Float64Array;
  scaleA: Float64Array;
  scaleB: Float64Array;
  sims: Float64Array[];
}

/** The cells of row e, from the rows before it and the similarities of segments e−4…e−1 of A. */
function fillRow(t: Table, e: number) {
  const { lo, hi, rowStart, score, pointer, sumA, sumB, weightA, weightB, scaleA, scaleB, sims } = t;
  const s1 = sims[(e - 1) & 3];
  const s2 = sims[(e - 2) & 3];
  const l0 = lo[e];
  const h0 = hi[e];
  for (let o = l0; o <= h0; o++) {
    const i = rowStart[e] + (o - l0);
    let best = e === 0 || o === 0 ? 0 : -Infinity;
    let from = POINTER_START;
    if (e > 0 && o >= lo[e - 1] && o <= hi[e - 1]) {
      const up = score[rowStart[e - 1] + (o - lo[e - 1])];
      if (up > best + TIE) {
        best = up;
        from = POINTER_SKIP_A;
      }
    }
    if (o > l0) {
      const left = score[i - 1];
      if (left > best + TIE) {
        best = left;
        from = POINTER_SKIP_B;
      }
    }
    for (let k = 0; k < 8; k++) {
      const l = BEAD_A[k];
      const f = BEAD_B[k];
      const pe = e - l;
      const po = o - f;
      if (pe < 0 || po < 0 || po < lo[pe] || po > hi[pe]) continue;
      const p = score[rowStart[pe] + (po - lo[pe])];
      if (p === -Infinity) continue;
      let cos: number;
      if (l === 1 && f === 1) {
        cos = s1[o - 1];
      } else if (l === 1) {
        let s = 0;
        for (let j = po; j < o; j++) s += weightB[j] * s1[j];
        cos = s * scaleB[po * 4 + f - 1];
      } else if (f === 1) {
        let s = 0;
        for (let r = pe; r < e; r++) s += weightA[r] * sims[r & 3][o - 1];
        cos = s * scaleA[pe * 4 + l - 1];
      } else {
        const s =
          weightA[e - 2] * (weightB[o - 2] * s2[o - 2] + weightB[o - 1] * s2[o - 1]) +
          weightA[e - 1] * (weightB[o - 2] * s1[o - 2] + weightB[o - 1] * s1[o - 1]);
        cos = s * scaleA[pe * 4 + 1] * scaleB[po * 4 + 1];
      }
      const m = (sumA[e] - sumA[pe]) / l + (sumB[o] - sumB[po]) / f;
      const candidate = p + ((cos - m / 2 - FLOOR) * (l + f)) / 2 - MERGE_COST * (l + f - 2);
      if (candidate > best + TIE) {
        best = candidate;
        from = POINTER_BEAD + k;
      }
    }
    score[i] = best;
    pointer[i] = from;
  }
}

/** The table over rows 0…|A| restricted to band(e) = [lo, hi] columns per row, and its trace-back. */
export function alignBand(A: Side, B: Side, band: (e: number) => [number, number]): AlignmentLink[] {
  const na = A.vectors.length;
  const nb = B.vectors.length;
  const uA = baselines(A, B);
  const uB = baselines(B, A);
  const sumA = prefixSums(uA);
  const sumB = prefixSums(uB);
  const lo = new Int32Array(na + 1);
  const hi = new Int32Array(na + 1);
  const rowStart = new Float64Array(na + 2); // offsets may pass 2^31 only in theory; keep them exact
  for (let e = 0; e <= na; e++) {
    const [l, h] = band(e);
    lo[e] = l;
    hi[e] = Math.max(h, l - 1);
    rowStart[e + 1] = rowStart[e] + (hi[e] - lo[e] + 1);
  }
  const cells = rowStart[na + 1];
  const score = new Float64Array(cells).fill(-Infinity);
  const pointer = new Uint8Array(cells);
  const at = (e: number, o: number) => (o < lo[e] || o > hi[e] ? -1 : rowStart[e] + (o - lo[e]));
  const scoreAt = (e: number, o: number) => {
    const i = at(e, o);
    return i < 0 ? -Infinity : score[i];
  };

  // A bead ending at (e, o) reaches back at most four segments on each side: the similarities of
  // segments e−4…e−1 of A with those of B the rows' bands can reach are kept, one row per segment.
  const weightA = Float64Array.from(A.lengths, (x) => Math.max(1, x));
  const weightB = Float64Array.from(B.lengths, (x) => Math.max(1, x));
  const scaleA = runScales(A);
  const scaleB = runScales(B);
  const sims = [0, 1, 2, 3].map(() => new Float64Array(nb));
  const table: Table = { lo, hi, rowStart, score, pointer, sumA, sumB, weightA, weightB, scaleA, scaleB, sims };

  for (let e = 0; e <= na; e++) {
    if (e > 0) {
      // Similarities of segment e−1 of A, for the columns the beads of rows e…e+3 read.
      let from = nb;
      let to = 0;
      for (let r = e; r <= Math.min(e + 3, na); r++) {
        if (hi[r] < lo[r]) continue;
        from = Math.min(from, Math.max(lo[r] - 4, 0));
        to = Math.max(to, Math.min(hi[r], nb));
      }
      const row = sims[(e - 1) & 3];
      const a = A.vectors[e - 1];
      for (let j = from; j < to; j++) row[j] = dot(a, B.vectors[j]);
    }
    fillRow(table, e);
  }

  // The end: the last column of every row but the last, then the whole last row, first best wins.
  let endE = -1;
  let endO = -1;
  let endScore = -Infinity;
  for (let e = 0; e < na; e++) {
    const s = scoreAt(e, nb);
    if (s > endScore + TIE) {
      endScore = s;
      endE = e;
      endO = nb;
    }
  }
  for (let o = lo[na]; o <= hi[na]; o++) {
    const s = scoreAt(na, o);
    if (s > endScore + TIE) {
      endScore = s;
      endE = na;
      endO = o;
    }
  }

  const links: AlignmentLink[] = [];
  let e = endE;
  let o = endO;
  while (e > 0 && o > 0) {
    const i = at(e, o);
    const p = i < 0 ? POINTER_START : pointer[i];
    if (p === POINTER_START) break;
    if (p === POINTER_SKIP_A) e -= 1;
    else if (p === POINTER_SKIP_B) o -= 1;
    else {
      const [l, f] = beads[p - POINTER_BEAD];
      const cos = dot(mergedVector(A, e - l, e), mergedVector(B, o - f, o));
      links.push({ a: [e - l, e], b: [o - f, o], score: cos - (uA[e - 1] + uB[o - 1]) / 2 });
      e -= l;
      o -= f;
    }
  }
  return links.reverse();
}

/** The links of two sides: the whole table when it is small enough, else coarse to fine. */
export function alignSequences(A: Side, B: Side): AlignmentLink[] {
  const na = A.vectors.length;
  const nb = B.vectors.length;
  if (na === 0 || nb === 0) return [];
  if (na * nb <= WHOLE_TABLE_CELLS) return alignBand(A, B, () => [0, nb]);
  const coarse = alignSequences(coarsen(A), coarsen(B));
  const guide: [number, number][] = [[0, 0]];
  for (const link of coarse) guide.push([Math.min(GROUP * link.a[0], na), Math.min(GROUP * link.b[0], nb)]);
  guide.push([na, nb]);
  const u = new Float64Array(na + 1);
  let p = 1;
  for (let t = 0; t <= na; t++) {
    while (p < guide.length - 1 && guide[p][0] < t) p++;
    const [r0, c0] = guide[p - 1];
    const [r1, c1] = guide[p];
    u[t] = r1 === r0 ? c1 : c0 + ((t - r0) / (r1 - r0)) * (c1 - c0);
  }
  return alignBand(A, B, (e) => [
    Math.max(Math.floor(Math.min(u[Math.max(e - BAND_ROWS, 0)], u[e])) - BAND_COLUMNS, 0),
    Math.min(Math.max(Math.ceil(Math.max(u[Math.min(e + BAND_ROWS, na)], u[e])) + BAND_COLUMNS, 0), nb),
  ]);
}

/** The worker's answer to a request without vectors (a plain browser has no embeddings). */
export const NO_VECTORS = '没有算好的向量';

/** Page to worker: the texts of both sides and, in the app, their vectors. */
export interface AlignRequest {
  id: number;
  a: string[];
  b: string[];
  vectors?: [Float32Array[], Float32Array[]];
}

/** Worker to page, one per request. */
export type AlignReply = { id: number; links: AlignmentLink[] } | { id: number; error: string };
