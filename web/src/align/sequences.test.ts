import { describe, expect, test } from 'vitest';
import { alignBand, alignSequences, baselines, beads, dot, mergedVector, type AlignmentLink, type Side } from './sequences';

/** Unit vectors with the given pairwise dot products: rows of a Gram matrix factorised by Cholesky. */
function gramSide(gram: number[][], from: number, count: number, lengths?: number[]): Side {
  const n = gram.length;
  const L: number[][] = Array.from({ length: n }, () => new Array(n).fill(0));
  for (let i = 0; i < n; i++) {
    for (let j = 0; j <= i; j++) {
      let s = gram[i][j];
      for (let k = 0; k < j; k++) s -= L[i][k] * L[j][k];
      L[i][j] = i === j ? Math.sqrt(s) : s / L[j][j];
    }
  }
  const vectors = L.slice(from, from + count).map((row) => Float32Array.from(row));
  return { vectors, lengths: lengths ?? vectors.map(() => 10) };
}

let seed = 3;
const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32) * 2 - 1;
function unit(v: Float32Array): Float32Array {
  const n = Math.hypot(...v);
  return v.map((x) => x / n);
}
const randomVector = (h: number) => unit(Float32Array.from({ length: h }, random));
const noisy = (v: Float32Array, noise: number) => unit(v.map((x) => x + noise * random()));

describe('alignSequences on small cases', () => {
  test('one segment a side gives no link, however similar', () => {
    const v = randomVector(8);
    expect(alignSequences({ vectors: [v], lengths: [5] }, { vectors: [v], lengths: [5] })).toEqual([]);
  });

  test('two matching pairs give two 1-1 links scoring 0.8', () => {
    // A0, A1, B0, B1: A0~B0 and A1~B1 at 0.9, everything else 0.1.
    const gram = [
      [1, 0.1, 0.9, 0.1],
      [0.1, 1, 0.1, 0.9],
      [0.9, 0.1, 1, 0.1],
      [0.1, 0.9, 0.1, 1],
    ];
    const links = alignSequences(gramSide(gram, 0, 2), gramSide(gram, 2, 2));
    expect(links.map((l) => [l.a, l.b])).toEqual([[[0, 1], [0, 1]], [[1, 2], [1, 2]]]);
    for (const l of links) expect(l.score).toBeCloseTo(0.8, 5);
  });

  test('baselines use the one sample there is, and leave out one of two', () => {
    const a = { vectors: [randomVector(4)], lengths: [1] };
    const one = { vectors: [randomVector(4)], lengths: [1] };
    const dot = (x: Float32Array, y: Float32Array) => x.reduce((s, v, k) => s + v * y[k], 0);
    expect(baselines(a, one)[0]).toBeCloseTo(dot(a.vectors[0], one.vectors[0]), 6);
    const two = { vectors: [randomVector(4), randomVector(4)], lengths: [1, 1] };
    const sims = two.vectors.map((v) => dot(a.vectors[0], v));
    expect(baselines(a, two)[0]).toBeCloseTo(Math.min(...sims), 6);
  });

  test('on equal scores a skip beats a bead, and an earlier bead a later one', () => {
    // Identical vectors everywhere: every bead of a cell scores the same before its merge cost,
    // so only [1,1] and [2,2]-free chains remain; the links must be the earliest beads.
    const v = randomVector(4);
    const side = (n: number): Side => ({ vectors: Array(n).fill(v), lengths: Array(n).fill(1) });
    const links = alignBand(side(3), side(3), () => [0, 3]);
    for (const l of links) expect(beads.findIndex(([x, y]) => x === l.a[1] - l.a[0] && y === l.b[1] - l.b[0])).toBe(0);
  });
});

/** Two editions of `n` paragraphs with known truth: noisy copies, a preface, insertions, merges and splits. */
function editions(n: number, noise: number, h = 32) {
  const base = Array.from({ length: n }, () => randomVector(h));
  const A: Float32Array[] = [];
  const B: Float32Array[] = [];
  const truth = new Set<string>();
  for (let i = 0; i < 12; i++) B.push(randomVector(h)); // a preface only in B
  for (let i = 0; i < n; i++) {
    const kind = i % 50;
    if (kind === 7) {
      A.push(noisy(base[i], noise)); // left out of B
    } else if (kind === 19) {
      B.push(randomVector(h)); // inserted in B
      truth.add(`${A.length}:${B.length}`);
      A.push(noisy(base[i], noise));
      B.push(noisy(base[i], noise));
    } else {
      truth.add(`${A.length}:${B.length}`);
      A.push(noisy(base[i], noise));
      B.push(noisy(base[i], noise));
    }
  }
  const side = (vectors: Float32Array[]): Side => ({ vectors, lengths: vectors.map(() => 80) });
  return { A: side(A), B: side(B), truth };
}

