import type { PDFDocumentLoadingTask, PDFDocumentProxy, PDFPageProxy, PDFWorker } from 'pdfjs-dist';
import { createPageCanvas, ENCODERS, type EncodedPage } from './jpegEncoder';
import { BudgetExceeded, MAX_TEXT_ITEMS_PER_PAGE, OperatorBudget, withPage } from './pageBudget';
import { documentOptions, loadRenderer, type Renderer } from './renderer';
import { releaseMemorySoon } from '../../lib/releaseMemory';
import { yieldToPage } from '../../lib/yieldToPage';
import { StoredZipWriter } from './storedZip';
import { pdfTextEpub } from './textEpub';
import { pdfTextLines, type PdfLine, type PdfTextItem } from './textLines';

export { MAX_TEXT_ITEMS_PER_PAGE, PAGE_TIME_LIMIT_MS, TOO_COMPLEX } from './pageBudget';
export { pdfTextLines } from './textLines';
export { pdfParagraphs } from './paragraphs';
export { pdfTextEpub } from './textEpub';
export { xmlEscape } from './xmlEscape';

/** Characters per page from which a PDF counts as a text book. */
export const TEXT_CHARS_PER_PAGE = 80;
/** Longer side of a rendered page, in pixels. */
export const PAGE_SIZE = 1800;
export const JPEG_QUALITY = 0.85;

/**
 * Called after each page of a conversion: pages done and pages in all, first while the text
 * is read ("text"), then, for a comic archive, while the pages are drawn ("images").
 */
export type PdfProgress = (done: number, total: number, stage: 'text' | 'images') => void;

/** The renderer's failures as the message to show: Chinese, with the renderer's own text in brackets. */
function conversionError(err: unknown): Error {
  if (err instanceof BudgetExceeded) return err;
  const error = err instanceof Error ? err : new Error(String(err));
  if (/[\u4e00-\u9fff]/.test(error.message)) return error; // already ours
  const detail = error.message ? `（${error.message}）` : '';
  if (error.name === 'PasswordException') return new Error(`这个 PDF 有密码保护，不能导入${detail}`);
  if (error.name === 'InvalidPDFException') return new Error(`这个文件不是有效的 PDF，或者已经损坏${detail}`);
  return new Error(`这个 PDF 打不开${detail}`);
}

/**
 * The page's text items, read from the renderer's text stream with a reader (its own
 * getTextContent iterates the stream with for-await, which this web view's streams lack).
 */
async function textItems(page: PDFPageProxy): Promise<PdfTextItem[]> {
  const reader = page.streamTextContent().getReader();
  const items: PdfTextItem[] = [];
  let count = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return items;
      const chunk = (value as { items: (PdfTextItem | object)[] }).items;
      count += chunk.length;
      if (count > MAX_TEXT_ITEMS_PER_PAGE) {
        await reader.cancel().catch(() => undefined);
        throw new BudgetExceeded();
      }
      for (const item of chunk) {
        if ('str' in item) items.push(item);
      }
    }
  } finally {
    reader.releaseLock();
  }
}

async function readInfo(pdf: PDFDocumentProxy): Promise<{ title: string; author: string }> {
  try {
    const info = (await pdf.getMetadata()).info as Record<string, unknown> | undefined;
    const text = (value: unknown) => (typeof value === 'string' ? value : '');
    return { title: text(info?.Title), author: text(info?.Author) };
  } catch {
    return { title: '', author: '' }; // an unreadable dictionary counts as an empty one
  }
}

const pageImageName = (number: number) => `${String(number).padStart(4, '0')}.jpg`;

async function comicArchive(pdf: PDFDocumentProxy, onProgress?: PdfProgress): Promise<Blob> {
  const zip = new StoredZipWriter();
  const surface = createPageCanvas(JPEG_QUALITY);
  const { canvas } = surface;
  const operators = new OperatorBudget();
  // Pages are drawn one by one; the JPEGs of the last few are encoded meanwhile, and stored
  // in page order.
  const pending: { number: number; encoded: Promise<EncodedPage | null> }[] = [];
  const storeOldest = async () => {
    const { number, encoded } = pending.shift()!;
    const page = await encoded;
    // Leaving a page out would shift every later page, so a page that cannot be
    // encoded fails the conversion.
    if (!page) throw new Error(`第 ${number} 页无法转成 JPEG 图片`);
    await zip.addBlob(pageImageName(number), page.jpeg, page.crc);
    onProgress?.(number, pdf.numPages, 'images');
  };
  try {
    for (let number = 1; number <= pdf.numPages; number++) {
      const { encoded } = await withPage(pdf, number, async (page, setStop) => {
        const natural = page.getViewport({ scale: 1 });
        const viewport = page.getViewport({ scale: PAGE_SIZE / Math.max(natural.width, natural.height) });
        // A sliver of a page still gets one pixel across, never an empty canvas.
        canvas.width = Math.max(1, Math.round(viewport.width));
        canvas.height = Math.max(1, Math.round(viewport.height));
        const task = page.render({ canvas: canvas as HTMLCanvasElement, viewport });
        setStop(() => task.cancel());
        await operators.draw(task);
        return { encoded: surface.encode() };
      });
      pending.push({ number, encoded });
      if (pending.length >= ENCODERS) await storeOldest();
      await yieldToPage();
    }
    while (pending.length) await storeOldest();
  } finally {
    surface.close();
  }
  return zip.finish('application/vnd.comicbook+zip');
}

/**
 * Converts a PDF into the book that the library stores: an EPUB when the PDF carries enough
 * text, else a comic archive of its pages as JPEG images.
 */
