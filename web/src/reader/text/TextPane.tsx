// One text book in one pane: renders its blocks, keeps its place as a TextPosition across every
// re-layout, reports only the reader's own moves, and hands the text reader a handle to move it.
import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type Ref,
} from 'react';
import type { Block } from '../../library/parse/types';
import { useParsedBook } from '../../library/parse/useParsedBook';
import type { BookRecord, TextPosition } from '../../library/records';
import { PaneButtons } from '../shared/PaneButtons';
import type { TextMode, TurnEffect } from '../shared/readingChoices';
import { turnPage } from '../shared/turnPage';
import { wheelTurner } from '../shared/wheelTurner';
import { offsetOf, positionAt } from './anchors';
import {
  blockFragments,
  COLUMN_GAP,
  noGeometry,
  pageOfFragments,
  pageSize,
  positionAtPage,
} from './pageLayout';
import { atBookEnd, forwardStart, movedBackward, movedForward, PAGED_REACH, PAGED_SLACK } from './pageWindow';
import {
  NEAR_REACH,
  needsMove,
  WHOLE_BOOK_CHARS,
  WIDEN_STEP,
  widened,
  WINDOW_REACH,
  windowAround,
  type BlockRange,
} from './scrollWindow';
import { asideGroups, emptyBlock, fillBlock, placeInSlot, renewBoxes, showAssigned, standsIn as blockStandsIn, TextBlocks } from './TextBlocks';
import './text.css';

/** What the text reader reads and moves in a pane. */
export interface TextPaneHandle {
  /** The book's character count (0 until parsed). */
  chars(): number;
  /** The book's blocks (empty until parsed). */
  blocks(): readonly Block[];
  pos(): TextPosition;
  offset(): number;
  /** Moves the pane to an offset, clamped into the book; never reported through onMove. */
  scrollToOffset(offset: number): void;
  /** A page (paged modes) or 0.9 of the pane height (scroll mode) on (1) or back (-1). */
  turn(direction: 1 | -1): void;
  /** The scroller, a page-turn follower of the other panes. */
  sheet(): HTMLElement | null;
}

export type PaneStart = TextPosition | { progress: number };

export interface TextPaneProps {
  book: BookRecord;
  initial: PaneStart;
  title?: string | null;
  companion?: { linked: boolean; onToggleLink: () => void; onClose: () => void } | null;
  onFocus?: () => void;
  onReady?: () => void;
  onMove?: (offset: number) => void;
  highlight?: number | null;
  unmatched?: ReadonlySet<number> | null;
  onPick?: ((block: number) => void) | null;
  mode: TextMode;
  effect: TurnEffect;
  size: number;
  slot: number;
  followers?: () => HTMLElement[];
  ref?: Ref<TextPaneHandle>;
}

const SLOT_LETTERS = ['a', 'b', 'c', 'd'];
/** Scroll events this close to the pane's own last scroll position are the pane's own. */
const OWN_SCROLL_SLACK = 1.5;
const HORIZONTAL_TURN_GAP_MS = 250;

/** Height of a stand-in never measured, in em: per character of its text, and at least. */
const PER_CHAR_EM = 0.05;
const LEAST_EM = 2.75;

/** The range of a pane whose stand-ins are all still empty (as rendered). */
const NO_BLOCKS: BlockRange = { lo: 0, hi: -1 };

// The widening steps of every pane, one per frame (each in a task after that frame): the panes of a
// reader re-lay out together, and their steps run apart so that the page answers between them.
const widenSteps: (() => void)[] = [];
let widenRunning = false;
/** First steps still waiting for the frame that shows their pane's new layout. */
let widenWaiting = 0;

/** The performance mark set once a re-layout is complete, every pane widened and painted (the benchmark reads it). */
export const RELAYOUT_DONE_MARK = 'text-laid-out';

function queueWiden(step: () => void) {
  widenSteps.push(step);
  if (widenRunning) return;
  widenRunning = true;
  const next = () =>
    requestAnimationFrame(() =>
      setTimeout(() => {
        widenSteps.shift()?.();
        if (widenSteps.length > 0) next();
        else {
          widenRunning = false;
          markLaidOut();
        }
      }, 0),
    );
  next();
}

/** Marks the re-layout complete after the next frame, unless a widening step is still to come. */
function markLaidOut() {
  requestAnimationFrame(() =>
    setTimeout(() => {
      if (!widenRunning && widenWaiting === 0) performance.mark(RELAYOUT_DONE_MARK);
    }, 0),
  );
}

function isPosition(start: PaneStart): start is TextPosition {
  return 'block' in start;
}

