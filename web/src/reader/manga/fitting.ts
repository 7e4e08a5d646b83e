// The font-size search that fits a translation into its bubble box, written as a generator of
// trial sizes so that it can be tested without a browser and so that the boxes of a page are
// fitted together: every box's next trial size is set, then all are measured after one layout.
// Each trial is a layout of the text at a size (in WebKitGTK some tens of microseconds a box,
// most of a first page's fitting), so the search starts where the text's guessed extent says it
// fits: the text broken into lines here, from its characters' advances. A right guess costs two
// trials (the size and the one above it); a wrong one a bisection of what is left. Every size
// chosen was measured in the box's own layout, so the guess decides only how many trials it takes.

/** The line height that the `bubble` class sets, in font sizes. */
export const LINE_HEIGHT = 1.18;
export const MIN_FONT = 4;
/** A size with fewer lines wins when it is at least this share of the first size found. */
const FEWER_LINES_SHARE = 0.72;
/** Rounding of measured sizes: a text this much larger than its box still fits. */
const SLACK = 0.5;

export interface Extent {
  width: number;
  height: number;
}

/** A search: yields the sizes to try, takes the text element's extent at each, returns the size. */
export type FontSearch = Generator<number, number, Extent>;

/**
 * The font size for a text with the given cap in a box whose inner size is `inner`: the largest
 * whole size up to the cap that fits, or else 4; when that size gives n > 1 lines, the largest
 * that fits in n - 1 lines instead if it is at least 72 % of it. `guess` gives the text's extent
 * at a size without a layout, to start each search from. Trial sizes are whole pixels: every font
 * size the web view has not used before costs it a font lookup (in WebKitGTK some 2 to 16 ms, the
 * more families the list names before one it has), so free sizes would make every box of every
 * page pay for sizes no other box uses.
 */
export function* fontSearch(rawCap: number, vertical: boolean, inner: Extent, guess: (size: number) => Extent): FontSearch {
  const cap = Math.max(MIN_FONT, Math.floor(rawCap));
  const seen = new Map<number, Extent>();
  function* measure(size: number): Generator<number, Extent, Extent> {
    let extent = seen.get(size);
    if (!extent) {
      extent = yield size;
      seen.set(size, extent);
    }
    return extent;
  }
  const lines = (size: number, e: Extent) => Math.round((vertical ? e.width : e.height) / (size * LINE_HEIGHT));
  const fitsIn = (size: number, e: Extent, most: number) =>
    e.width <= inner.width + SLACK && e.height <= inner.height + SLACK && lines(size, e) <= most;
  /** The largest size from `floor` to the cap that fits by the guesses (and the sizes measured), bisected. */
  const guessed = (most: number, floor: number) => {
    const fits = (size: number) => fitsIn(size, seen.get(size) ?? guess(size), most);
    if (fits(cap)) return cap;
    let low = floor;
    let high = cap;
    while (high - low > 1) {
      const mid = Math.floor((low + high) / 2);
      if (fits(mid)) low = mid;
      else high = mid;
    }
    return low;
  };
  /**
   * Whether the sizes measured show that `size` cannot fit with at most `most` lines: a text set
   * in n lines at a size has at least n lines at every larger one, so n lines at `size` that are
   * too many or clearly too long across the box rule it out without a trial.
   */
  const ruledOut = (size: number, most: number) => {
    const room = vertical ? inner.width : inner.height;
    for (const [at, e] of seen) {
      if (at > size) continue;
      const n = lines(at, e);
      if (n > most || n * size * LINE_HEIGHT > room + SLACK + 1) return true;
    }
    return false;
  };
  /**
   * The largest size from `floor` to the cap that fits with at most `most` lines, or null when
   * `floor` does not (a text that fits at a size is taken to fit at every smaller one, as a
   * bisection takes it): between the bounds that the sizes measured already set, the guess is
   * tried and the size beyond it, then what is left is bisected: at most 9 trials for caps up to
   * 132 px (as many as the two bound tests and 7 steps of a bisection from 4).
   */
  function* largest(most: number, floor: number): Generator<number, number | null, Extent> {
    let low = floor - 1; // the largest size known to fit (below the floor: none yet)
    let high = cap + 1; // the smallest size known not to fit (above the cap: none yet)
    for (const [size, e] of seen) if (size >= floor && size <= cap && fitsIn(size, e, most)) low = Math.max(low, size);
    for (const [size, e] of seen) if (size > low && size < high && !fitsIn(size, e, most)) high = size;
    function* trial(size: number): Generator<number, void, Extent> {
      if (!ruledOut(size, most) && fitsIn(size, yield* measure(size), most)) low = size;
      else high = size;
    }
    const start = Math.min(high - 1, Math.max(low + 1, guessed(most, floor)));
    if (high - low > 1) yield* trial(start);
    if (high - low > 1) yield* trial(low === start ? start + 1 : start - 1);
    while (high - low > 1) yield* trial(Math.floor((low + high) / 2));
    return low >= floor ? low : null;
  }

  const first = (yield* largest(Infinity, MIN_FONT)) ?? MIN_FONT;
  const count = lines(first, yield* measure(first));
  if (count > 1) {
    const fewer = yield* largest(count - 1, Math.max(MIN_FONT, Math.ceil(FEWER_LINES_SHARE * first)));
    if (fewer !== null) return fewer;
  }
  return first;
}

