// The budget of a conversion's pages: a time limit for each page's work and a limit on the text
// pieces of one page; a PDF over either counts as too complex to import.
import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';

export const TOO_COMPLEX = '这个 PDF 太复杂，无法导入';

/**
 * The budget of a conversion. A small file can describe endless work (drawings that draw each
 * other thousands of times over); real pages are read and drawn in well under a second.
 */
export const PAGE_TIME_LIMIT_MS = 15_000;
/** Text pieces one page may give; a dense real page gives a few thousand. */
export const MAX_TEXT_ITEMS_PER_PAGE = 50_000;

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
