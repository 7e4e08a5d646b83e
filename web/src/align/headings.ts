// Alignment by the numbers in chapter labels: 第三章, Chapter Three and Глава 3 all read as 3, and
// equal numbers of the two editions are paired in order, then checked for plausibility.
import type { Anchor } from '../library/records';
import type { Block } from '../library/parse/types';
import { WHITE_SPACE_CLASS, runText, trimText } from '../library/parse/blocks';

export interface PaneText {
  blocks: readonly Block[];
  chars: number;
}

export interface HeadingLabel {
  number: number | null;
  start: number;
  named: boolean;
  heading: boolean;
  word?: string;
}

const HEADING_TEXT_LIMIT = 60;
const OTHER_TEXT_LIMIT = 30;
const MIN_SECTION = 300;
const MIN_PAIRS = 2;
const NEAR = 0.25;
const MIN_SPAN = 0.2;
const NUMBER_SLOPE_FACTOR = 2.5;
const FALLBACK_SLOPE_FACTOR = 1.6;
const MIN_FALLBACK_LABELS = 4;

const WS = `[${WHITE_SPACE_CLASS}]`;
const NUM = '(?:[0-9０-９]+|[〇零一二两兩三四五六七八九十百千壱弐参]+)';

const chapterLabel = new RegExp(
  `^(?:第${WS}*(${NUM})${WS}*[章話话回节節幕折]|제${WS}*([0-9０-９]+)${WS}*[장화회편])`,
);
const chapterWordLabel = new RegExp(
  `^(?:chapter|chapitre|kapitel|capítulo|capitulo|capitolo|глава)${WS}+([0-9]+|[ivxlcdm]+|[a-z]+(?:[- ][a-z]+)?)(?![a-z])`,
  'i',
);
const bareNumberLabel = new RegExp(`^(${NUM}|[IVXLCDM]+)[.．、。]?$`);
const numberedHeading = new RegExp(
  `^(?:(${NUM})(?:[.．、:：]${WS}*|${WS}+)|([IVXL]+)[.．:：]${WS}*)(?=[^${WHITE_SPACE_CLASS}])`,
);
const wordNumberLabel = new RegExp(
  `^([\\p{L}\\p{M}]+\\.?(?:${WS}+[\\p{L}\\p{M}]+\\.?)?)(?:${WS}*(\\p{Nd}+)|${WS}+([IVXLivxl]+))(?![\\p{L}\\p{M}\\p{Nd}])`,
  'u',
);
const romanNumeral = /^(?:XL|L?X{0,3})(?:IX|IV|V?I{0,3})$/i;

const CJK_DIGITS: Record<string, number> = {
  〇: 0, 零: 0, 一: 1, 二: 2, 两: 2, 兩: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9, 壱: 1, 弐: 2, 参: 3,
};
const CJK_MULTIPLIERS: Record<string, number> = { 十: 10, 百: 100, 千: 1000 };
const ROMAN: Record<string, number> = { i: 1, v: 5, x: 10, l: 50, c: 100, d: 500, m: 1000 };
const SMALL_WORDS = [
  'zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten', 'eleven', 'twelve',
  'thirteen', 'fourteen', 'fifteen', 'sixteen', 'seventeen', 'eighteen', 'nineteen', 'twenty',
];
const TENS_WORDS: Record<string, number> = {
  twenty: 20, thirty: 30, forty: 40, fifty: 50, sixty: 60, seventy: 70, eighty: 80, ninety: 90,
};

const DECIMAL_DIGIT = /\p{Nd}/u;
const MATH_DIGITS_FIRST = 0x1d7ce;
const MATH_DIGITS_LAST = 0x1d7ff;