export async function pdfToBook(file: File, onProgress?: PdfProgress): Promise<File> {
  const name = file.name.replace(/\.pdf$/i, '');
  const data = new Uint8Array(await file.arrayBuffer());
  const pdfjs = await loadRenderer();
  // A worker of its own for each document at a time, so a conversion over its budget can be
  // ended at once.
  const worker = takeWorker(pdfjs);
  const task = pdfjs.getDocument({ ...documentOptions(data), worker });
  let workerBusy = false;
  let failed = false;
  try {
    return await convert(await task.promise, name, onProgress);
  } catch (err) {
    failed = true;
    workerBusy = err instanceof BudgetExceeded && err.workerBusy;
    throw conversionError(err);
  } finally {
    // Only a worker that read a PDF through is kept: one that failed may hold a heap the size of
    // what stopped it, and ending it gives that back.
    const closedCleanly = await closeDocument(task, workerBusy);
    if (closedCleanly && !failed) keepWorker(worker);
    else worker.destroy();
    // What a conversion over its budget held (a page's operators, the worker's heap) is garbage
    // now, which the app's engine may keep until it decides to collect.
    if (failed) releaseMemorySoon();
  }
}

/**
 * Pages whose text is asked for ahead of the one being read. Each page's text is asked for only
 * once the page has been opened, which needs the page's thread; with fewer pages ahead the worker
 * sat idle while the page was busy (in the app, a worker that had read a PDF before read a
 * 300-page text PDF in 257 ms with 8 pages ahead, in 210 ms with 32).
 */
const TEXT_LOOKAHEAD = 32;
/** Work goes on this long between breaks for the page (input, painting). */
const WORK_SLICE_MS = 16;

/**
 * A break for the page once work has gone on for a slice since the last one: every page waits
 * for the worker anyway, and a break after each page costs more than reading a page's text.
 */
function pageBreaks(): () => Promise<void> {
  let last = performance.now();
  return async () => {
    if (performance.now() - last < WORK_SLICE_MS) return;
    await yieldToPage();
    last = performance.now();
  };
}

/** Longest wait for the worker to confirm a document's shutdown. */
const SHUTDOWN_WAIT_MS = 1000;

/**
 * Ends a document; true when its worker confirmed the shutdown in time. The worker answers it
 * and only then the page frees what it holds for the document (fonts, shared objects, message
 * handlers), so the worker must still be there. A worker still busy with endless work would never
 * answer: it is not waited for.
 */
async function closeDocument(task: PDFDocumentLoadingTask, workerBusy: boolean): Promise<boolean> {
  const closed = task.destroy().then(
    () => true,
    () => false,
  );
  if (workerBusy) return false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const answered = await Promise.race([closed, new Promise<false>((resolve) => (timer = setTimeout(() => resolve(false), SHUTDOWN_WAIT_MS)))]);
  clearTimeout(timer);
  return answered;
}

/**
 * How long the worker of a finished conversion is kept for the next PDF (a batch, or one imported
 * soon after another). A new worker first loads and parses the renderer's script (some 50 ms
 * before it answers) and then runs its code cold, slowest on the first fifty pages; a kept one
 * does neither (in the app, the pages of a 300-page text PDF were read in 180 ms instead of 250).
 */
export const WORKER_KEPT_MS = 10_000;

let kept: { worker: PDFWorker; timer: ReturnType<typeof setTimeout> } | null = null;

/** The kept worker when there is one (a conversion at a time takes it), else a new one. */
function takeWorker(pdfjs: Renderer): PDFWorker {
  const taken = kept;
  kept = null;
  if (taken) clearTimeout(taken.timer);
  if (taken && !taken.worker.destroyed) return taken.worker;
  return new pdfjs.PDFWorker();
}

/** Keeps the worker of a document shut down cleanly for a while; one kept worker is enough. */
function keepWorker(worker: PDFWorker): void {
  if (kept) {
    worker.destroy();
    return;
  }
  const timer = setTimeout(() => {
    if (kept?.worker === worker) kept = null;
    worker.destroy();
  }, WORKER_KEPT_MS);
  kept = { worker, timer };
}

/** The book of an opened document: an EPUB of its text, or a comic archive of its drawn pages. */
async function convert(pdf: PDFDocumentProxy, name: string, onProgress?: PdfProgress): Promise<File> {
  const info = await readInfo(pdf);
  const pages: PdfLine[][] = [];
  let chars = 0;
  const pause = pageBreaks();
  // The next pages are asked for while one is read, so the worker never waits for the page.
  const reads: Promise<PdfLine[]>[] = [];
  let asked = 0;
  const askNext = () => {
    while (reads.length < TEXT_LOOKAHEAD && asked < pdf.numPages) {
      const read = withPage(pdf, ++asked, async (page) => pdfTextLines(await textItems(page)), reads.at(-1));
      read.catch(() => undefined); // a read left waiting behind a failed one is not reported again
      reads.push(read);
    }
  };
  for (let number = 1; number <= pdf.numPages; number++) {
    askNext();
    const lines = await reads.shift()!;
    for (const line of lines) chars += line.text.length;
    pages.push(lines);
    onProgress?.(number, pdf.numPages, 'text');
    await pause();
  }
  if (chars >= TEXT_CHARS_PER_PAGE * pdf.numPages) {
    const title = info.title.trim() || name;
    const epub = pdfTextEpub(title, info.author, pages);
    return new File([epub], `${name}.epub`, { type: 'application/epub+zip' });
  }
  pages.length = 0;
  const archive = await comicArchive(pdf, onProgress);
  return new File([archive], `${name}.cbz`, { type: 'application/vnd.comicbook+zip' });
}
