import { addBook } from '../db';
import { parseBook } from '../parse/parseBook';
import type { BookRecord } from '../records';
import { coverThumbnail } from './images';
import { zipEntryBlob } from './zipEntryBlob';

/** Pages done and pages in all while a PDF is converted (see pdfToBook). */
export type ImportProgress = (done: number, total: number, stage: 'text' | 'images') => void;

const isPdf = /\.pdf$/i;

export const EMPTY_FILE = '这个文件是空的，无法导入';

/**
 * Turns one file the user brought in into a book of the library: a PDF is converted first,
 * the file is parsed, a cover thumbnail is made, and the record is stored with the file.
 * Rejects with the message of the step that failed; nothing is stored then.
 */
export async function importBook(input: File, onProgress?: ImportProgress): Promise<void> {
  if (input.size === 0) throw new Error(EMPTY_FILE);
  let file = input;
  if (isPdf.test(file.name)) {
    const { pdfToBook } = await import('../pdf/pdfToBook');
    file = await pdfToBook(file, onProgress);
  }
  const parsed = await parseBook(file, file.name);
  try {
    let cover: Blob | null = null;
    if (parsed.coverPath) {
      const image = await zipEntryBlob(parsed.zip, parsed.coverPath);
      cover = await coverThumbnail(image).catch(() => null); // a book without a cover is fine
    }
    const record: BookRecord = {
      id: crypto.randomUUID(),
      title: parsed.title,
      author: parsed.author,
      fileName: file.name,
      rtl: parsed.rtl,
      pageCount: parsed.pages.length,
      lastPage: 0,
      addedAt: Date.now(),
      cover,
      ...(parsed.kind === 'text' ? { text: { block: 0, frac: 0, progress: 0 } } : {}),
    };
    await addBook(record, file);
  } finally {
    await parsed.zip.close().catch(() => undefined);
  }
}