function quality(links: ReturnType<typeof alignSequences>, truth: Set<string>) {
  const oneToOne = links.filter((l) => l.a[1] - l.a[0] === 1 && l.b[1] - l.b[0] === 1).map((l) => `${l.a[0]}:${l.b[0]}`);
  const right = oneToOne.filter((k) => truth.has(k)).length;
  return { precision: right / oneToOne.length, recall: right / truth.size };
}

describe('alignment quality on editions of known structure', () => {
  test('whole table: precision and recall of the 1-1 links at least 0.95', () => {
    // Noise that leaves a paragraph and its counterpart at a similarity of about 0.75, as translations have.
    const { A, B, truth } = editions(400, 0.18);
    const links = alignSequences(A, B);
    const q = quality(links, truth);
    expect(q.precision).toBeGreaterThanOrEqual(0.95);
    expect(q.recall).toBeGreaterThanOrEqual(0.95);
    // The preface is skipped: the first link starts after it.
    expect(links[0].b[0]).toBeGreaterThanOrEqual(12);
  });

  test('1,500 × 1,400 takes the coarse path and still finds the links', () => {
    const { A, B, truth } = editions(1450, 0.18);
    expect(A.vectors.length * B.vectors.length).toBeGreaterThan(2_000_000);
    const q = quality(alignSequences(A, B), truth);
    expect(q.precision).toBeGreaterThanOrEqual(0.95);
    expect(q.recall).toBeGreaterThanOrEqual(0.95);
  });

  test('1,000 × 2,000 is exactly the whole table', () => {
    const a = Array.from({ length: 1000 }, () => randomVector(8));
    const b = [...a, ...Array.from({ length: 1000 }, () => randomVector(8))];
    const A = { vectors: a, lengths: a.map(() => 50) };
    const B = { vectors: b, lengths: b.map(() => 50) };
    expect(alignSequences(A, B)).toEqual(alignBand(A, B, () => [0, 2000]));
  }, 30_000);
});

/**
 * The table cell by cell as plainly as it can be written: merged vectors and their dot products.
 * Scores that agree to 1e-6 are equal, so the earlier candidate wins as it would in exact arithmetic.
 */
function plainBand(A: Side, B: Side, band: (e: number) => [number, number]): AlignmentLink[] {
  const uA = baselines(A, B);
  const uB = baselines(B, A);
  const greater = (x: number, y: number) => x > y + 1e-6;
  const mean = (u: Float64Array, from: number, to: number) => u.slice(from, to).reduce((x, y) => x + y, 0) / (to - from);
  const rows = Array.from({ length: A.vectors.length + 1 }, (_, e) => {
    const [lo, hi] = band(e);
    return { lo, hi, score: new Map<number, number>(), pointer: new Map<number, number>() };
  });
  const get = (e: number, o: number) => (o < rows[e].lo || o > rows[e].hi ? -Infinity : rows[e].score.get(o)!);
  rows.forEach((row, e) => {
    for (let o = row.lo; o <= row.hi; o++) {
      let best = e === 0 || o === 0 ? 0 : -Infinity;
      let from = 0;
      if (e > 0 && greater(get(e - 1, o), best)) [best, from] = [get(e - 1, o), 1];
      if (o > row.lo && greater(get(e, o - 1), best)) [best, from] = [get(e, o - 1), 2];
      beads.forEach(([l, f], k) => {
        if (e < l || o < f || get(e - l, o - f) === -Infinity) return;
        const cos = dot(mergedVector(A, e - l, e), mergedVector(B, o - f, o));
        const m = mean(uA, e - l, e) + mean(uB, o - f, o);
        const candidate = get(e - l, o - f) + ((cos - m / 2 - 0.15) * (l + f)) / 2 - 0.12 * (l + f - 2);
        if (greater(candidate, best)) [best, from] = [candidate, 3 + k];
      });
      row.score.set(o, best);
      row.pointer.set(o, from);
    }
  });
  const na = A.vectors.length;
  const nb = B.vectors.length;
  let end = [-1, -1];
  let endScore = -Infinity;
  const cells: [number, number][] = [...rows.slice(0, na).map((_, e): [number, number] => [e, nb])];
  for (let o = rows[na].lo; o <= rows[na].hi; o++) cells.push([na, o]);
  for (const [e, o] of cells) if (greater(get(e, o), endScore)) [endScore, end] = [get(e, o), [e, o]];
  const links: AlignmentLink[] = [];
  let [e, o] = end;
  while (e > 0 && o > 0) {
    const p = o < rows[e].lo || o > rows[e].hi ? 0 : rows[e].pointer.get(o)!;
    if (p === 0) break;
    if (p === 1) e -= 1;
    else if (p === 2) o -= 1;
    else {
      const [l, f] = beads[p - 3];
      const cos = dot(mergedVector(A, e - l, e), mergedVector(B, o - f, o));
      links.push({ a: [e - l, e], b: [o - f, o], score: cos - (uA[e - 1] + uB[o - 1]) / 2 });
      e -= l;
      o -= f;
    }
  }
  return links.reverse();
}

