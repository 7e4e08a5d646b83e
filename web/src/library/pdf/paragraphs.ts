import type { PdfLine } from './textLines';

export interface PdfParagraph {
  heading: boolean;
  text: string;
}

/** Body size when a book has no lines at all. */
const DEFAULT_BODY_SIZE = 10;

/**
 * The text size that carries most of the book's characters, sizes rounded to half units
 * (halves up); on a tie the size met first wins.
 */
export function pdfBodySize(pages: readonly (readonly PdfLine[])[]): number {
  const totals = new Map<number, number>();
  for (const lines of pages) {
    for (const line of lines) {
      const size = Math.round(line.size * 2) / 2;
      totals.set(size, (totals.get(size) ?? 0) + line.text.length);
    }
  }
  let body = DEFAULT_BODY_SIZE;
  let most = -1;
  for (const [size, total] of totals) {
    if (total > most) {
      body = size;
      most = total;
    }
  }
  return body;
}

const pageNumber = /^\s*[-\u2013\u2014]?\s*\d{1,4}\s*[-\u2013\u2014]?\s*$/;

/** True for a line that is only a page number such as "12", "- 12 -" or "— 12 —". */
export function isPageNumberLine(line: PdfLine): boolean {
  return pageNumber.test(line.text);
}

const cjk = '\\p{Script=Han}\\p{Script=Hiragana}\\p{Script=Katakana}\\u3000-\\u303F\\uFF00-\\uFFEF';
const endsInCjk = new RegExp(`[${cjk}]$`, 'u');
const startsWithCjk = new RegExp(`^[${cjk}]`, 'u');
const endsInHyphenatedWord = /[a-z]-$/;
const startsLowerCase = /^[a-z]/;

/** Rebuilds the headings and paragraphs of one page from its lines. */
export function pdfParagraphs(lines: readonly PdfLine[], bodySize: number): PdfParagraph[] {
  const widest = lines.reduce((most, line) => Math.max(most, line.right), 0);
  const paragraphs: PdfParagraph[] = [];
  let previous: PdfLine | null = null;
  for (const line of lines) {
    const text = line.text.trim();
    const heading = line.size > 1.18 * bodySize && text.length < 90;
    const last = paragraphs.at(-1);
    const drop = previous ? previous.y - line.y : 0;
    const startsNew =
      !previous ||
      !last ||
      heading !== last.heading ||
      drop > 1.9 * line.size ||
      drop < -line.size ||
      line.x - previous.x > 0.9 * line.size ||
      previous.right < widest - 6 * previous.size;
    if (startsNew) {
      paragraphs.push({ heading, text });
    } else if (endsInHyphenatedWord.test(last.text) && startsLowerCase.test(text)) {
      last.text = last.text.slice(0, -1) + text;
    } else if (endsInCjk.test(last.text) && startsWithCjk.test(text)) {
      last.text += text;
    } else {
      last.text += ' ' + text;
    }
    previous = line;
  }
  return paragraphs;
}
