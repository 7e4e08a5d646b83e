// Alignment by an AI reading of the two tables of contents: each book's sections (headings and
// chapter starts) are listed with their positions, a chat model pairs them, and the pairs that
// pass the same plausibility tests as the heading alignment become anchors.
import type { Anchor } from '../library/records';
import { runText, trimText } from '../library/parse/blocks';
import { askGateway } from '../ai/gateway';
import { checkJsonText } from '../ai/limits';
import type { GatewayReply } from '../ai/gateway';
import { increasingPairs, nearPair, slopesWithin, type PaneText } from './headings';

export interface TocSection {
  title: string;
  start: number;
}

const ENTRY_TITLE_LIMIT = 50;
const SECTION_TITLE_LIMIT = 100;
const SHORT_BLOCK = 30;
const CLUSTER_DISTANCE = 300;
const MIN_SECTION = 300;
const MAX_CLUSTER = 3;
const MAX_SECTIONS = 250;
const MIN_SECTIONS = 2;
const TIME_LIMIT_MS = 40_000;
const MAX_TOKENS = 4000;
const SLOPE_FACTOR = 2.5;
const MIN_PAIRS = 2;

export const TOC_TIMED_OUT = 'AI 迟迟没有回答';
export const TOC_CUT_OFF = '章节太多，AI 的回答没说完';

export const tocSystemPrompt = [
  'You align the tables of contents of two editions of the same book (for example the original and a translation, usually in different languages).',
  'You get two numbered lists, A and B. Each line is: index, how far into the book the section starts (percent), and its heading or opening words.',
  'Find the sections that are the same chapter in both editions. Headings are translations of each other, so match by meaning, chapter number and position.',
  'Rules:',
  "- Only pair sections you are confident are the same chapter. Skip front and back matter that exists in only one edition (prefaces, translator's notes, afterwords, copyright pages).",
  '- Pairs must be in increasing order in both lists; each index may be used at most once.',
  '- Answer with JSON only, no explanation: {"pairs":[[indexInA,indexInB],...]}. If nothing can be paired, answer {"pairs":[]}.',
].join('\n');

/** The sections of a book: clusters of at most three nearby entries that open 300 characters or more. */
export function tocSections(blocks: PaneText['blocks'], chars: number): TocSection[] {
  const entries: TocSection[] = [];
  for (const block of blocks) {
    if (block.kind === 'image' || block.aside || (block.kind !== 'heading' && !block.first)) continue;
    const text = trimText((block.runs ?? []).map(runText).join(''));
    if (text === '') continue;
    const titled = block.kind === 'heading' || text.length <= SHORT_BLOCK;
    entries.push({ title: titled ? text.slice(0, ENTRY_TITLE_LIMIT) : '', start: block.start });
  }
  const sections: TocSection[] = [];
  let k = 0;
  while (k < entries.length) {
    let last = k;
    while (last + 1 < entries.length && entries[last + 1].start - entries[last].start < CLUSTER_DISTANCE) last++;
    const size = (last + 1 < entries.length ? entries[last + 1].start : chars) - entries[last].start;
    if (last - k + 1 <= MAX_CLUSTER && size >= MIN_SECTION) {
      const title = entries.slice(k, last + 1).map((e) => e.title).filter((t) => t !== '').join(' / ');
      sections.push({ title: title.slice(0, SECTION_TITLE_LIMIT), start: entries[k].start });
    }
    k = last + 1;
  }
  return sections.length > MAX_SECTIONS ? [] : sections;
}

export function canAlignByToc(main: PaneText, companion: PaneText): boolean {
  return tocSections(main.blocks, main.chars).length >= MIN_SECTIONS
    && tocSections(companion.blocks, companion.chars).length >= MIN_SECTIONS;
}

/** One book's listing for the model: "3 | 12% | 第三章 雨夜" per section. */
export function tocListing(label: string, sections: readonly TocSection[], chars: number): string {
  const lines = sections.map((s, i) => {
    // Halves up in integers: start / chars × 100 + 1/2 in floating point can land just below a whole number.
    const twice = 200 * s.start + chars;
    const percent = chars > 0 ? (twice - (twice % (2 * chars))) / (2 * chars) : 0;
    return `${i} | ${percent}% | ${s.title === '' ? '(no heading)' : s.title}`;
  });
  return `${label}:\n${lines.join('\n')}`;
}

/** The model's `pairs` list, from the whole brace stretch or else from the first single object that has one. */
export function parseTocPairs(text: string): unknown[] | null {
  const candidates: string[] = [];
  const first = text.indexOf('{');
  const last = text.lastIndexOf('}');
  if (first >= 0 && last > first) candidates.push(text.slice(first, last + 1));
  for (const m of text.matchAll(/\{[^{}]*\}/g)) candidates.push(m[0]);
  for (const candidate of candidates) {
    try {
      checkJsonText(candidate);
      const value: unknown = JSON.parse(candidate);
      const pairs = value !== null && typeof value === 'object' ? (value as { pairs?: unknown }).pairs : undefined;
      if (Array.isArray(pairs)) return pairs;
    } catch {
      // not JSON, or past the limits: try the next stretch
    }
  }
  return null;
}

interface TocBook {
  chars: number;
  sections: readonly TocSection[];
}

// The model's answer is untrusted: an index counts only as a whole number naming a section.
const sectionAt = (sections: readonly TocSection[], index: unknown) =>
  Number.isInteger(index) && (index as number) >= 0 && (index as number) < sections.length
    ? sections[index as number]
    : undefined;

/** Anchors of the model's index pairs that sit at about the same place of both books, or none. */
export function validateTocPairs(main: TocBook, companion: TocBook, pairs: unknown): Anchor[] {
  if (!Array.isArray(pairs) || main.chars === 0 || companion.chars === 0) return [];
  const anchors: Anchor[] = [];
  for (const element of pairs) {
    if (!Array.isArray(element)) continue;
    const a = sectionAt(main.sections, element[0]);
    const b = sectionAt(companion.sections, element[1]);
    if (a && b) anchors.push([a.start, b.start]);
  }
  anchors.sort((p, q) => p[0] - q[0]);
  const kept = increasingPairs(anchors.filter((p) => nearPair(p, main.chars, companion.chars)));
  return kept.length >= MIN_PAIRS && slopesWithin(kept, companion.chars / main.chars, SLOPE_FACTOR) ? kept : [];
}

/** Asks the AI gateway to pair the two tables of contents; resolves with anchors, possibly none. */
export async function alignByToc(main: PaneText, companion: PaneText): Promise<Anchor[]> {
  const sA = tocSections(main.blocks, main.chars);
  const sB = tocSections(companion.blocks, companion.chars);
  if (sA.length < MIN_SECTIONS || sB.length < MIN_SECTIONS) return [];
  const request = {
    system: tocSystemPrompt,
    messages: [{
      role: 'user' as const,
      content: `${tocListing('A', sA, main.chars)}\n\n${tocListing('B', sB, companion.chars)}`,
    }],
    effort: 'low',
    max_tokens: MAX_TOKENS,
  };
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(TOC_TIMED_OUT)), TIME_LIMIT_MS);
  });
  let reply: GatewayReply;
  try {
    // A late answer after the time-out is simply dropped.
    reply = await Promise.race([askGateway(request), timeout]);
  } finally {
    clearTimeout(timer);
  }
  if (reply.stop === 'max_tokens') throw new Error(TOC_CUT_OFF);
  return validateTocPairs(
    { chars: main.chars, sections: sA },
    { chars: companion.chars, sections: sB },
    parseTocPairs(typeof reply.text === 'string' ? reply.text : ''),
  );
}