/** Replaces every decimal digit of any script by the ASCII digit of its value. */
export function unicodeDigits(text: string): string {
  return text.replace(/\p{Nd}/gu, (ch) => {
    const cp = ch.codePointAt(0)!;
    if (cp >= MATH_DIGITS_FIRST && cp <= MATH_DIGITS_LAST) return String((cp - MATH_DIGITS_FIRST) % 10);
    // Digits of a script come in runs of ten from zero: count the digits before this one.
    let steps = 0;
    while (steps < 9 && cp - steps - 1 >= 0 && DECIMAL_DIGIT.test(String.fromCodePoint(cp - steps - 1))) steps++;
    return String(steps);
  });
}

// Own members only: `in` would also find the names every object inherits ("constructor").
const has = (table: object, key: string) => Object.hasOwn(table, key);

function cjkValue(t: string): number | null {
  const chars = [...t];
  if (chars.length === 0 || !chars.every((c) => has(CJK_DIGITS, c) || has(CJK_MULTIPLIERS, c))) return null;
  if (!chars.some((c) => has(CJK_MULTIPLIERS, c))) return Number(chars.map((c) => CJK_DIGITS[c]).join(''));
  let total = 0;
  let pending = 0;
  for (const c of chars) {
    if (has(CJK_DIGITS, c)) pending = CJK_DIGITS[c];
    else {
      total += (pending || 1) * CJK_MULTIPLIERS[c];
      pending = 0;
    }
  }
  return total + pending;
}

function romanValue(t: string): number {
  let sum = 0;
  for (let i = 0; i < t.length; i++) {
    const v = ROMAN[t[i]];
    const next = i + 1 < t.length ? ROMAN[t[i + 1]] : 0;
    sum += next > v ? -v : v;
  }
  return sum;
}

/** The number a label's number text stands for, or null. */
export function parseLabelNumber(text: string): number | null {
  const t = unicodeDigits(trimText(text));
  if (t === '') return null;
  if (/^[0-9]+$/.test(t)) return Number(t);
  const cjk = cjkValue(t);
  if (cjk !== null) return cjk;
  const lower = t.toLowerCase();
  if (/^[ivxlcdm]+$/.test(lower)) return romanNumeral.test(lower) ? romanValue(lower) : null;
  const [w1, w2] = lower.split(/[- ]/);
  if (has(TENS_WORDS, w1)) {
    const unit = SMALL_WORDS.indexOf(w2 ?? '');
    return TENS_WORDS[w1] + (unit >= 1 && unit <= 9 ? unit : 0);
  }
  const small = SMALL_WORDS.indexOf(w1);
  return small >= 0 ? small : null;
}

const numberText = (m: RegExpExecArray) => (m[1] !== undefined ? m[1] : m[2]);

function blockLabel(block: Block): HeadingLabel | null {
  if (block.kind === 'image' || block.aside) return null;
  const text = trimText((block.runs ?? []).map(runText).join(''));
  const heading = block.kind === 'heading';
  if (text === '' || text.length > (heading ? HEADING_TEXT_LIMIT : OTHER_TEXT_LIMIT)) return null;
  const start = block.start;
  const named = chapterLabel.exec(text) ?? chapterWordLabel.exec(text);
  const plain = named ? null : bareNumberLabel.exec(text) ?? (heading ? numberedHeading.exec(text) : null);
  const match = named ?? plain;
  if (match) {
    const number = parseLabelNumber(numberText(match));
    if (number !== null) return { number, start, named: named !== null, heading };
  } else if (heading) {
    const w = wordNumberLabel.exec(text);
    if (w) {
      const number = parseLabelNumber(w[2] !== undefined ? w[2] : w[3]);
      if (number !== null) return { number, start, named: false, heading: true, word: w[1].toLowerCase() };
    }
  }
  return heading ? { number: null, start, named: false, heading: true } : null;
}

