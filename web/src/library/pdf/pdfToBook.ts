import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { createPageCanvas, ENCODERS, type EncodedPage } from './jpegEncoder';
import { documentOptions, loadRenderer } from './renderer';
import { StoredZipWriter } from './storedZip';
import { pdfTextEpub } from './textEpub';
import { pdfTextLines, type PdfLine, type PdfTextItem } from './textLines';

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

/** Lets the page handle input and paint between two pages of a long conversion. */
function yieldToPage(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Runs work on page `number` and frees the page's resources afterwards, also on failure. */
async function withPage<T>(
  pdf: PDFDocumentProxy,
  number: number,
  work: (page: PDFPageProxy) => Promise<T>,
): Promise<T> {
  const page = await pdf.getPage(number);
  try {
    return await work(page);
  } finally {
    page.cleanup();
  }
}

/**
 * The page's text items, read from the renderer's text stream with a reader (its own
 * getTextContent iterates the stream with for-await, which this web view's streams lack).
 */
async function textItems(page: PDFPageProxy): Promise<PdfTextItem[]> {
  const reader = page.streamTextContent().getReader();
  const items: PdfTextItem[] = [];
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return items;
      for (const item of (value as { items: (PdfTextItem | object)[] }).items) {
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
      const { encoded } = await withPage(pdf, number, async (page) => {
        const natural = page.getViewport({ scale: 1 });
        const viewport = page.getViewport({ scale: PAGE_SIZE / Math.max(natural.width, natural.height) });
        // A sliver of a page still gets one pixel across, never an empty canvas.
        canvas.width = Math.max(1, Math.round(viewport.width));
        canvas.height = Math.max(1, Math.round(viewport.height));
        await page.render({ canvas: canvas as HTMLCanvasElement, viewport }).promise;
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
  const task = pdfjs.getDocument(documentOptions(data));
  try {
    const pdf = await task.promise;
    const info = await readInfo(pdf);
    const pages: PdfLine[][] = [];
    let chars = 0;
    for (let number = 1; number <= pdf.numPages; number++) {
      const lines = await withPage(pdf, number, async (page) => pdfTextLines(await textItems(page)));
      for (const line of lines) chars += line.text.length;
      pages.push(lines);
      onProgress?.(number, pdf.numPages, 'text');
      await yieldToPage();
    }
    if (chars >= TEXT_CHARS_PER_PAGE * pdf.numPages) {
      const title = info.title.trim() || name;
      const epub = pdfTextEpub(title, info.author, pages);
      return new File([epub], `${name}.epub`, { type: 'application/epub+zip' });
    }
    pages.length = 0;
    const archive = await comicArchive(pdf, onProgress);
    return new File([archive], `${name}.cbz`, { type: 'application/vnd.comicbook+zip' });
  } finally {
    await task.destroy();
  }
}