/** Editions where B merges some neighbours of A and splits others, with uneven lengths. */
function mergedEditions(n: number, noise: number, h: number) {
  const A = { vectors: [] as Float32Array[], lengths: [] as number[] };
  const B = { vectors: [] as Float32Array[], lengths: [] as number[] };
  const add = (side: typeof A, v: Float32Array, length: number) => {
    side.vectors.push(v);
    side.lengths.push(length);
  };
  for (let i = 0; i < n; i++) {
    const v = randomVector(h);
    const length = 20 + Math.round(60 * Math.abs(random()));
    add(A, noisy(v, noise), length);
    if (i % 9 === 4) {
      const w = randomVector(h); // the next paragraph of A, joined to this one in B
      add(A, noisy(w, noise), length);
      add(B, noisy(unit(v.map((x, k) => x + w[k])), noise), 2 * length);
    } else if (i % 11 === 6) {
      add(B, noisy(v, noise), length / 2); // split in two halves in B
      add(B, noisy(v, 2 * noise), length / 2);
    } else {
      add(B, noisy(v, noise), length);
    }
  }
  return { A, B };
}

describe('the table from pair similarities', () => {
  test.each([
    { n: 60, noise: 0.2, h: 16, band: null },
    { n: 90, noise: 0.5, h: 8, band: null },
    { n: 120, noise: 0.3, h: 32, band: 12 },
    { n: 150, noise: 0.15, h: 16, band: 6 },
    { n: 150, noise: 0.3, h: 16, band: 6, step: 8 },
  ])('gives the links of merged vectors: $n paragraphs, noise $noise, band $band', ({ n, noise, h, band, step = 1 }) => {
    const { A, B } = mergedEditions(n, noise, h);
    const nb = B.vectors.length;
    // A band along the diagonal, moving one column at a time or in steps, as a coarse guide makes it.
    const centre = (e: number) => step * Math.floor((e * nb) / A.vectors.length / step);
    const range = (e: number): [number, number] =>
      band === null ? [0, nb] : [Math.max(0, centre(e) - band), Math.min(nb, centre(e) + step + band)];
    const links = alignBand(A, B, range);
    expect(links.some((l) => l.a[1] - l.a[0] > 1 || l.b[1] - l.b[0] > 1)).toBe(true);
    expect(links).toEqual(plainBand(A, B, range));
  });
});

describe('ties between paths of equal score', () => {
  // Repeated identical segments, as separator lines ("* * *") are: paths that link one copy or
  // another score the same, and the earlier candidate of each cell must win.
  const h = 32;
  // Nearly orthogonal: no merge of neighbours scores near a link of one copy.
  const [x, y, z, w, v, star] = Array.from({ length: 6 }, (_, i) =>
    noisy(Float32Array.from({ length: h }, (_, k) => (k === i ? 1 : 0)), 0.05));
  const side = (vectors: Float32Array[]): Side => ({ vectors, lengths: vectors.map(() => 40) });
  const pairs = (links: AlignmentLink[]) => links.map((l) => [l.a, l.b]);

  test.each([
    // Four segments apart, no bead covers both copies: the one separator of A links either.
    { what: 'B has the separator twice', a: [x, star, y], b: [x, star, z, w, v, star, y],
      links: [[[0, 1], [0, 1]], [[1, 2], [1, 2]], [[2, 3], [6, 7]]] },
    { what: 'A has the separator twice', a: [x, star, z, w, v, star, y], b: [x, star, y],
      links: [[[0, 1], [0, 1]], [[1, 2], [1, 2]], [[6, 7], [2, 3]]] },
  ])('$what: the first copy is linked', ({ a, b, links }) => {
    const B = side(b);
    expect(pairs(alignBand(side(a), B, () => [0, B.vectors.length]))).toEqual(links);
  });

  test('120 editions full of separators give the links of the plain table', () => {
    const pool = [x, y, z, w];
    const edition = (n: number): Side => {
      const vectors: Float32Array[] = [];
      for (let i = 0; i < n; i++) vectors.push(Math.abs(random()) < 0.3 ? star : pool[Math.floor(Math.abs(random()) * 4) % 4]);
      return side(vectors);
    };
    let differing = 0;
    for (let c = 0; c < 120; c++) {
      const A = edition(6 + (c % 7));
      const B = edition(6 + ((c * 3) % 8));
      const range = (): [number, number] => [0, B.vectors.length];
      if (JSON.stringify(pairs(alignBand(A, B, range))) !== JSON.stringify(pairs(plainBand(A, B, range)))) differing++;
    }
    expect(differing).toBe(0);
  });
});
