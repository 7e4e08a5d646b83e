// The assistant's material beside a text book: excerpts around each pane's place, a whole chapter,
// or, for the whole book, first the passages found for the question.
import type { Block, Run } from '../../library/parse/types';
import type { TextPosition } from '../../library/records';
import type { Scope } from './chat';
import type { AssistantMaterial } from './material';
import { retrievePassages } from './retrieval';

export interface PaneExcerpt {
  /** The nearest heading at or before the current block; empty when none. */
  heading: string;
  percent: number;
  text: string;
}

const BLOCK_TEXT_CHARS = 3000;
const NEAR_BEFORE = 500;
const NEAR_AFTER = 2500;
const NEAR_BUDGET = 3000;
const CHAPTER_BUDGET = 12000;
const CHAPTER_BUDGET_SHARED = 24000;
const CUT = '[…]';
const quoted = (title: string) => `"${title}"`;

export function excerptRunText(run: Run): string {
  if (typeof run === 'string') return run;
  if ('image' in run) return '□';
  if ('rt' in run) return `${run.base}(${run.rt})`;
  if ('script' in run) return (run.script === 'sup' ? '^' : '_') + run.base;
  return run.base;
}

export function excerptBlockText(block: Block): string {
  if (block.kind === 'image') return '[插图 / illustration]';
  const text = (block.runs ?? []).map(excerptRunText).join('');
  return text.length > BLOCK_TEXT_CHARS ? text.slice(0, BLOCK_TEXT_CHARS) + CUT : text;
}

/** Where chapters start: at `first` blocks when a book has at least three, else at its headings. */
export function chapterStartTest(blocks: readonly Block[]): (block: Block) => boolean {
  const firsts = blocks.filter((b) => b.kind !== 'image' && b.first).length;
  return firsts >= 3 ? (b) => b.kind !== 'image' && !!b.first : (b) => b.kind === 'heading';
}

/** The text around a pane's place (`near`) or its chapter (`chapter`), cut to the budgets. */
export function excerptAround(
  blocks: readonly Block[],
  chars: number,
  position: TextPosition,
  scope: Scope,
  paneCount = 1,
): PaneExcerpt {
  const n = blocks.length;
  if (n === 0) return { heading: '', percent: 0, text: '' };
  const a = Math.min(Math.max(Math.trunc(position.block) || 0, 0), n - 1);
  const start = (i: number) => blocks[i].start;
  const end = (i: number) => blocks[i].start + blocks[i].length;
  let first = a;
  let last = a;
  let cutBefore = false;
  let cutAfter = false;
  let budget = NEAR_BUDGET;

  if (scope === 'chapter') {
    const isStart = chapterStartTest(blocks);
    while (first > 0 && !isStart(blocks[first])) first--;
    last = a + 1;
    while (last < n && !isStart(blocks[last])) last++;
    last -= 1;
    budget = Math.min(CHAPTER_BUDGET, Math.floor(CHAPTER_BUDGET_SHARED / Math.max(paneCount, 1)));
    while (first < a && start(a) - start(first) > 0.6 * budget) {
      first++;
      cutBefore = true;
    }
    while (last > a && end(last) - start(first) > budget) {
      last--;
      cutAfter = true;
    }
  } else {
    while (first > 0 && start(a) - start(first - 1) <= NEAR_BEFORE) first--;
    while (last < n - 1 && end(last) - start(a) < NEAR_AFTER) last++;
    cutBefore = first > 0;
    cutAfter = last < n - 1;
  }

  let heading = '';
  for (let i = a; i >= 0; i--) {
    if (blocks[i].kind === 'heading') {
      heading = excerptBlockText(blocks[i]);
      break;
    }
  }

  const textBudget = budget * 1.6;
  const current = '▶ ' + excerptBlockText(blocks[a]);
  let used = current.length;
  /** Adds blocks from `from` towards `to`; false when the budget stopped the walk. */
  const walk = (from: number, to: number, step: 1 | -1, into: string[]): boolean => {
    let lastWasImage = false;
    for (let i = from; step > 0 ? i <= to : i >= to; i += step) {
      const block = blocks[i];
      const image = block.kind === 'image';
      if (image && lastWasImage) continue;
      const text = excerptBlockText(block);
      if (used + text.length > textBudget) return false;
      into.push(text);
      used += text.length + 1;
      lastWasImage = image;
    }
    return true;
  };
  const before: string[] = [];
  const after: string[] = [];
  if (!walk(a - 1, first, -1, before)) cutBefore = true;
  if (!walk(a + 1, last, 1, after)) cutAfter = true;

  const lines = [...(cutBefore ? [CUT] : []), ...before.reverse(), current, ...after, ...(cutAfter ? [CUT] : [])];
  return {
    heading,
    percent: chars > 0 ? Math.round((start(a) / chars) * 100) : 0,
    text: lines.join('\n'),
  };
}

export interface ExcerptEntry {
  title: string;
  main: boolean;
  excerpt: PaneExcerpt;
}

export function formatExcerpts(entries: readonly ExcerptEntry[], scope: Scope): string {
  const several = entries.length > 1;
  const opening =
    (scope === 'chapter' ? 'The chapter the reader is in' : "The passage around the top of the reader's screen") +
    (several ? ', from each open edition' : '') +
    '. "▶" marks the paragraph at the top of the screen; "[…]" marks text left out.\n\n';
  const panes = entries.map((e, i) => {
    const details = (e.excerpt.heading ? `section ${quoted(e.excerpt.heading)}, ` : '') + `${e.excerpt.percent}% into the book`;
    return `[Pane ${i + 1}${several && e.main ? ' (main book)' : ''}: ${quoted(e.title)} — ${details}]\n${e.excerpt.text}`;
  });
  return opening + panes.join('\n\n');
}

/** What the text reader reads from one pane. */
export interface TextPaneView {
  title: string;
  /** The stored book's id, whose stored sentence vectors the whole-book search may reuse. */
  bookId?: string;
  /** The pane's handle, when the pane exists. */
  pane: {
    chars(): number;
    blocks(): readonly Block[];
    pos(): TextPosition;
    offset(): number;
  } | null;
}

/**
 * The excerpts of every pane whose book is parsed (the main pane first) and, for the scope `book`,
 * before them the passages of the main book found for the question.
 */
export async function textMaterial(
  main: TextPaneView,
  companions: readonly TextPaneView[],
  scope: Scope,
  question: string,
  isAborted: () => boolean,
  onReading?: (done: number, total: number) => void,
): Promise<AssistantMaterial> {
  const open = (v: TextPaneView) => v.pane !== null && v.pane.chars() > 0;
  let retrieved = '';
  if (scope === 'book' && main.pane && open(main)) {
    const m = main.pane;
    const book = main.bookId === undefined ? undefined : { id: main.bookId, onProgress: onReading };
    retrieved = await retrievePassages(m.blocks(), m.chars(), m.offset(), question, isAborted, book);
  }
  // The panes as they are once the search is done.
  const taking = [{ view: main, main: true }, ...companions.map((view) => ({ view, main: false }))].filter((p) =>
    open(p.view),
  );
  const excerptScope: Scope = scope === 'book' ? 'near' : scope;
  const entries = taking.map(({ view, main: isMain }) => {
    const pane = view.pane!;
    return {
      title: view.title,
      main: isMain,
      excerpt: excerptAround(pane.blocks(), pane.chars(), pane.pos(), excerptScope, taking.length),
    };
  });
  return { text: (retrieved ? retrieved + '\n' : '') + formatExcerpts(entries, excerptScope) };
}
