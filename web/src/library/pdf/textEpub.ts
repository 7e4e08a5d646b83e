import { isPageNumberLine, pdfBodySize, pdfParagraphs } from './paragraphs';
import { StoredZipWriter } from './storedZip';
import type { PdfLine } from './textLines';
import { xmlEscape } from './xmlEscape';

/** PDF pages per XHTML document of the book. */
export const PAGES_PER_DOCUMENT = 20;

const CONTAINER =
  '<?xml version="1.0"?>' +
  '<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">' +
  '<rootfiles><rootfile full-path="book.opf" media-type="application/oebps-package+xml"/></rootfiles>' +
  '</container>';

/** A reflowable EPUB of the headings and paragraphs rebuilt from the lines of every page. */
export function pdfTextEpub(title: string, author: string, pages: readonly (readonly PdfLine[])[]): Blob {
  const body = pdfBodySize(pages);
  const escapedTitle = xmlEscape(title);
  const zip = new StoredZipWriter();
  zip.addText('mimetype', 'application/epub+zip');
  zip.addText('META-INF/container.xml', CONTAINER);

  const documents: string[] = [];
  for (let first = 0; first < pages.length; first += PAGES_PER_DOCUMENT) {
    const elements: string[] = [];
    for (const lines of pages.slice(first, first + PAGES_PER_DOCUMENT)) {
      const kept = lines.filter((line) => !isPageNumberLine(line));
      for (const paragraph of pdfParagraphs(kept, body)) {
        const tag = paragraph.heading ? 'h2' : 'p';
        elements.push(`<${tag}>${xmlEscape(paragraph.text)}</${tag}>`);
      }
    }
    const name = `p${documents.length}.xhtml`;
    zip.addText(
      name,
      '<?xml version="1.0" encoding="utf-8"?>\n' +
        '<html xmlns="http://www.w3.org/1999/xhtml">' +
        `<head><title>${escapedTitle}</title></head>` +
        `<body>\n${elements.join('\n')}\n</body></html>`,
    );
    documents.push(name);
  }

  const manifest = documents
    .map((href, i) => `<item id="i${i}" href="${href}" media-type="application/xhtml+xml"/>`)
    .join('');
  const spine = documents.map((_, i) => `<itemref idref="i${i}"/>`).join('');
  zip.addText(
    'book.opf',
    '<?xml version="1.0"?>' +
      '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">' +
      '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">' +
      '<dc:identifier id="id">pdf</dc:identifier>' +
      `<dc:title>${escapedTitle}</dc:title>` +
      `<dc:creator>${xmlEscape(author)}</dc:creator>` +
      '</metadata>' +
      `<manifest>${manifest}</manifest>` +
      `<spine>${spine}</spine>` +
      '</package>',
  );
  return zip.finish('application/epub+zip');
}
