// One XHTML document of a book's spine into a flat list of blocks (paragraphs, headings, images)
// with inline runs, and the numbering of a whole book's characters. Offsets count UTF-16 code
// units of runText; an inline image counts as one character (U+FFFC).

import { serializeMathml } from './mathml';
import type { AsideKind, Block, ImageResolver, RawBlock, Run } from './types';

/** The page's white-space characters (a regular-expression class body). */
export const WHITE_SPACE_CLASS = '\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff';
const WS_RUN = new RegExp(`[${WHITE_SPACE_CLASS}]+`, 'g');
const BLANK = new RegExp(`^[${WHITE_SPACE_CLASS}]*$`);

function isWhiteSpaceCode(c: number): boolean {
  return (
    (c >= 0x09 && c <= 0x0d) || c === 0x20 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

export function isWhiteSpace(ch: string): boolean {
  return ch.length > 0 && BLANK.test(ch);
}

function trimStart(text: string): string {
  let i = 0;
  while (i < text.length && isWhiteSpaceCode(text.charCodeAt(i))) i++;
  return i === 0 ? text : text.slice(i);
}

function trimEnd(text: string): string {
  let i = text.length;
  while (i > 0 && isWhiteSpaceCode(text.charCodeAt(i - 1))) i--;
  return i === text.length ? text : text.slice(0, i);
}

export function trimText(text: string): string {
  return trimEnd(trimStart(text));
}

const collapse = (text: string) => text.replace(WS_RUN, ' ');

const OBJECT_REPLACEMENT = '\uFFFC';

export function runText(run: Run): string {
  if (typeof run === 'string') return run;
  if ('image' in run) return OBJECT_REPLACEMENT;
  return run.base;
}

const BLOCK_ELEMENTS = new Set([
  'address', 'article', 'aside', 'blockquote', 'body', 'br', 'dd', 'div', 'dl', 'dt', 'figcaption', 'figure',
  'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hr', 'li', 'main', 'nav', 'ol', 'p', 'pre',
  'section', 'table', 'tbody', 'thead', 'tr', 'ul',
]);
const SKIPPED_ELEMENTS = new Set(['script', 'style', 'head', 'title', 'rt', 'rp', 'template', 'noscript']);
const HEADINGS = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6']);
const NOTE_TYPES = new Set([
  'footnote', 'footnotes', 'endnote', 'endnotes', 'rearnote', 'rearnotes', 'doc-footnote', 'doc-endnotes',
]);
const NOTE_CLASSES = new Set(['footnote', 'footnotes', 'endnote', 'endnotes', 'tei-list-footnotes', 'tei-notetext']);

const XLINK_NS = 'http://www.w3.org/1999/xlink';
const OPS_NS = 'http://www.idpf.org/2007/ops';

// CJK line breaks: a break (spaces and tabs, a line end, then any spaces, tabs and line ends)
// between two CJK characters, or between a CJK character and one of a few punctuation marks.
const CJK = '\\p{Script=Han}\\p{Script=Hiragana}\\p{Script=Katakana}\\u3000-\\u303f\\uff01-\\uff60\\u30fb\\u30fc\\uff61-\\uff9f';
const CJK_PUNCT = '\\u2014\\u2015\\u2018\\u2019\\u201c\\u201d\\u2026\\ufffc';
const IS_CJK = new RegExp(`^[${CJK}]$`, 'u');
const IS_CJK_PUNCT = new RegExp(`^[${CJK_PUNCT}]$`, 'u');

/** The code point that ends just before `at`, as a string. */
function pointBefore(text: string, at: number): string {
  const low = text.charCodeAt(at - 1);
  if (at >= 2 && low >= 0xdc00 && low <= 0xdfff) {
    const high = text.charCodeAt(at - 2);
    if (high >= 0xd800 && high <= 0xdbff) return text.slice(at - 2, at);
  }
  return text.slice(at - 1, at);
}

function pointAt(text: string, at: number): string {
  return String.fromCodePoint(text.codePointAt(at)!);
}

/**
 * Stretches [from, to) of CJK line breaks: spaces and tabs, a line end, then spaces, tabs and line
 * ends, standing between two CJK characters, or between a CJK character and one of the punctuation
 * marks (in either order).
 */
function cjkBreaks(text: string): Array<[number, number]> {
  const cuts: Array<[number, number]> = [];
  let search = 0;
  for (;;) {
    const n = text.indexOf('\n', search);
    const r = text.indexOf('\r', search);
    const end = n < 0 ? r : r < 0 ? n : Math.min(n, r);
    if (end < 0) return cuts;
    let from = end;
    while (from > 0 && (text[from - 1] === ' ' || text[from - 1] === '\t')) from--;
    let to = end + 1;
    while (to < text.length && ' \t\r\n'.includes(text[to])) to++;
    search = to;
    if (from === 0 || to >= text.length) continue;
    const before = pointBefore(text, from);
    const after = pointAt(text, to);
    const cjkBefore = IS_CJK.test(before);
    const cjkAfter = IS_CJK.test(after);
    if ((cjkBefore && (cjkAfter || IS_CJK_PUNCT.test(after))) || (cjkAfter && IS_CJK_PUNCT.test(before))) {
      cuts.push([from, to]);
    }
  }
}

export function removeCjkBreaks(text: string): string {
  const cuts = cjkBreaks(text);
  if (cuts.length === 0) return text;
  let out = '';
  let pos = 0;
  for (const [a, b] of cuts) {
    out += text.slice(pos, a);
    pos = b;
  }
  return out + text.slice(pos);
}

const LIST_MARKER =
  /^(?:[\u2022\u00b7\u25aa\u2023\u25e6\u25cf\u25cb\u2219]|[(\uff08][A-Za-z0-9]{1,3}[)\uff09]|[0-9]{1,3}[)\uff09.\uff0e\u3001])$/;

function localName(el: Element): string {
  return el.localName.toLowerCase();
}

function words(value: string | null): string[] {
  return value ? value.split(/[\t\n\f\r ]+/).filter(Boolean) : [];
}

/**
 * Text of a subtree (text nodes only), leaving out elements for which `skip` holds. The texts of
 * formulas, scripts and rubies always leave out the skipped elements (rt and rp among them), so no
 * script or style source ever shows as text.
 */
function textOf(node: Node, skip: (name: string) => boolean): string {
  let out = '';
  for (let child = node.firstChild; child; child = child.nextSibling) {
    if (child.nodeType === 3) out += child.nodeValue ?? '';
    else if (child.nodeType === 1 && !skip(localName(child as Element))) out += textOf(child, skip);
  }
  return out;
}

function hasDescendant(el: Element, names: string[]): boolean {
  for (const d of Array.from(el.getElementsByTagName('*'))) if (names.includes(localName(d))) return true;
  return false;
}

function imageReference(el: Element): string {
  return el.getAttribute('src') || el.getAttribute('href') || el.getAttributeNS(XLINK_NS, 'href') || '';
}

const INLINE_CLASS = /gaiji|inline|emoji/i;
const PLAIN_NUMBER = /^\s*(\d+(\.\d*)?|\.\d+)\s*$/;
const EM_SIZE = /(?:^|[;\s])(?:width|height)\s*:\s*[\d.]+\s*(?:em|ex)\b/;

function isInlineImage(el: Element): boolean {
  if (INLINE_CLASS.test(el.getAttribute('class') ?? '')) return true;
  const size = el.hasAttribute('height') ? el.getAttribute('height') : el.getAttribute('width');
  if (size !== null && PLAIN_NUMBER.test(size)) {
    const n = Number(size);
    if (n > 0 && n <= 48) return true;
  }
  return EM_SIZE.test(el.getAttribute('style') ?? '');
}

function asideKindOf(el: Element, name: string): AsideKind | undefined {
  const cls = el.getAttribute('class') ?? '';
  if (/(?:^| )pg-boilerplate(?: |$)/.test(cls)) return 'boiler';
  const typed = [el.getAttribute('epub:type'), el.getAttributeNS(OPS_NS, 'type'), el.getAttribute('role')];
  if (typed.some((v) => words(v).some((w) => NOTE_TYPES.has(w)))) return 'note';
  if ((BLOCK_ELEMENTS.has(name) || name === 'td' || name === 'th') && words(cls).some((w) => NOTE_CLASSES.has(w))) {
    return 'note';
  }
  return undefined;
}

function bodyOf(doc: Document): Element | null {
  return doc.body ?? doc.getElementsByTagNameNS('*', 'body')[0] ?? doc.documentElement;
}

/** Cleans a run list at a flush; null when nothing readable is left. */
function cleanRuns(input: Run[]): Run[] | null {
  // 1. Join neighbouring texts.
  let runs: Run[] = [];
  for (const run of input) {
    const last = runs.length - 1;
    if (typeof run === 'string' && last >= 0 && typeof runs[last] === 'string') runs[last] = (runs[last] as string) + run;
    else runs.push(run);
  }
  // 2. CJK line breaks, found in the whole line, removed only from text runs.
  const joined = runs.map(runText).join('');
  const cuts = cjkBreaks(joined);
  if (cuts.length > 0) {
    let at = 0;
    runs = runs.map((run) => {
      const text = runText(run);
      const from = at;
      at += text.length;
      if (typeof run !== 'string') return run;
      let out = '';
      let pos = from;
      for (const [a, b] of cuts) {
        if (b <= pos || a >= at) continue;
        out += joined.slice(pos, Math.max(a, pos));
        pos = Math.min(b, at);
      }
      return out + joined.slice(pos, at);
    });
  }
  // 3. White-space runs become one space.
  runs = runs.map((run) => (typeof run === 'string' ? collapse(run) : run));
  // 4. Trim the ends of the line.
  if (typeof runs[0] === 'string') runs[0] = trimStart(runs[0] as string);
  const lastIndex = runs.length - 1;
  if (typeof runs[lastIndex] === 'string') runs[lastIndex] = trimEnd(runs[lastIndex] as string);
  // 5, 6. Drop empty runs; a line of nothing but white space is no block.
  runs = runs.filter((run) => runText(run).length > 0);
  return runs.some((run) => trimStart(runText(run)).length > 0) ? runs : null;
}

/** A cleaned paragraph is trimmed, so a marker is at most five code units long. */
function isListMarker(runs: Run[]): boolean {
  let length = 0;
  for (const run of runs) length += runText(run).length;
  return length <= 8 && LIST_MARKER.test(trimText(runs.map(runText).join('')));
}

function joinListMarkers(blocks: RawBlock[]): RawBlock[] {
  const out: RawBlock[] = [];
  for (const block of blocks) {
    const before = out[out.length - 1];
    if (
      before &&
      before.kind === 'para' &&
      block.kind === 'para' &&
      before.aside === block.aside &&
      isListMarker(before.runs ?? [])
    ) {
      out[out.length - 1] = { ...block, runs: [...(before.runs ?? []), ' ', ...(block.runs ?? [])] };
    } else {
      out.push(block);
    }
  }
  return out;
}

/** The blocks of one document, without offsets. `resolve` maps an image reference to an archive path. */
export function extractBlocks(doc: Document, resolve: ImageResolver): RawBlock[] {
  const blocks: RawBlock[] = [];
  let runs: Run[] = [];
  let heading = false;
  let aside: AsideKind | undefined;

  const withAside = <T extends RawBlock>(block: T): T => (aside ? { ...block, aside } : block);

  const flush = () => {
    const cleaned = cleanRuns(runs);
    runs = [];
    if (cleaned) blocks.push(withAside({ kind: heading ? 'heading' : 'para', runs: cleaned }));
  };

  const visit = (node: Node): void => {
    if (node.nodeType === 3) {
      runs.push(node.nodeValue ?? '');
      return;
    }
    if (node.nodeType !== 1) return;
    const el = node as Element;
    const name = localName(el);
    if (SKIPPED_ELEMENTS.has(name)) return;

    if (name === 'img' || name === 'image') {
      const ref = imageReference(el);
      if (!ref || /^data:/i.test(ref)) return;
      const path = resolve(ref);
      if (path === null) return;
      if (name === 'img' && isInlineImage(el)) {
        runs.push({ image: path });
      } else {
        flush();
        blocks.push(withAside({ kind: 'image', path }));
      }
      return;
    }

    if (name === 'math') {
      const alt = el.getAttribute('alttext');
      const source = alt ? alt : textOf(el, (n) => n.startsWith('annotation') || SKIPPED_ELEMENTS.has(n));
      const base = trimText(collapse(source));
      if (base) runs.push({ base, math: serializeMathml(el) });
      return;
    }

    if ((name === 'sup' || name === 'sub') && !hasDescendant(el, ['img', 'math'])) {
      const base = trimText(collapse(textOf(el, (n) => SKIPPED_ELEMENTS.has(n))));
      if (base) runs.push({ base, script: name });
      return;
    }

    if (name === 'ruby') {
      const reading = trimText(
        Array.from(el.getElementsByTagNameNS('*', 'rt')).map((rt) => textOf(rt, () => false)).join(''),
      );
      const base = collapse(removeCjkBreaks(textOf(el, (n) => SKIPPED_ELEMENTS.has(n))));
      if (!BLANK.test(base)) runs.push(reading ? { base, rt: reading } : base);
      return;
    }

    const kind = aside ? undefined : asideKindOf(el, name);
    const blockLevel = BLOCK_ELEMENTS.has(name) || kind !== undefined;
    if (blockLevel) flush();
    if (kind) aside = kind;
    const headingBefore = heading;
    if (HEADINGS.has(name)) heading = true;
    for (let child = el.firstChild; child; child = child.nextSibling) visit(child);
    if (name === 'td' || name === 'th') runs.push(' ');
    if (blockLevel) flush();
    if (kind) aside = undefined;
    heading = headingBefore;
  };

  const body = bodyOf(doc);
  if (body) visit(body);
  flush();
  return joinListMarkers(blocks);
}

/** Numbers a book's characters: each block's start and length, and the total. */
export function blockTable(blocks: RawBlock[]): { blocks: Block[]; chars: number } {
  let offset = 0;
  const out = blocks.map((block): Block => {
    const length =
      block.kind === 'image' || block.aside ? 0 : (block.runs ?? []).reduce((n, run) => n + runText(run).length, 0);
    const numbered: Block = { ...block, start: offset, length };
    offset += length;
    return numbered;
  });
  return { blocks: out, chars: offset };
}