/** Keeps word labels ("Part 3") only when they are the book's one numbering scheme. */
function applyWordRule(labels: HeadingLabel[]) {
  const plainCount = labels.filter((l) => l.number !== null && l.word === undefined).length;
  const byWord = new Map<string, number[]>();
  for (const l of labels) if (l.word !== undefined) byWord.set(l.word, [...(byWord.get(l.word) ?? []), l.number!]);
  let commonest: string | null = null;
  for (const [word, numbers] of byWord) {
    if (commonest === null || numbers.length > byWord.get(commonest)!.length) commonest = word;
  }
  const numbers = commonest === null ? [] : byWord.get(commonest)!;
  const qualifies = numbers.length >= 2 && numbers.every((n, i) => i === 0 || n > numbers[i - 1]);
  for (const l of labels) {
    if (l.word === undefined) continue;
    if (plainCount < 2 && qualifies && l.word === commonest) l.named = true;
    else l.number = null;
  }
}

/** The chapter labels of one book that open a section of at least 300 characters, in book order. */
export function headingLabels(blocks: readonly Block[], chars: number): { number: number | null; start: number }[] {
  const labels: HeadingLabel[] = [];
  for (const block of blocks) {
    const label = blockLabel(block);
    if (label) labels.push(label);
  }
  applyWordRule(labels);
  let kept: { number: number | null; start: number }[];
  if (labels.filter((l) => l.named).length >= 2) {
    kept = [];
    for (const l of labels) {
      if (l.named || l.number === null) kept.push({ number: l.number, start: l.start });
      else if (l.heading) kept.push({ number: null, start: l.start });
    }
  } else {
    kept = labels.map((l) => ({ number: l.number, start: l.start }));
  }
  // A numbered label's section runs to the next numbered label, an unnumbered one's to the next label.
  const ends = new Array<number>(kept.length);
  let nextAny = chars;
  let nextNumbered = chars;
  for (let i = kept.length - 1; i >= 0; i--) {
    ends[i] = kept[i].number !== null ? nextNumbered : nextAny;
    nextAny = kept[i].start;
    if (kept[i].number !== null) nextNumbered = kept[i].start;
  }
  return kept.filter((l, i) => ends[i] - l.start >= MIN_SECTION);
}

function popcount32(v: number): number {
  v -= (v >>> 1) & 0x55555555;
  v = (v & 0x33333333) + ((v >>> 2) & 0x33333333);
  return (Math.imul((v + (v >>> 4)) & 0x0f0f0f0f, 0x01010101) >>> 24);
}

// Bits per word of the bit-parallel table: 30, so that a word plus a word plus a carry stays a
// small integer and every step is plain integer arithmetic in both script engines.
const WORD_BITS = 30;
const WORD_MASK = (1 << WORD_BITS) - 1;

/**
 * A longest common subsequence of two integer lists, as index pairs: walking from the start, a
 * match is taken, else the step that keeps the longer common subsequence of the rest (i first on a
 * tie). The lengths of the rests come from a bit-parallel table (one bit per cell), so thousands
 * of headings on each side cost milliseconds and a few megabytes where a table of counters would
 * freeze the page.
 */
