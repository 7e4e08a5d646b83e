// The text reader's stored state: opening it (with the older forms still found in libraries),
// building the record to write, and writing it throttled.
import type { BookRecord, LegacyTextCompare, PairState, TextCompanion, TextPosition, TextState } from '../../library/records';
import type { PaneStart } from './TextPane';

/** The generation of block extraction that stored places are taken with. */
export const PARSER_GENERATION = 2;
export const TEXT_SIZES = [14, 16, 18, 20, 23, 26, 30] as const;
export const DEFAULT_TEXT_SIZE = 18;
export const SAVE_INTERVAL_MS = 400;

export function readTextSize(stored: string | null): number {
  const n = stored === null ? NaN : Number(stored);
  return (TEXT_SIZES as readonly number[]).includes(n) && String(n) === stored ? n : DEFAULT_TEXT_SIZE;
}

/** The neighbouring size of the list in a direction, or the same size at either end. */
export function stepTextSize(size: number, direction: 1 | -1): number {
  const i = (TEXT_SIZES as readonly number[]).indexOf(size);
  const j = Math.min(Math.max((i < 0 ? TEXT_SIZES.indexOf(DEFAULT_TEXT_SIZE) : i) + direction, 0), TEXT_SIZES.length - 1);
  return TEXT_SIZES[j];
}

export interface OpenedText {
  /** The record as received, with places of an older extraction dropped. */
  record: BookRecord;
  mainStart: PaneStart;
  pairs: Record<string, PairState>;
  companions: TextCompanion[];
}

function withoutPlaces(pair: PairState): PairState {
  const { pos: _pos, gaps: _gaps, ...rest } = pair;
  return rest;
}

function pairOfCompare(compare: LegacyTextCompare): PairState {
  const { bookId: _id, open: _open, locked, ...rest } = compare;
  return { ...rest, anchors: rest.anchors ?? [], auto: rest.auto ?? false, linked: rest.linked ?? locked };
}

/** The reader's state on opening a text book with the given companions. */
export function openText(book: BookRecord, companions: readonly BookRecord[]): OpenedText {
  const state = book.text;
  let record = book;
  let mainStart: PaneStart = { progress: 0 };
  if (state && state.parser !== PARSER_GENERATION) {
    // Places taken with an older extraction point at other blocks now: start from the progress.
    const pairs: Record<string, PairState> = {};
    for (const [id, pair] of Object.entries(state.pairs ?? {})) pairs[id] = withoutPlaces(pair);
    record = { ...book, text: { ...state, pairs } };
    mainStart = { progress: state.progress || 0 };
  } else if (state) {
    mainStart = { block: state.block, frac: state.frac };
  }
  const text = record.text;
  const compare = text?.compare;
  const pairs: Record<string, PairState> = { ...(text?.pairs ?? {}) };
  if (!text?.pairs && compare) pairs[compare.bookId] = pairOfCompare(compare);
  if (compare && pairs[compare.bookId] && pairs[compare.bookId].linked === undefined) {
    pairs[compare.bookId] = { ...pairs[compare.bookId], linked: compare.locked };
  }
  const progress = text?.progress || 0;
  const opened = companions.map((b): TextCompanion => {
    const p = pairs[b.id] as PairState | undefined;
    const c = compare?.bookId === b.id ? compare : undefined;
    const linkedFlag = p?.linked ?? c?.locked ?? false;
    return {
      book: b,
      start: p?.pos ? { block: p.pos.block, frac: p.pos.frac } : { progress },
      anchors: p?.anchors ?? [],
      auto: p?.auto ?? false,
      ...(p?.asked !== undefined ? { asked: p.asked } : {}),
      ...(p?.chars ? { chars: p.chars } : {}),
      ...(p?.pins ? { pins: p.pins } : {}),
      ...(p?.gaps ? { gaps: p.gaps } : {}),
      linked: linkedFlag,
      pending: linkedFlag ? 'sync' : p || c ? undefined : 'align',
    };
  });
  return { record, mainStart, pairs, companions: opened };
}

/** A new companion added with the picker, from its stored pair if any. */
export function addedCompanion(book: BookRecord, pair: PairState | undefined, mainProgress: number): TextCompanion {
  return {
    book,
    start: pair?.pos ? { block: pair.pos.block, frac: pair.pos.frac } : { progress: mainProgress },
    anchors: pair?.anchors ?? [],
    auto: pair?.auto ?? false,
    ...(pair?.asked !== undefined ? { asked: pair.asked } : {}),
    ...(pair?.chars ? { chars: pair.chars } : {}),
    ...(pair?.pins ? { pins: pair.pins } : {}),
    ...(pair?.gaps ? { gaps: pair.gaps } : {}),
    linked: false,
    pending: pair && pair.anchors?.length > 0 ? 'sync' : 'align',
  };
}

/** What the save reads of one pane. */
export interface PaneReading {
  chars: number;
  pos: TextPosition;
  offset: number;
}

/** The stored pair of an open companion whose pane is parsed. */
export function pairOf(k: TextCompanion, pane: PaneReading, mainChars: number): PairState {
  const pair: PairState = { pos: { block: pane.pos.block, frac: pane.pos.frac }, anchors: k.anchors, auto: k.auto, linked: k.linked };
  if (k.asked !== undefined) pair.asked = k.asked;
  if (k.pins) pair.pins = k.pins;
  if (k.gaps) pair.gaps = k.gaps;
  const chars = k.pending ? k.chars : ([mainChars, pane.chars] as [number, number]);
  if (chars) pair.chars = chars;
  return pair;
}

/**
 * The record to write, or null while the main pane has no characters. Updates `pairs` in place for
 * every open companion whose pane is parsed; the others keep their stored entries.
 */
export function textRecord(
  base: BookRecord,
  main: PaneReading | null,
  companions: readonly TextCompanion[],
  paneOf: (id: string) => PaneReading | null,
  pairs: Record<string, PairState>,
): BookRecord | null {
  if (!main || main.chars <= 0) return null;
  for (const k of companions) {
    const pane = paneOf(k.book.id);
    if (pane && pane.chars > 0) pairs[k.book.id] = pairOf(k, pane, main.chars);
  }
  const text: TextState = {
    block: main.pos.block,
    frac: main.pos.frac,
    parser: PARSER_GENERATION,
    progress: main.offset / main.chars,
    open: companions.map((k) => k.book.id),
    pairs: { ...pairs },
  };
  return { ...base, text };
}

/**
 * Writes the latest record at most once per interval, at once when asked. A failed write is logged
 * and kept as pending (unless a newer record is waiting), so the next write carries it.
 */
export class ThrottledSaver {
  private pending: BookRecord | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastWrite = -Infinity;

  constructor(
    private readonly write: (record: BookRecord) => Promise<void>,
    private readonly now: () => number = () => performance.now(),
    private readonly interval = SAVE_INTERVAL_MS,
  ) {}

  save(record: BookRecord, immediate: boolean) {
    this.pending = record;
    if (immediate || this.now() - this.lastWrite >= this.interval) {
      this.flush();
    } else if (this.timer === null) {
      this.timer = setTimeout(() => this.flush(), this.interval);
    }
  }

  flush() {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    const record = this.pending;
    if (!record) return;
    this.lastWrite = this.now();
    this.pending = null;
    this.write(record).catch((err: unknown) => {
      console.error('[save]', err);
      this.pending ??= record;
    });
  }

  get hasPending() {
    return this.pending !== null;
  }

  dispose() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
