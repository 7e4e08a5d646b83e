import { BlobReader, BlobWriter, TextWriter, ZipReader, type FileEntry } from '@zip.js/zip.js';
import { describe, expect, it } from 'vitest';
import { crc32, StoredZipWriter } from './storedZip';
import { pdfTextEpub } from './textEpub';
import type { PdfLine } from './textLines';
import { xmlEscape } from './xmlEscape';

function line(text: string, y = 700, size = 10): PdfLine {
  return { text, x: 0, y, right: 400, size };
}

async function readZip(blob: Blob) {
  const reader = new ZipReader(new BlobReader(blob), { checkCrc32: true, useWebWorkers: false });
  const entries = (await reader.getEntries()) as FileEntry[];
  const texts = new Map<string, string>();
  for (const entry of entries) texts.set(entry.filename, await entry.getData(new TextWriter()));
  await reader.close();
  return { entries, texts };
}

/** `count` pages, each with one paragraph naming its page. */
function pages(count: number): PdfLine[][] {
  return Array.from({ length: count }, (_, i) => [line(`Text of page ${i + 1}.`), line(String(i + 1), 40)]);
}

describe('pdfTextEpub', () => {
  it('writes the entries in order, all stored uncompressed, twenty pages per document', async () => {
    const { entries, texts } = await readZip(pdfTextEpub('Title', 'Author', pages(41)));
    expect(entries.map((e) => e.filename)).toEqual([
      'mimetype',
      'META-INF/container.xml',
      'p0.xhtml',
      'p1.xhtml',
      'p2.xhtml',
      'book.opf',
    ]);
    expect(entries.every((e) => e.compressionMethod === 0)).toBe(true);
    expect(texts.get('mimetype')).toBe('application/epub+zip');
    expect(texts.get('p0.xhtml')).toContain('<p>Text of page 20.</p>');
    expect(texts.get('p1.xhtml')).toContain('<p>Text of page 21.</p>');
    expect(texts.get('p1.xhtml')).toContain('<p>Text of page 40.</p>');
    expect(texts.get('p2.xhtml')).toContain('<p>Text of page 41.</p>');
    expect(texts.get('p2.xhtml')).not.toContain('page 40');
  });

  it('writes the container, the document and the package exactly', async () => {
    const { texts } = await readZip(
      pdfTextEpub('A & B', '', [[line('Heading', 720, 14), line('Body <x>', 700), line('— 1 —', 40)]]),
    );
    expect(texts.get('META-INF/container.xml')).toBe(
      '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">' +
        '<rootfiles><rootfile full-path="book.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    );
    expect(texts.get('p0.xhtml')).toBe(
      '<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml">' +
        '<head><title>A &#38; B</title></head><body>\n<h2>Heading</h2>\n<p>Body &#60;x&#62;</p>\n</body></html>',
    );
    expect(texts.get('book.opf')).toBe(
      '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">' +
        '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">pdf</dc:identifier>' +
        '<dc:title>A &#38; B</dc:title><dc:creator></dc:creator></metadata>' +
        '<manifest><item id="i0" href="p0.xhtml" media-type="application/xhtml+xml"/></manifest>' +
        '<spine><itemref idref="i0"/></spine></package>',
    );
    for (const [name, text] of texts) {
      if (name === 'mimetype') continue;
      const type = name.endsWith('.xhtml') ? 'application/xhtml+xml' : 'application/xml';
      const doc = new DOMParser().parseFromString(text, type);
      expect(doc.getElementsByTagName('parsererror')).toHaveLength(0);
    }
  });

  it('keeps paragraphs of different pages apart and uses one body size for the book', async () => {
    // Page 1 is mostly size 10; page 2's lone size-12 line is a heading only against that body.
    const book = [
      [line('Long body text that sets the size of the book body.', 700), line('runs on', 688)],
      [line('A big line, longest here', 700, 12), line('ends', 688)],
    ];
    const { texts } = await readZip(pdfTextEpub('T', 'A', book));
    expect(texts.get('p0.xhtml')).toContain(
      '<p>Long body text that sets the size of the book body. runs on</p>\n<h2>A big line, longest here</h2>\n<p>ends</p>',
    );
  });

  it('writes no document for a PDF without pages', async () => {
    const { entries, texts } = await readZip(pdfTextEpub('T', 'A', []));
    expect(entries.map((e) => e.filename)).toEqual(['mimetype', 'META-INF/container.xml', 'book.opf']);
    expect(texts.get('book.opf')).toContain('<manifest></manifest><spine></spine>');
  });
});

describe('xmlEscape', () => {
  it.each([
    ['a & b < c > d "e"', 'a &#38; b &#60; c &#62; d &#34;e&#34;'],
    ["it's", "it's"],
    ['x\u0000\u0008\u000B\u000C\u000E\u001Fy', 'xy'],
    ['tab\tline\nfeed\rreturn', 'tab\tline\nfeed\rreturn'],
    ['汉字 &amp;', '汉字 &#38;amp;'],
    ['a\uFFFEb\uFFFFc', 'abc'],
    ['lone \uD800 high, lone \uDC00 low, pair \uD83D\uDE00', 'lone  high, lone  low, pair \uD83D\uDE00'],
  ])('%j → %j', (text, escaped) => {
    expect(xmlEscape(text)).toBe(escaped);
  });
});

describe('StoredZipWriter', () => {
  it('stores blobs byte for byte with their checksums', async () => {
    const bytes = Uint8Array.from({ length: 100_003 }, (_, i) => (i * 7919) & 0xff);
    const zip = new StoredZipWriter();
    await zip.addBlob('0001.jpg', new Blob([bytes]));
    zip.addText('名字.txt', '内容');
    const reader = new ZipReader(new BlobReader(zip.finish('application/zip')), { checkCrc32: true });
    const [image, text] = (await reader.getEntries()) as FileEntry[];
    expect(text.filename).toBe('名字.txt');
    expect(await text.getData(new TextWriter())).toBe('内容');
    const back = new Uint8Array(await (await image.getData(new BlobWriter())).arrayBuffer());
    expect(back).toEqual(bytes);
    expect(image.crc32).toBe(crc32(bytes));
  });

  it.each([
    ['', 0],
    ['a', 0xe8b7be43],
    ['123456789', 0xcbf43926],
    ['The quick brown fox jumps over the lazy dog', 0x414fa339],
  ])('crc32 of %j', (text, value) => {
    expect(crc32(new TextEncoder().encode(text))).toBe(value);
  });
});
