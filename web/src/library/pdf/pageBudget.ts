// The budget of a conversion's pages: a time limit for each page's work, a limit on the text
// pieces of one page and on the drawing operators of a page and of the whole document; a PDF over
// any of them counts as too complex to import.
import type { PDFDocumentProxy, PDFPageProxy, RenderTask } from 'pdfjs-dist';

export const TOO_COMPLEX = '这个 PDF 太复杂，无法导入';

/**
 * The budget of a conversion. A small file can describe endless work (drawings that draw each
 * other thousands of times over); real pages are read and drawn in well under a second.
 */
export const PAGE_TIME_LIMIT_MS = 15_000;
/** Text pieces one page may give; a dense real page gives a few thousand. */
export const MAX_TEXT_ITEMS_PER_PAGE = 50_000;

/**
 * Drawing operators one page may give. The renderer holds a page's operators in memory until the
 * page is drawn, with its worker's share up to about 1 KB each in the app's web process (measured
 * on a PDF whose drawings fan out), and a small file can describe endless ones; a scanned or drawn
 * comic page gives a few dozen, a dense map some tens of thousands.
 */
export const MAX_OPERATORS_PER_PAGE = 250_000;
/** Drawing operators a whole document may give: endless work spread over many pages. */
export const MAX_OPERATORS_PER_DOCUMENT = 50_000_000;

export class BudgetExceeded extends Error {
  /** `workerBusy`: the renderer's worker may still be in the endless work. */
  constructor(readonly workerBusy = false) {
    super(TOO_COMPLEX);
  }
}

/**
 * Runs work on page `number` within the page's time limit and frees the page's resources
 * afterwards, also on failure. `stop` is called when the limit is reached. A page asked for
 * while `earlier` work is still under way waits for it in the worker: its time starts once that
 * work has ended.
 */
export async function withPage<T>(
  pdf: PDFDocumentProxy,
  number: number,
  work: (page: PDFPageProxy, setStop: (stop: () => void) => void) => Promise<T>,
  earlier?: Promise<unknown>,
): Promise<T> {
  let stop = () => {};
  let timer: ReturnType<typeof setTimeout> | undefined;
  let ended = false;
  const limit = new Promise<never>((_, reject) => {
    const start = () => {
      if (ended) return;
      timer = setTimeout(() => {
        stop();
        reject(new BudgetExceeded(true));
      }, PAGE_TIME_LIMIT_MS);
    };
    if (earlier) earlier.then(start, start);
    else start();
  });
  let page: PDFPageProxy | undefined;
  try {
    return await Promise.race([
      pdf.getPage(number).then((p) => {
        page = p;
        return work(p, (s) => (stop = s));
      }),
      limit,
    ]);
  } finally {
    ended = true;
    clearTimeout(timer);
    page?.cleanup();
  }
}

/** The renderer's operators of a page received so far (kept by its render task). */
function operatorsOf(task: RenderTask): number {
  // The renderer (pinned in package-lock.json) holds them on its internal task; the app and
  // browser tests of a fan-out PDF fail should that change.
  const internal = (task as unknown as { _internalRenderTask?: { operatorList?: { fnArray?: unknown[] } } })._internalRenderTask;
  return internal?.operatorList?.fnArray?.length ?? 0;
}

/** The drawing operators of one conversion, counted page by page against the budget. */
export class OperatorBudget {
  private used = 0;

  /**
   * Draws with render task `task` of one page: resolves when it is drawn, or cancels it and fails
   * as too complex the moment the page or the document goes over its operators (checked each time
   * the renderer goes on drawing, which it does as operators arrive). The worker is then still
   * producing operators: the caller ends it at once.
   */
  draw(task: RenderTask): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      task.onContinue = (goOn: () => void) => {
        const count = operatorsOf(task);
        if (count > MAX_OPERATORS_PER_PAGE || this.used + count > MAX_OPERATORS_PER_DOCUMENT) {
          reject(new BudgetExceeded(true));
          task.cancel();
          return;
        }
        goOn();
      };
      task.promise.then(() => {
        this.used += operatorsOf(task);
        resolve();
      }, reject);
    });
  }
}
