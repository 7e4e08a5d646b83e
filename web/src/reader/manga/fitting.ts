// The font-size search that fits a translation into its bubble box, written as a generator of
// trial sizes so that it can be tested without a browser and so that the boxes of a page are
// fitted together: every box's next trial size is set, then all are measured after one layout.

/** The line height that the `bubble` class sets, in font sizes. */
export const LINE_HEIGHT = 1.18;
export const MIN_FONT = 4;
/** A size with fewer lines wins when it is at least this share of the first size found. */
const FEWER_LINES_SHARE = 0.72;
const SEARCH_STEPS = 7;
/** Rounding of measured sizes: a text this much larger than its box still fits. */
const SLACK = 0.5;
/**
 * Trial sizes are whole pixels. Every font size the web view has not used before costs it a font
 * lookup (in WebKitGTK some 2 to 16 ms, the more families the list names before one it has), so
 * free sizes would make every box of every page pay for sizes no other box uses.
 */
const GRID = 1;
const onGrid = (size: number) => Math.round(size * GRID) / GRID;

export interface Extent {
  width: number;
  height: number;
}

/** A search: yields the sizes to try, takes the text element's extent at each, returns the size. */
export type FontSearch = Generator<number, number, Extent>;

/** The font size for a text with the given cap in a box whose inner size is `inner`. */
export function* fontSearch(rawCap: number, vertical: boolean, inner: Extent): FontSearch {
  const cap = Math.max(MIN_FONT, Math.floor(rawCap * GRID) / GRID);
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
  function* fits(size: number, most: number): Generator<number, boolean, Extent> {
    const e = yield* measure(size);
    return e.width <= inner.width + SLACK && e.height <= inner.height + SLACK && lines(size, e) <= most;
  }
  function* best(most: number): Generator<number, number | null, Extent> {
    if (yield* fits(cap, most)) return cap;
    if (!(yield* fits(MIN_FONT, most))) return null;
    let low = MIN_FONT;
    let high = cap;
    for (let step = 0; step < SEARCH_STEPS; step++) {
      const mid = onGrid((low + high) / 2);
      if (yield* fits(mid, most)) low = mid;
      else high = mid;
    }
    return low;
  }

  const first = (yield* best(Infinity)) ?? MIN_FONT;
  const count = lines(first, yield* measure(first));
  if (count > 1) {
    const fewer = yield* best(count - 1);
    if (fewer !== null && fewer >= FEWER_LINES_SHARE * first) return fewer;
  }
  return first;
}

/** One text element to fit, with the search that fits it. */
export interface FitJob {
  element: HTMLElement;
  search: FontSearch;
}

/**
 * Runs the searches side by side: each round sets every unfinished element's trial size, then
 * reads all their extents, so a page of boxes costs one layout per round, not one per trial.
 */
export function runFitJobs(jobs: FitJob[]): void {
  let open = jobs.map((job) => ({ job, step: job.search.next() }));
  while (open.length) {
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
}