export function TextPane(props: TextPaneProps) {
  const { book, mode, size, slot, title, companion, highlight, unmatched } = props;
  const { parsed, error } = useParsedBook(book);
  const latest = useRef(props);
  latest.current = props;

  const scrollerRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  // What the paged modes move: the one child of the page view, holding the text.
  const stripRef = useRef<HTMLDivElement>(null);
  const [openAsides, setOpenAsides] = useState<ReadonlySet<number>>(() => new Set());
  const [slider, setSlider] = useState(0);

  // Mutable pane state, read by the handle and the event handlers without re-rendering.
  const st = useRef({
    pos: { block: 0, frac: 0 } as TextPosition,
    geometry: noGeometry(),
    own: null as number | null,
    measured: { width: 0, height: 0, content: 0 },
    blocks: [] as readonly Block[],
    chars: 0,
    rendered: false,
    mode,
    lastHorizontal: -Infinity,
    // The blocks laid out (null: all of them), in scroll mode in a long book a range around the
    // place; the stand-ins outside it are empty and take no room. The heights measured while laid
    // out, in em (NaN: unknown), the text width and size they were measured at, and the estimate
    // for the others.
    range: null as BlockRange | null,
    heights: new Float64Array(0),
    heightKey: '',
    font: 18,
    perChar: PER_CHAR_EM,
    least: LEAST_EM,
    // Scroll mode: the first stand-in of each run of them holds the run's height (index -> em);
    // per stand-in, the first of its run and its own top within the run in em.
    runs: new Map<number, number>(),
    runHead: new Int32Array(0),
    runTop: new Float64Array(0),
    parsedOnce: false,
    // The paged modes in a long book: whether the range is a window of pages (the blocks outside
    // take no room), the blocks that never stand in (hidden there by data-off), the blocks that
    // begin a column by force (data-break), the window's last page, and a move of it waiting.
    pagedRange: false,
    fixed: [] as number[],
    breaks: new Set<number>(),
    lastPage: 0,
    followPending: false,
    // The blocks whose stand-ins stay in the rendered tree while empty (still without a box): the
    // full window of a re-layout, so that widening to it moves no stand-in into the rendered tree
    // (the app's web view then builds the boxes of every block laid out anew, not only the new
    // ones: 19 ms for 1,200 blocks, against 1.6 ms in Chromium).
    kept: NO_BLOCKS as BlockRange | null,
    // A re-layout lays out only the blocks near the place (NEAR_REACH), and the full window over
    // later tasks; each re-layout and widening step counts up, so that a later one drops what an
    // earlier one still had to do.
    relayouts: 0,
  }).current;
  st.mode = mode;

  const blocks = parsed?.blocks ?? [];
  const groups = useMemo(() => asideGroups(blocks), [blocks]);

  const blockEl = (index: number) => contentRef.current?.children[index] as HTMLElement | undefined;
  const paged = () => st.mode !== 'scroll';

  const fragmentsOf = (index: number) => {
    const el = blockEl(index);
    const content = contentRef.current;
    return el && content ? blockFragments(el, content, st.geometry) : [];
  };

  /** The page of the last block laid out; kept in st.lastPage whenever the pages are laid out anew. */
  const measureLastPage = () => {
    const n = st.blocks.length;
    if (n === 0) return 0;
    const f = fragmentsOf(st.pagedRange && st.range ? st.range.hi : n - 1);
    return f.length ? f[f.length - 1].page : 0;
  };

  /** The place at the start of a page, counted within the window laid out. */
  const startOfPage = (page: number) =>
    st.pagedRange && st.range
      ? positionAtPage(st.range.hi + 1, fragmentsOf, page, st.range.lo)
      : positionAtPage(st.blocks.length, fragmentsOf, page);

  const updateSlider = () => {
    const scroller = scrollerRef.current;
    if (!scroller || st.blocks.length === 0 || st.chars === 0) return;
    let value: number;
    const atEnd = paged()
      ? atBookEnd(st.pagedRange ? st.range : null, st.blocks.length, st.geometry.page, st.lastPage)
      : scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
    if (atEnd) value = 1000;
    else value = Math.round((offsetOf(st.blocks, st.pos) / st.chars) * 1000);
    setSlider(value);
  };

  const showPage = (page: number) => {
    const strip = stripRef.current;
    if (!strip) return;
    st.geometry.page = page;
    // Always a translation in the paged modes (page 0 too): switching the property between none
    // and a translation makes the browser visit the whole book again on the first turn. It is the
    // strip's, not the text's: the app's web view restyles every child of an element whose style
    // changes, and the strip has one child while the text has thousands.
    strip.style.transform = `translateX(${-page * st.geometry.step}px)`;
  };

  // The page variables are set only when they change: every change lays the whole book out again.
  const setPageVars = (scroller: HTMLElement, size: ReturnType<typeof pageSize>) => {
    const vars: [string, string][] = [
      ['--page-w', `${size.pageWidth}px`],
      ['--page-h', `${size.pageHeight}px`],
      ['--col-w', `${size.column}px`],
      ['--col-gap', `${COLUMN_GAP}px`],
    ];
    for (const [name, value] of vars) if (scroller.style.getPropertyValue(name) !== value) scroller.style.setProperty(name, value);
  };

  const layoutPages = () => {
    const scroller = scrollerRef.current!;
    const columns = st.mode === 'two' ? 2 : 1;
    // The scroller has no padding: its client size is its inner size.
    const s = pageSize(scroller.clientWidth, scroller.clientHeight, columns);
    setPageVars(scroller, s);
    st.geometry = { columns, column: s.column, gap: COLUMN_GAP, step: s.step, page: st.geometry.page };
  };

  // Text blocks outside the range stand in as empty elements (data-far) that take no room; in scroll
  // mode the first of each run of them takes the room of the whole run (data-run), the sum of their
  // measured heights or of estimates from their length. Images, asides and blocks with inline
  // images are always laid out.
  const standsIn = (index: number) => blockStandsIn(st.blocks[index]);

  const isKept = (index: number) => st.kept === null || (index >= st.kept.lo && index <= st.kept.hi);
  const place = (el: HTMLElement, index: number) => placeInSlot(el, isKept(index));

  const setFar = (el: HTMLElement, index: number) => {
    el.dataset.far = '';
    emptyBlock(el);
    place(el, index);
  };

  const setNear = (el: HTMLElement, index: number) => {
    delete el.dataset.far;
    fillBlock(el, st.blocks[index]);
    place(el, index);
  };

  const heightEm = (index: number) => {
    const h = st.heights[index];
    return h === h ? h : Math.max(st.least, st.blocks[index].length * st.perChar);
  };

  /** Gives the first stand-in of each run the run's height (scroll mode), changing only what differs. */
  const layRuns = () => {
    const kids = contentRef.current!.children;
    const range = st.range;
    const next = new Map<number, number>();
    if (range && !paged()) {
      let head = -1;
      let sum = 0;
      for (let i = 0; i < st.blocks.length; i++) {
        const far = (i < range.lo || i > range.hi) && standsIn(i);
        if (!far) {
          if (head >= 0) next.set(head, sum);
          head = -1;
          continue;
        }
        if (head < 0) {
          head = i;
          sum = 0;
        }
        st.runHead[i] = head;
        st.runTop[i] = sum;
        sum += heightEm(i);
      }
      if (head >= 0) next.set(head, sum);
    }
    for (const [i] of st.runs) {
      if (next.has(i)) continue;
      const el = kids[i] as HTMLElement;
      delete el.dataset.run;
      el.style.removeProperty('--run-h');
      place(el, i);
    }
    for (const [i, em] of next) {
      if (st.runs.get(i) === em) continue;
      const el = kids[i] as HTMLElement;
      el.dataset.run = '';
      el.style.setProperty('--run-h', `${em}em`);
      place(el, i);
    }
    st.runs = next;
  };

  /** Scroll mode: the top of a block within the scroller, and its height. */
  const topOf = (index: number) => {
    const el = blockEl(index)!;
    if (el.dataset.far === undefined) return el.offsetTop;
    return blockEl(st.runHead[index])!.offsetTop + st.runTop[index] * st.font;
  };
  const heightOf = (index: number) => {
    const el = blockEl(index)!;
    return el.dataset.far === undefined ? el.offsetHeight : heightEm(index) * st.font;
  };

  /**
   * Lays out exactly the blocks of `next` (null: all), changing only the blocks that differ. The
   * stand-ins of `kept` stay in the rendered tree (see st.kept); by default the blocks kept so far
   * when they hold `next` (a widening), else `next` itself.
   */
  const setRange = (next: BlockRange | null, kept?: BlockRange | null) => {
    const kids = contentRef.current!.children;
    const prev = st.range;
    const prevKept = st.kept;
    const n = st.blocks.length;
    const inside = (r: BlockRange | null, i: number) => r === null || (i >= r.lo && i <= r.hi);
    const holds = (r: BlockRange | null, q: BlockRange | null) => r === null || (q !== null && q.lo >= r.lo && q.hi <= r.hi);
    st.kept = kept !== undefined ? kept : holds(prevKept, next) ? prevKept : next;
    // Only the blocks in either range, either kept range or between them can change; without an
    // old range, all can.
    const all = [prev, next, prevKept, st.kept];
    const bounded = all.every((r) => r !== null);
    const from = bounded ? Math.min(...all.map((r) => r!.lo)) : 0;
    const to = bounded ? Math.max(...all.map((r) => r!.hi)) : n - 1;
    // Walked by sibling: changing a block's content drops the element collection's cache, and
    // every look-up by index would then count from the start again.
    let el = kids[from] as HTMLElement | undefined;
    for (let i = from; i <= to && el; i++, el = el.nextElementSibling as HTMLElement | undefined) {
      if (!standsIn(i)) continue;
      const was = inside(prev, i);
      const now = inside(next, i);
      if (was !== now) {
        if (now) setNear(el, i);
        else setFar(el, i);
      } else if (!now && inside(prevKept, i) !== inside(st.kept, i)) place(el, i);
    }
    st.range = next;
    layRuns();
  };

  /**
   * The blocks a re-layout keeps in the rendered tree: the mode's full window round the place and
   * the block after it, the first of the run of stand-ins that follows the widened window.
   */
  const keptAround = (reach: number) => {
    const full = windowAround(st.blocks, st.pos.block, reach);
    return { lo: full.lo, hi: Math.min(full.hi + 1, st.blocks.length - 1) };
  };

  /**
   * Measures the laid-out text blocks when the range moved (`moved`) or the text width or size
   * changed; a new width or size first forgets the old heights. The runs of stand-ins then take
   * the new heights.
   */
  const measureRange = (moved: boolean) => {
    const content = contentRef.current!;
    const range = st.range;
    if (!range) return;
    const kids = content.children;
    const font = parseFloat(getComputedStyle(content).fontSize) || 18;
    const key = `${content.clientWidth}|${font}`;
    const renewed = key !== st.heightKey;
    if (!renewed && !moved) return;
    st.font = font;
    if (renewed) {
      st.heights.fill(NaN);
      st.heightKey = key;
    }
    let sum = 0;
    let chars = 0;
    let least = Infinity;
    // A block's height here runs to the next block's top, so that it takes its gap along into a
    // run of stand-ins; unrounded, so that nothing below moves when it joins one. (The element
    // after the range is laid out: the first of a run, or a block that never stands in.)
    const last = st.blocks.length - 1;
    let top = kids[range.lo].getBoundingClientRect().top;
    for (let i = range.lo; i <= range.hi; i++) {
      const end = i < last ? kids[i + 1].getBoundingClientRect().top : kids[i].getBoundingClientRect().bottom;
      const h = (end - top) / font;
      top = end;
      if (!standsIn(i)) continue;
      st.heights[i] = h;
      sum += h;
      chars += st.blocks[i].length;
      if (h > 0 && h < least) least = h;
    }
    if (renewed && chars > 0) {
      // The estimate is replaced only when it drifts by more than a fifth.
      const perChar = sum / chars;
      const min = least === Infinity ? 0 : least;
      const drifts = (value: number, was: number) => !(was > 0) || Math.abs(value / was - 1) > 0.2;
      if (drifts(perChar, st.perChar) || drifts(min, st.least)) {
        st.perChar = perChar;
        st.least = min;
      }
    }
    layRuns();
  };

  /** The paged modes: lays out the blocks of `next` (null: all); every block outside takes no room. */
  const setPagedRange = (next: BlockRange | null, kept?: BlockRange | null) => {
    setRange(next, kept);
    st.pagedRange = next !== null;
    const kids = contentRef.current!.children;
    for (const i of st.fixed) {
      const el = kids[i] as HTMLElement;
      const off = next !== null && (i < next.lo || i > next.hi);
      if (off === (el.dataset.off !== undefined)) continue;
      if (off) el.dataset.off = '';
      else delete el.dataset.off;
    }
  };

  /** Keeps the forced column breaks of the blocks `keep` says, and adds one before block `add`. */
  const setBreaks = (keep: (block: number) => boolean, add?: number) => {
    const kids = contentRef.current!.children;
    for (const i of st.breaks) {
      if (keep(i)) continue;
      st.breaks.delete(i);
      delete (kids[i] as HTMLElement).dataset.break;
    }
    if (add !== undefined && !st.breaks.has(add)) {
      st.breaks.add(add);
      (kids[add] as HTMLElement).dataset.break = '';
    }
  };

  /**
   * The paged modes in a long book: moves the window towards `direction` while the page shown
   * stays as it is. Forward, the window begins with a page that begins a block; backward, the old
   * first block begins a column by force, and in two columns the new start is tried until it begins
   * a left one. `settle` (a move nobody asked for yet) gives up rather than change the page shown.
   */
  const movePages = (direction: 1 | -1, settle = false) => {
    st.followPending = false;
    const range = st.range;
    const n = st.blocks.length;
    if (!range || !st.pagedRange) return;
    const page = st.geometry.page;
    const shown = startOfPage(page);
    let next: number | null = null;
    if (direction > 0) {
      if (range.hi >= n - 1) return;
      const start = forwardStart(page, startOfPage);
      if (settle && !start.kept) return;
      setBreaks((b) => b > start.block);
      setPagedRange(movedForward(st.blocks, range, start.block, shown.block, PAGED_REACH));
      if (start.kept) next = page - start.page;
    } else {
      const breaks = [...st.breaks];
      for (let shift = 0; shift < 4; shift++) {
        const moved = movedBackward(st.blocks, range, shown.block, shift, PAGED_REACH);
        if (!moved) break;
        setBreaks((b) => b > moved.lo, range.lo);
        setPagedRange(moved);
        const f = fragmentsOf(range.lo);
        const q = f.length ? f[0].page : 0;
        const s = startOfPage(q);
        if (s.block === range.lo && s.frac === 0) {
          next = q + page;
          break;
        }
      }
      if (next === null && settle) {
        // Put the old window back as it was: the move is made at the window's start instead.
        setBreaks((b) => breaks.includes(b));
        for (const b of breaks) setBreaks(() => true, b);
        setPagedRange(range);
      }
    }
    st.lastPage = measureLastPage();
    if (next !== null) {
      const s = startOfPage(next);
      if (s.block !== shown.block || Math.abs(s.frac - shown.frac) > 1e-9) next = null;
    }
    showPage(Math.min(next ?? pageOfFragments(fragmentsOf(st.pos.block), st.pos.frac), st.lastPage));
    record();
  };

  /** After a frame, moves the window of pages when the place has come near one of its ends. */
  const scheduleFollow = () => {
    const r = st.range;
    if (!r || !st.pagedRange || st.followPending || !needsMove(st.blocks, r, st.pos.block, PAGED_SLACK)) return;
    st.followPending = true;
    requestAnimationFrame(() =>
      setTimeout(() => {
        const now = st.range;
        if (!st.followPending || !st.rendered || !paged() || !now || !st.pagedRange) return;
        st.followPending = false;
        if (!needsMove(st.blocks, now, st.pos.block, PAGED_SLACK)) return;
        const at = st.blocks[st.pos.block].start;
        const back = at - st.blocks[now.lo].start < st.blocks[now.hi].start - at;
        movePages(back ? -1 : 1, true);
      }, 0),
    );
  };

  /** Scroll mode: moves the laid-out range around the place when needed; true when it moved. */
  const followPlace = () => {
    if (st.chars <= WHOLE_BOOK_CHARS) {
      if (st.range) setRange(null);
      return false;
    }
    if (st.range && !needsMove(st.blocks, st.range, st.pos.block)) return false;
    setRange(windowAround(st.blocks, st.pos.block));
    measureRange(true);
    return true;
  };

  /**
   * Once the new layout has been shown (a frame on, then in the queue of every pane's steps),
   * widens the blocks laid out near the place towards the full window of the mode, a step of
   * WIDEN_STEP characters on each side at a time.
   */
  const widenLater = (reach = NEAR_REACH + WIDEN_STEP, first = true) => {
    const relayout = ++st.relayouts;
    const mode = st.mode;
    const step = () => {
      if (relayout !== st.relayouts || mode !== st.mode || !st.rendered || !st.range) return;
      const full = paged() ? PAGED_REACH : WINDOW_REACH;
      if (paged()) widenPages(Math.min(reach, full));
      else widenScroll(Math.min(reach, full));
      if (reach < full) widenLater(reach + WIDEN_STEP, false);
      else if (paged()) scheduleFollow();
    };
    if (!first) {
      queueWiden(step);
      return;
    }
    widenWaiting++;
    requestAnimationFrame(() => {
      widenWaiting--;
      queueWiden(step);
    });
  };

  /**
   * The paged modes: the window reaches on after the place (the pages up to there stay as they
   * are); the blocks before come with the window's next move back.
   */
  const widenPages = (reach: number) => {
    const r = st.range;
    if (!r || !st.pagedRange) return;
    const hi = windowAround(st.blocks, st.pos.block, reach).hi;
    if (hi <= r.hi) return;
    setPagedRange({ lo: r.lo, hi });
    st.lastPage = measureLastPage();
    record();
    updateSlider();
  };

  /** Scroll mode: the range reaches further around the place, the place staying on screen. */
  const widenScroll = (reach: number) => {
    const scroller = scrollerRef.current;
    const r = st.range;
    if (!scroller || !r) return;
    const next = widened(st.blocks, r, st.pos.block, reach);
    if (next.lo === r.lo && next.hi === r.hi) return;
    setRange(next);
    measureRange(true);
    // Blocks above may have changed height: keep the text on screen where it was (a write only
    // when it moved, so that a smooth scroll under way goes on).
    const el = blockEl(st.pos.block)!;
    const target = el.offsetTop + st.pos.frac * el.offsetHeight;
    if (Math.abs(target - scroller.scrollTop) > 1) {
      scroller.scrollTop = target;
      st.own = scroller.scrollTop;
    }
    record();
  };

  const record = () => {
    const scroller = scrollerRef.current!;
    st.measured = { width: scroller.clientWidth, height: scroller.clientHeight, content: scroller.scrollHeight };
  };

  /**
   * Applies the place. `near`: a re-layout of the whole window (a new text size or mode), which
   * first lays out only the blocks near the place and widens to the full window in later tasks,
   * so that no single task lays out the whole window at once. Every read of the layout then waits
   * for microtasks after every pane's effects have run (a read in one pane lays out all of them,
   * and by then each has cut its blocks down to the place's surroundings): first the pages' size
   * from the scroller's, then, once every pane has set it, the place.
   */
  const applyPosition = (near = false) => {
    const widening = prepareLayout(near);
    if (widening === null) return;
    if (!near) {
      if (paged()) layoutPages();
      finishLayout(widening);
      return;
    }
    const relayout = ++st.relayouts;
    const current = () => relayout === st.relayouts && st.rendered && st.blocks.length > 0;
    queueMicrotask(() => {
      if (!current()) return;
      if (paged()) layoutPages();
      queueMicrotask(() => {
        if (!current()) return;
        finishLayout(widening);
        updateSlider();
        markLaidOut();
      });
    });
  };

  /**
   * What applying the place changes before anything is read back (the pages' size aside); whether
   * it widens later (null: nothing to apply).
   */
  const prepareLayout = (near: boolean): boolean | null => {
    const scroller = scrollerRef.current;
    const content = contentRef.current;
    if (!st.rendered || !scroller || !content || st.blocks.length === 0) return null;
    if (st.pos.block > st.blocks.length - 1) st.pos = { block: st.blocks.length - 1, frac: 0 };
    const long = st.chars > WHOLE_BOOK_CHARS;
    if (paged()) {
      if (!long) {
        if (st.range || st.pagedRange) setPagedRange(null);
      } else if (near || !st.pagedRange || !st.range || st.pos.block < st.range.lo || st.pos.block > st.range.hi) {
        // A window around the place: pages are counted from its first block.
        setBreaks(() => false);
        if (near) {
          setPagedRange(windowAround(st.blocks, st.pos.block, NEAR_REACH), keptAround(PAGED_REACH));
          // Every block is laid out anew: its boxes are built afresh too.
          renewBoxes(content);
        } else setPagedRange(windowAround(st.blocks, st.pos.block, PAGED_REACH));
        return near;
      }
      return false;
    }
    if (st.pagedRange) {
      // The window of pages becomes the range of scroll mode: measure its blocks.
      st.pagedRange = false;
      st.heightKey = '';
    }
    stripRef.current!.style.transform = '';
    st.geometry.page = 0;
    // Coming from the pages, the runs of stand-ins take their room again before anything is measured.
    layRuns();
    if (near && long) {
      setRange(windowAround(st.blocks, st.pos.block, NEAR_REACH), keptAround(WINDOW_REACH));
      // Every block is laid out anew: its boxes are built afresh too.
      renewBoxes(content);
      return true;
    }
    return false;
  };

  const finishLayout = (widening: boolean) => {
    const scroller = scrollerRef.current!;
    if (paged()) {
      // Every read before the page is shown: a read after it would lay the pages out once more.
      const page = pageOfFragments(fragmentsOf(st.pos.block), st.pos.frac);
      st.lastPage = measureLastPage();
      // The scroller never scrolls in the paged modes (written once the layout is read: a write
      // of the offsets lays the page out).
      if (scroller.scrollTop !== 0) scroller.scrollTop = 0;
      if (scroller.scrollLeft !== 0) scroller.scrollLeft = 0;
      record();
      showPage(Math.min(page, st.lastPage));
      // Widening moves the window on once it is done.
      if (widening) widenLater();
      else scheduleFollow();
      return;
    }
    if (widening) {
      measureRange(true);
      widenLater();
    } else if (!followPlace()) measureRange(false);
    const el = blockEl(st.pos.block)!;
    scroller.scrollTop = el.offsetTop + st.pos.frac * el.offsetHeight;
    // The value read back: a clamped or rounded position must not pass for a move of the reader.
    st.own = scroller.scrollTop;
    // Ready for a switch to one-column pages, so that the switch lays the book out only once.
    setPageVars(scroller, pageSize(scroller.clientWidth, scroller.clientHeight, 1));
    record();
  };

  const readScroll = () => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    if (paged()) {
      scroller.scrollTop = 0;
      scroller.scrollLeft = 0;
      return;
    }
    if (!st.rendered || st.blocks.length === 0) return;
    const m = st.measured;
    if (scroller.clientWidth !== m.width || scroller.clientHeight !== m.height || scroller.scrollHeight < m.content) {
      applyPosition();
      updateSlider();
      return;
    }
    const top = scroller.scrollTop;
    if (st.own !== null && Math.abs(top - st.own) <= OWN_SCROLL_SLACK) return;
    st.own = null;
    const kids = contentRef.current!.children;
    let low = 0;
    let high = st.blocks.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (topOf(mid) <= top) low = mid;
      else high = mid - 1;
    }
    const h = heightOf(low);
    const frac = h > 0 ? Math.min(Math.max((top - topOf(low)) / h, 0), 1) : 0;
    st.pos = { block: low, frac };
    if (followPlace()) {
      // Blocks above may have changed height: keep the text on screen where it was.
      const moved = kids[low] as HTMLElement;
      const target = moved.offsetTop + frac * moved.offsetHeight;
      if (Math.abs(target - scroller.scrollTop) > 1) {
        scroller.scrollTop = target;
        st.own = scroller.scrollTop;
      }
      record();
    }
    updateSlider();
    latest.current.onMove?.(offsetOf(st.blocks, st.pos));
  };

  const scrollToOffset = (offset: number) => {
    if (st.blocks.length === 0) return;
    st.pos = positionAt(st.blocks, Math.min(Math.max(offset, 0), st.chars));
    applyPosition();
    updateSlider();
  };

  const turn = (direction: 1 | -1) => {
    const scroller = scrollerRef.current;
    if (!scroller || st.blocks.length === 0) return;
    if (!paged()) {
      scroller.scrollBy({ top: direction * 0.9 * scroller.clientHeight, behavior: 'smooth' });
      return;
    }
    // At an end of the window of a long book it moves first, the page shown staying as it is.
    const r = st.range;
    const beyond = (t: number) => (t > st.lastPage && r !== null && r.hi < st.blocks.length - 1) || (t < 0 && r !== null && r.lo > 0);
    if (st.pagedRange && beyond(st.geometry.page + direction)) movePages(direction);
    const target = st.geometry.page + direction;
    if (target < 0 || target > st.lastPage) return;
    const { effect, followers } = latest.current;
    const sheets = [scroller, ...(followers?.() ?? [])];
    turnPage(
      effect,
      direction,
      sheets,
      () => {
        const page = Math.min(Math.max(st.geometry.page + direction, 0), st.lastPage);
        st.pos = startOfPage(page);
        st.geometry.page = page;
        updateSlider();
        // The linked panes move first: they read their pages before this one's move makes the
        // browser lay anything out again.
        latest.current.onMove?.(offsetOf(st.blocks, st.pos));
        showPage(page);
        scheduleFollow();
      },
      st.mode === 'two',
    );
  };

  const handle = useRef<TextPaneHandle>({
    chars: () => st.chars,
    blocks: () => st.blocks,
    pos: () => st.pos,
    offset: () => offsetOf(st.blocks, st.pos),
    scrollToOffset: (o) => fns.current.scrollToOffset(o),
    turn: (d) => fns.current.turn(d),
    sheet: () => scrollerRef.current,
  }).current;
  const fns = useRef({ scrollToOffset, turn, applyPosition, updateSlider, readScroll });
  fns.current = { scrollToOffset, turn, applyPosition, updateSlider, readScroll };
  useImperativeHandle(props.ref, () => handle, [handle]);

  // Blocks arrive: take the place from the latest start, apply it, watch for re-layouts, say ready.
  useLayoutEffect(() => {
    if (!parsed) return;
    const scroller = scrollerRef.current!;
    const content = contentRef.current!;
    showAssigned(content);
    st.blocks = parsed.blocks;
    st.chars = parsed.chars;
    st.rendered = true;
    // Block elements are reused by index when the book is parsed again: every stand-in is made
    // empty again, as rendered.
    if (st.parsedOnce) {
      let el = content.firstElementChild as HTMLElement | null;
      for (let i = 0; i < parsed.blocks.length && el; i++, el = el.nextElementSibling as HTMLElement | null) {
        if (!blockStandsIn(parsed.blocks[i])) continue;
        emptyBlock(el);
        el.dataset.far = '';
        delete el.dataset.run;
        el.style.removeProperty('--run-h');
        placeInSlot(el, false);
      }
    }
    st.parsedOnce = true;
    st.range = NO_BLOCKS;
    st.kept = NO_BLOCKS;
    st.runs = new Map();
    st.runHead = new Int32Array(parsed.blocks.length);
    st.runTop = new Float64Array(parsed.blocks.length);
    for (const el of content.querySelectorAll<HTMLElement>(':scope > [data-off], :scope > [data-break]')) {
      delete el.dataset.off;
      delete el.dataset.break;
    }
    st.pagedRange = false;
    st.breaks.clear();
    st.fixed = [];
    for (let i = 0; i < parsed.blocks.length; i++) if (!standsIn(i)) st.fixed.push(i);
    st.heights = new Float64Array(parsed.blocks.length).fill(NaN);
    st.heightKey = '';
    st.perChar = PER_CHAR_EM;
    st.least = LEAST_EM;
    const initial = latest.current.initial;
    st.pos = isPosition(initial)
      ? { block: initial.block, frac: initial.frac }
      : positionAt(parsed.blocks, (initial.progress || 0) * parsed.chars);
    fns.current.applyPosition();
    fns.current.updateSlider();
    // Resize observers also answer the pane's own page variables: re-apply only on a real change.
    const reapply = (entries?: unknown) => {
      const m = st.measured;
      if (Array.isArray(entries) && scroller.clientWidth === m.width && scroller.clientHeight === m.height && scroller.scrollHeight === m.content) {
        return;
      }
      fns.current.applyPosition();
      fns.current.updateSlider();
    };
    const observer = new ResizeObserver(reapply);
    observer.observe(scroller);
    observer.observe(content);
    const onLoad = () => reapply();
    content.addEventListener('load', onLoad, true);
    latest.current.onReady?.();
    return () => {
      observer.disconnect();
      content.removeEventListener('load', onLoad, true);
      st.rendered = false;
      st.blocks = [];
      st.chars = 0;
    };
  }, [parsed, st]);

  // While the book loads the pane is all but empty: its one-column page variables are set now, so
  // that placing the book does not restyle all of it once more for them (unless its size changes).
  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    if (parsed || !scroller || st.mode !== 'scroll') return;
    setPageVars(scroller, pageSize(scroller.clientWidth, scroller.clientHeight, 1));
  }, [parsed, st]);

  // A change of mode, text size or open asides re-applies the place.
  const first = useRef(true);
  useLayoutEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    // The slider follows once the place is applied (a microtask later).
    fns.current.applyPosition(true);
  }, [mode, size, openAsides]);

  // Wheel turns in the paged modes.
  useEffect(() => {
    const scroller = scrollerRef.current;
    if (!scroller || mode === 'scroll') return;
    const vertical = wheelTurner((d) => fns.current.turn(d));
    const onWheel = (e: WheelEvent) => {
      if (Math.abs(e.deltaX) <= Math.abs(e.deltaY)) {
        vertical(e);
        return;
      }
      e.preventDefault();
      const quiet = e.timeStamp - st.lastHorizontal > HORIZONTAL_TURN_GAP_MS;
      st.lastHorizontal = e.timeStamp;
      if (quiet && Math.abs(e.deltaX) > 8) fns.current.turn(e.deltaX > 0 ? 1 : -1);
    };
    scroller.addEventListener('wheel', onWheel, { passive: false });
    return () => scroller.removeEventListener('wheel', onWheel);
  }, [mode, st, parsed]);

  const toggleAside = useCallback((group: number) => {
    setOpenAsides((prev) => {
      const next = new Set(prev);
      if (!next.delete(group)) next.add(group);
      return next;
    });
  }, []);

  const onContentClick = (e: React.MouseEvent<HTMLDivElement>) => {
    const pick = latest.current.onPick;
    const content = contentRef.current;
    if (!pick || !content) return;
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed && selection.toString() !== '') return;
    let el = e.target as Element | null;
    while (el && el.parentElement !== content) el = el.parentElement;
    if (!el) return;
    pick(Array.prototype.indexOf.call(content.children, el));
  };

  const onSlider = (value: number) => {
    if (st.blocks.length === 0) return;
    fns.current.scrollToOffset((value / 1000) * st.chars);
    latest.current.onMove?.(offsetOf(st.blocks, st.pos));
  };

  const isPaged = mode !== 'scroll';
  return (
    <section className="pane text-pane" onPointerDown={() => latest.current.onFocus?.()}>
      <div className="page-frame">
        <div
          ref={scrollerRef}
          className={isPaged ? 'text-scroll paged' : 'text-scroll'}
          tabIndex={0}
          lang={parsed?.language || undefined}
          data-turn-slot={isPaged ? SLOT_LETTERS[slot] : undefined}
          onScroll={() => fns.current.readScroll()}
        >
          {error ? (
            <p className="banner error">{error}</p>
          ) : parsed ? (
            <div className={isPaged ? 'page-view paged-view' : 'page-view'}>
              <div ref={stripRef} className="page-strip">
                <div ref={contentRef} className="text-content" onClick={onContentClick}>
                  <TextBlocks
                    blocks={parsed.blocks}
                    zip={parsed.zip}
                    sizes={parsed.sizes}
                    groups={groups}
                    open={openAsides}
                    highlight={highlight}
                    unmatched={unmatched}
                    onToggle={toggleAside}
                  />
                </div>
              </div>
            </div>
          ) : (
            <p className="dim text-note">正在打开…</p>
          )}
        </div>
        {isPaged && (
          <>
            <button type="button" className="page-arrow prev" aria-label="上一页" onClick={() => fns.current.turn(-1)}>
              ‹
            </button>
            <button type="button" className="page-arrow next" aria-label="下一页" onClick={() => fns.current.turn(1)}>
              ›
            </button>
          </>
        )}
      </div>
      <footer className="pager">
        {title && (
          <span className="pager-title" title={title}>
            {title}
          </span>
        )}
        <input
          type="range"
          min={0}
          max={1000}
          value={slider}
          disabled={!parsed}
          aria-label="位置"
          style={{ '--v': `${slider / 10}%` } as CSSProperties}
          onChange={(e) => onSlider(Number(e.currentTarget.value))}
        />
        <span className="pager-percent">{Math.round(slider / 10)}%</span>
        {companion && (
          <PaneButtons linked={companion.linked} unit="滚动" onToggleLink={companion.onToggleLink} onClose={companion.onClose} />
        )}
      </footer>
    </section>
  );
}

export default TextPane;
