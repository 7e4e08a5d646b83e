// The small Markdown subset of the assistant's answers, parsed into plain data. Every prefix of a
// text parses (an open fence is code, half a table is a paragraph), and nothing here ever becomes
// markup: the renderer makes elements and text nodes from these values.

export type MdInline = string | { tag: 'strong' | 'code' | 'em'; text: string };

export interface MdListItem {
  text: string;
  /** The number the item shows; without one the list counts on from the item before. */
  value?: number;
}

export type MdBlock =
  | { kind: 'pre'; text: string }
  | { kind: 'h4'; text: string }
  | { kind: 'hr' }
  | { kind: 'table'; head: string[]; rows: string[][] }
  | { kind: 'list'; ordered: boolean; items: MdListItem[] }
  | { kind: 'quote'; text: string }
  | { kind: 'p'; text: string };

const BLANK = /^\s*$/;
const FENCE = /^\s*```/;
const HEADING = /^\s*#{1,6}\s+(.*)$/;
const RULE = /^\s*([-*_])(?:\s*\1){2,}\s*$/;
const BULLET = /^\s*[-*+\u2022]\s+(.*)$/;
const NUMBERED = /^\s*(\d+)[.)]\s+(.*)$/;
const QUOTE = /^\s*> ?(.*)$/;
const INDENTED = /^\s/;
const SEPARATOR_CELL = /^\s*:?-{2,}:?\s*$/;

function isSeparator(line: string): boolean {
  let body = line.trim();
  if (body.startsWith('|')) body = body.slice(1);
  if (body.endsWith('|')) body = body.slice(0, -1);
  return body.split('|').every((cell) => SEPARATOR_CELL.test(cell));
}

function cells(line: string): string[] {
  let body = line.trim();
  if (body.startsWith('|')) body = body.slice(1);
  if (body.endsWith('|')) body = body.slice(0, -1);
  return body.split('|').map((cell) => cell.trim());
}

function opensTable(lines: string[], i: number): boolean {
  return lines[i].includes('|') && i + 1 < lines.length && isSeparator(lines[i + 1]);
}

/** Splits an answer into its blocks. */
export function parseMarkdown(text: string): MdBlock[] {
  const lines = text.replace(/\r/g, '').split('\n');
  const blocks: MdBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (BLANK.test(line)) {
      i++;
      continue;
    }
    if (FENCE.test(line)) {
      const code: string[] = [];
      i++;
      while (i < lines.length && !FENCE.test(lines[i])) code.push(lines[i++]);
      i++; // the closing fence, when there is one
      blocks.push({ kind: 'pre', text: code.join('\n') });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: 'h4', text: heading[1].trim() });
      i++;
      continue;
    }
    if (RULE.test(line)) {
      blocks.push({ kind: 'hr' });
      i++;
      continue;
    }
    if (opensTable(lines, i)) {
      const head = cells(line);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && lines[i].includes('|')) rows.push(cells(lines[i++]));
      const width = Math.max(head.length, ...rows.map((r) => r.length));
      const pad = (r: string[]) => [...r, ...Array<string>(width - r.length).fill('')];
      blocks.push({ kind: 'table', head: pad(head), rows: rows.map(pad) });
      continue;
    }
    if (BULLET.test(line) || NUMBERED.test(line)) {
      i = readList(lines, i, blocks);
      continue;
    }
    if (QUOTE.test(line)) {
      const rests: string[] = [];
      let m: RegExpExecArray | null;
      while (i < lines.length && !BLANK.test(lines[i]) && (m = QUOTE.exec(lines[i]))) {
        rests.push(m[1]);
        i++;
      }
      blocks.push({ kind: 'quote', text: rests.join('\n') });
      continue;
    }
    const para = [line];
    i++;
    while (i < lines.length) {
      const next = lines[i];
      if (
        BLANK.test(next) ||
        FENCE.test(next) ||
        HEADING.test(next) ||
        BULLET.test(next) ||
        NUMBERED.test(next) ||
        QUOTE.test(next) ||
        opensTable(lines, i)
      )
        break;
      para.push(next);
      i++;
    }
    blocks.push({ kind: 'p', text: para.join('\n') });
  }
  return blocks;
}

/** Reads the list that starts at line i; returns the index of the first line after it. */
function readList(lines: string[], i: number, blocks: MdBlock[]): number {
  const ordered = !BULLET.test(lines[i]);
  const own = ordered ? NUMBERED : BULLET;
  const items: MdListItem[] = [];
  let counter = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (BLANK.test(line)) {
      let j = i + 1;
      while (j < lines.length && BLANK.test(lines[j])) j++;
      if (j < lines.length && !RULE.test(lines[j]) && (own.test(lines[j]) || INDENTED.test(lines[j]))) {
        i = j;
        continue;
      }
      break;
    }
    // A rule line is a rule even where it has the form of a bullet item.
    if (RULE.test(line)) break;
    const m = own.exec(line);
    if (m) {
      if (ordered) {
        const n = Number(m[1]);
        if (counter === 0 || n > counter) {
          items.push({ text: m[2], value: n });
          counter = n;
        } else {
          items.push({ text: m[2] });
          counter += 1;
        }
      } else {
        items.push({ text: m[1] });
      }
    } else if (INDENTED.test(line)) {
      items[items.length - 1].text += '\n' + line.trim();
    } else {
      break;
    }
    i++;
  }
  blocks.push({ kind: 'list', ordered, items });
  return i;
}

// One scan; at each place the alternatives are tried in this order of preference.
const INLINE = /\*\*([^*]+)\*\*|__([^_]+)__|`([^`]+)`|\*([^*\s][^*]*)\*|\[([^\]]+)\]\([^)\s]*\)/g;

/** The inline pieces of one block: plain text, bold, code and emphasis; a link keeps its label only. */
export function parseInline(text: string): MdInline[] {
  const out: MdInline[] = [];
  let plain = '';
  let last = 0;
  INLINE.lastIndex = 0;
  for (let m = INLINE.exec(text); m; m = INLINE.exec(text)) {
    plain += text.slice(last, m.index);
    last = m.index + m[0].length;
    if (m[5] !== undefined) {
      plain += m[5];
      continue;
    }
    if (plain) out.push(plain);
    plain = '';
    if (m[1] !== undefined) out.push({ tag: 'strong', text: m[1] });
    else if (m[2] !== undefined) out.push({ tag: 'strong', text: m[2] });
    else if (m[3] !== undefined) out.push({ tag: 'code', text: m[3] });
    else out.push({ tag: 'em', text: m[4] });
  }
  plain += text.slice(last);
  if (plain) out.push(plain);
  return out;
}