// ---- Guessed extents ----

/** Characters that may not start a line under strict line breaking (closing marks, small kana, ー). */
const NO_START = /[、。，．,.！？!?：；:;）)」』】〉》〕］\]｝}〙〗’”ー…‥々〻ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰ-ㇿ・～〜%％]/;
/** Characters that may not end a line (opening marks). */
const NO_END = /[（(「『【〈《〔［[｛{〘〖‘“]/;
/** Full-width characters: a line may break between any two of them, and each is one font size wide (and tall, upright). */
const FULL_WIDTH = /[\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\uff01-\uff60\uffe0-\uffe6]/;
const SPACE = /\s/;

/**
 * The text cut where its lines may break: between full-width characters (not before a closing
 * mark or after an opening one) and after spaces; other runs (words, numbers) stay whole.
 */
export function breakPieces(text: string): string[] {
  const chars = [...text];
  const pieces: string[] = [];
  let piece = '';
  chars.forEach((c, i) => {
    const prev = chars[i - 1];
    const breakable =
      prev !== undefined &&
      !NO_START.test(c) &&
      !NO_END.test(prev) &&
      !SPACE.test(c) &&
      (SPACE.test(prev) || FULL_WIDTH.test(prev) || FULL_WIDTH.test(c));
    if (breakable && piece) {
      pieces.push(piece);
      piece = '';
    }
    piece += c;
  });
  if (piece) pieces.push(piece);
  return pieces;
}

/** Each piece's advance in font sizes: full-width characters one each, the others by `charWidth` (at size 1). */
export function pieceAdvances(pieces: readonly string[], charWidth: (c: string) => number): number[] {
  return pieces.map((piece) => [...piece].reduce((sum, c) => sum + (FULL_WIDTH.test(c) ? 1 : charWidth(c)), 0));
}

/**
 * The guessed extent of a text at `size` in a box of `inner`: its pieces (advances in font sizes)
 * set greedily into lines no longer than the box allows, each line one line height across.
 */
export function guessExtent(advances: readonly number[], size: number, inner: Extent, vertical: boolean): Extent {
  const room = vertical ? inner.height : inner.width;
  let count = 1;
  let line = 0;
  let longest = 0;
  for (const advance of advances) {
    const w = advance * size;
    if (line > 0 && line + w > room) {
      count++;
      longest = Math.max(longest, line);
      line = 0;
    }
    line += w;
  }
  const along = Math.min(room, Math.max(longest, line));
  const across = count * size * LINE_HEIGHT;
  return vertical ? { width: across, height: along } : { width: along, height: across };
}

/** One text element to fit, with the search that fits it. */
export interface FitJob {
  element: HTMLElement;
  search: FontSearch;
}

/**
 * Runs the searches side by side: each round sets every unfinished element's trial size, then
 * reads all their extents, so a page of boxes costs one layout per round, not one per trial.
 * Returns the layouts (rounds that measured).
 */
export function runFitJobs(jobs: FitJob[]): number {
  let layouts = 0;
  let open = jobs.map((job) => ({ job, step: job.search.next() }));
  while (open.length) {
    if (open.some((item) => !item.step.done)) layouts++;
    for (const { job, step } of open) job.element.style.fontSize = `${step.value}px`;
    const next: typeof open = [];
    for (const item of open) {
      if (item.step.done) continue;
      const { element } = item.job;
      item.step = item.job.search.next({ width: element.offsetWidth, height: element.offsetHeight });
      next.push(item);
    }
    open = next;
  }
  return layouts;
}

/**
 * Runs the search on guessed extents for a few boxes of each size class: the web view's script
 * engine runs new code slowly until it has compiled it, and a page's first fitting is on the
 * way to the screen; run while the page waits for its layouts, this compiles it there instead.
 */
export function rehearseSearch(advances: readonly number[]): void {
  for (const vertical of [false, true]) {
    for (let side = 40; side <= 200; side += 20) {
      const inner = { width: side, height: side * 0.8 };
      const guess = (size: number) => guessExtent(advances, size, inner, vertical);
      const search = fontSearch(side / 2, vertical, inner, guess);
      let step = search.next();
      // The guesses a little off, as the web view's own extents are, so every branch runs.
      while (!step.done) {
        const e = guess(step.value);
        step = search.next({ width: e.width * 1.05, height: e.height * 1.05 });
      }
    }
  }
}
