// The assistant's search of the whole book: the paragraphs that bear on a question, found by
// sentence vectors where the app offers them and by shared words and character pairs otherwise,
// with the book's chapter headings and where each passage lies relative to the reader.
import { embedForSearch, type SearchedBook } from '../../align/queue';
import { textParagraphs, type Paragraph } from '../../align/paragraphs';
import type { Block, Run } from '../../library/parse/types';

export const MAX_PASSAGES = 10;
export const PASSAGE_CHARS = 700;
export const RESULT_CHARS = 7000;
export const MAX_HEADINGS = 80;
export const HEADING_CHARS = 1800;

/**
 * The paragraph vectors of each parsed book, keyed by its block list: a book parsed again gets
 * new blocks and is embedded again. Only a finished embedding is kept.
 */
const passageVectors = new WeakMap<readonly Block[], ArrayLike<number>[]>();

// ---- lexical terms ----

const LATIN_WORD = /[a-z\u00c0-\u024f]{3,}/g;
const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u;

/** 1 for every code unit of the Basic Multilingual Plane in the Han, Hiragana or Katakana script. */
let cjkTable: Uint8Array | null = null;
function cjkUnits(): Uint8Array {
  if (!cjkTable) {
    cjkTable = new Uint8Array(0x10000);
    for (let c = 0x2e80; c < 0x10000; c++) {
      if (c >= 0xd800 && c <= 0xdfff) continue;
      if (CJK.test(String.fromCharCode(c))) cjkTable[c] = 1;
    }
  }
  return cjkTable;
}

/**
 * Calls `pair` with each two neighbouring code units (as one number) of the text that is left when
 * every character outside the Han, Hiragana and Katakana scripts is taken out.
 */
function forEachCjkPair(text: string, pair: (key: number) => void) {
  const table = cjkUnits();
  let prev = -1;
  const take = (unit: number) => {
    if (prev >= 0) pair(prev * 0x10000 + unit);
    prev = unit;
  };
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x2e80) continue;
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const low = text.charCodeAt(i + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        i++;
        if (CJK.test(String.fromCharCode(c, low))) {
          take(c);
          take(low);
        }
        continue;
      }
    }
    if (table[c]) take(c);
  }
}

/** A text's search terms: Latin words of three letters or more, lower-cased, and CJK character pairs. */
export interface SearchTerms {
  words: Set<string>;
  /** Pairs of code units as high × 65536 + low. */
  pairs: Set<number>;
}

export function searchTerms(text: string): SearchTerms {
  const words = new Set(text.toLowerCase().match(LATIN_WORD) ?? []);
  const pairs = new Set<number>();
  forEachCjkPair(text, (key) => pairs.add(key));
  return { words, pairs };
}

/** How many distinct terms of the question a paragraph shares with it. */
function sharedTerms(question: SearchTerms, text: string): number {
  let score = 0;
  if (question.words.size) {
    const seen = new Set<string>();
    for (const word of text.toLowerCase().match(LATIN_WORD) ?? []) {
      if (question.words.has(word) && !seen.has(word)) {
        seen.add(word);
        score++;
      }
    }
  }
  if (question.pairs.size) {
    const seen = new Set<number>();
    forEachCjkPair(text, (key) => {
      if (question.pairs.has(key) && !seen.has(key)) {
        seen.add(key);
        score++;
      }
    });
  }
  return score;
}

// ---- scores ----

function dot(a: ArrayLike<number>, b: ArrayLike<number>): number {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += a[i] * b[i];
  return sum;
}

/** Scores by sentence vectors, or undefined where there are none. */
async function vectorScores(
  blocks: readonly Block[],
  paragraphs: Paragraph[],
  question: string,
  isAborted: () => boolean,
  book: SearchedBook | undefined,
): Promise<number[] | undefined> {
  const cached = passageVectors.get(blocks);
  if (cached) {
    const asked = embedForSearch && (await embedForSearch([question], isAborted));
    return asked && cached.map((v) => dot(v, asked[0]));
  }
  const texts = [question, ...paragraphs.map((p) => p.text)];
  const vectors = embedForSearch && (await embedForSearch(texts, isAborted, book));
  if (!vectors) return undefined;
  const [asked, ...rest] = vectors;
  passageVectors.set(blocks, rest);
  return rest.map((v) => dot(v, asked));
}

function lexicalScores(paragraphs: Paragraph[], question: string): number[] {
  const terms = searchTerms(question);
  if (terms.words.size === 0 && terms.pairs.size === 0) return paragraphs.map(() => 0);
  return paragraphs.map((p) => sharedTerms(terms, p.text));
}

/** The indices of the best paragraphs (equal scores in book order), in book order. */
export function bestParagraphs(scores: readonly number[], count = MAX_PASSAGES): number[] {
  const order = scores.map((_, i) => i);
  order.sort((a, b) => scores[b] - scores[a] || a - b);
  return order.slice(0, count).sort((a, b) => a - b);
}

// ---- the result ----

function headingRunText(run: Run): string {
  if (typeof run === 'string') return run;
  if ('image' in run) return '';
  return run.base;
}

function headingList(blocks: readonly Block[]): string[] {
  const out: string[] = [];
  for (const block of blocks) {
    if (out.length >= MAX_HEADINGS) break;
    if (block.kind !== 'heading' || block.aside) continue;
    const text = (block.runs ?? []).map(headingRunText).join('');
    if (text.trim()) out.push(text);
  }
  return out;
}

/**
 * The passages of a book that may bear on a question, with its chapter headings, as material text;
 * empty for a book without text paragraphs. `offset` is the reader's place: a passage whose block
 * starts after it is marked unread.
 */
export async function retrievePassages(
  blocks: readonly Block[],
  chars: number,
  offset: number,
  question: string,
  isAborted: () => boolean = () => false,
  /** The stored book these blocks are of: its stored paragraph vectors are reused. */
  book?: SearchedBook,
): Promise<string> {
  const paragraphs = textParagraphs(blocks);
  if (paragraphs.length === 0) return '';
  const scores =
    (await vectorScores(blocks, paragraphs, question, isAborted, book)) ?? lexicalScores(paragraphs, question);
  const chosen = bestParagraphs(scores).map((i) => paragraphs[i]);

  let out = '';
  const headings = headingList(blocks);
  if (headings.length) out += 'Chapter headings of the book:\n' + headings.join('\n').slice(0, HEADING_CHARS) + '\n\n';
  out += 'Passages from elsewhere in the book that may be relevant to the question:\n';
  for (const p of chosen) {
    const start = blocks[p.index].start;
    const at = Math.round((start / chars) * 100);
    const line = `[at ${at}%${start > offset ? ', unread' : ''}] ${p.text.slice(0, PASSAGE_CHARS)}\n`;
    if (out.length + line.length > RESULT_CHARS) break;
    out += line;
  }
  return out;
}