export function lcsPairs(x: readonly number[], y: readonly number[]): [number, number][] {
  const n = x.length;
  const m = y.length;
  const pairs: [number, number][] = [];
  if (n === 0 || m === 0) return pairs;
  const words = Math.ceil(m / WORD_BITS);
  // Bit k stands for y[m - 1 - k]: the rows are those of the reversed lists, whose prefixes are our suffixes.
  const matchBits = new Map<number, Int32Array>();
  for (let k = 0; k < m; k++) {
    const v = y[m - 1 - k];
    let bits = matchBits.get(v);
    if (!bits) matchBits.set(v, (bits = new Int32Array(words)));
    bits[(k / WORD_BITS) | 0] |= 1 << k % WORD_BITS;
  }
  // rows[p]: after the last p items of x; a zero bit marks a step up of the common length.
  // ones[p]: the set bits of rows[p] before each word, so a length is read in constant time.
  const rows = new Int32Array((n + 1) * words);
  const ones = new Int32Array((n + 1) * (words + 1));
  rows.fill(WORD_MASK, 0, words);
  for (let w = 0; w < words; w++) ones[w + 1] = ones[w] + WORD_BITS;
  for (let p = 1; p <= n; p++) {
    const bits = matchBits.get(x[n - p]);
    const prev = (p - 1) * words;
    const cur = p * words;
    const count = p * (words + 1);
    let carry = 0;
    for (let w = 0; w < words; w++) {
      const v = rows[prev + w];
      const u = bits ? v & bits[w] : 0;
      const sum = v + u + carry;
      carry = sum >>> WORD_BITS;
      const next = (sum | (v & ~u)) & WORD_MASK;
      rows[cur + w] = next;
      ones[count + w + 1] = ones[count + w] + popcount32(next);
    }
  }
  // Length of the common subsequence of x[i..] and y[j..].
  const rest = (i: number, j: number): number => {
    const q = m - j;
    const row = n - i;
    const full = (q / WORD_BITS) | 0;
    const partial = q - full * WORD_BITS;
    let set = ones[row * (words + 1) + full];
    if (partial) set += popcount32(rows[row * words + full] & ((1 << partial) - 1));
    return q - set;
  };
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (x[i] === y[j]) {
      pairs.push([i, j]);
      i++;
      j++;
    } else if (rest(i + 1, j) >= rest(i, j + 1)) i++;
    else j++;
  }
  return pairs;
}

/** Keeps a pair when it is the first or when both its coordinates pass the last kept pair's. */
export function increasingPairs(pairs: readonly Anchor[]): Anchor[] {
  const out: Anchor[] = [];
  for (const p of pairs) {
    const last = out[out.length - 1];
    if (!last || (p[0] > last[0] && p[1] > last[1])) out.push(p);
  }
  return out;
}

/** Whether every step between neighbouring pairs has a slope within factor of the ratio. */
export function slopesWithin(pairs: readonly Anchor[], ratio: number, factor: number): boolean {
  for (let k = 1; k < pairs.length; k++) {
    const slope = (pairs[k][1] - pairs[k - 1][1]) / (pairs[k][0] - pairs[k - 1][0]);
    if (!(slope >= ratio / factor && slope <= ratio * factor)) return false;
  }
  return true;
}

/** Whether a pair of offsets lies at about the same place of both books. */
export function nearPair(pair: Anchor, mainChars: number, companionChars: number): boolean {
  return Math.abs(pair[0] / mainChars - pair[1] / companionChars) <= NEAR;
}

/** Anchors at the starts of the chapters whose numbers the two editions share, or none. */
export function alignByHeadings(main: PaneText, companion: PaneText): Anchor[] {
  if (main.chars === 0 || companion.chars === 0) return [];
  const la = headingLabels(main.blocks, main.chars);
  const lb = headingLabels(companion.blocks, companion.chars);
  const near = (p: Anchor) => nearPair(p, main.chars, companion.chars);
  const ratio = companion.chars / main.chars;
  const na = la.filter((l) => l.number !== null);
  const nb = lb.filter((l) => l.number !== null);
  const matched = lcsPairs(na.map((l) => l.number!), nb.map((l) => l.number!))
    .map(([i, j]): Anchor => [na[i].start, nb[j].start])
    .filter(near);
  const pairs = increasingPairs(matched);
  if (pairs.length >= MIN_PAIRS) {
    const span = pairs[pairs.length - 1][0] - pairs[0][0];
    return span >= MIN_SPAN * main.chars && slopesWithin(pairs, ratio, NUMBER_SLOPE_FACTOR) ? pairs : [];
  }
  if (la.length >= MIN_FALLBACK_LABELS && la.length === lb.length) {
    const byOrder = la.map((l, k): Anchor => [l.start, lb[k].start]);
    if (byOrder.every(near) && slopesWithin(byOrder, ratio, FALLBACK_SLOPE_FACTOR)) return increasingPairs(byOrder);
  }
  return [];
}
