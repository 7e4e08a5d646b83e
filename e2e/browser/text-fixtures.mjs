// Text books made by the text reader's tests and benchmark: EPUBs with the chapters, images and
// asides each test needs, built with the ZIP writer the page itself uses.
import { BlobWriter, TextReader, Uint8ArrayReader, ZipWriter } from '@zip.js/zip.js';
import { png } from './library-fixtures.mjs';

export { png };

/**
 * An EPUB whose chapters are the given XHTML body fragments.
 * @param {{ title: string, language?: string, chapters: string[], images?: [string, Buffer][] }} book
 * @returns {Promise<Buffer>}
 */
export async function textEpub({ title, language = 'zh', chapters, images = [] }) {
  const items = chapters.map((_, i) => `<item id="c${i}" href="c${i}.xhtml" media-type="application/xhtml+xml"/>`);
  const pics = images.map(([name], i) => `<item id="i${i}" href="${name}" media-type="image/png"/>`);
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="id">urn:uuid:00000000-0000-4000-8000-000000000002</dc:identifier>
    <dc:title>${title}</dc:title><dc:creator>佚名</dc:creator><dc:language>${language}</dc:language>
  </metadata>
  <manifest>${items.join('')}${pics.join('')}</manifest>
  <spine>${chapters.map((_, i) => `<itemref idref="c${i}"/>`).join('')}</spine>
</package>`;
  const writer = new ZipWriter(new BlobWriter('application/epub+zip'));
  await writer.add('mimetype', new TextReader('application/epub+zip'), { level: 0, extendedTimestamp: false });
  await writer.add(
    'META-INF/container.xml',
    new TextReader(
      '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    ),
  );
  await writer.add('OEBPS/content.opf', new TextReader(opf));
  for (const [i, body] of chapters.entries()) {
    const doc = `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>${i}</title></head><body>${body}</body></html>`;
    await writer.add(`OEBPS/c${i}.xhtml`, new TextReader(doc));
  }
  for (const [name, data] of images) await writer.add(`OEBPS/${name}`, new Uint8ArrayReader(new Uint8Array(data)));
  return Buffer.from(await (await writer.close()).arrayBuffer());
}

/** A paragraph of n characters (a sentence repeated), numbered so that each is unique. */
export function paragraph(index, n = 120) {
  const head = `第${index}段。`;
  const body = '天色已晚，他推开窗，看见远处的灯一盏一盏亮起来。';
  let text = head;
  while (text.length < n) text += body;
  return `<p>${text.slice(0, n)}</p>`;
}

/** Chapters of plain paragraphs: `count` paragraphs of `length` characters, `perChapter` to a chapter. */
export function plainChapters(count, length = 120, perChapter = 50) {
  const chapters = [];
  for (let i = 0; i < count; i += perChapter) {
    const paras = [];
    for (let j = i; j < Math.min(count, i + perChapter); j++) paras.push(paragraph(j, length));
    chapters.push(`<h1>第${chapters.length + 1}章</h1>${paras.join('')}`);
  }
  return chapters;
}

/**
 * Chapters of a long book: `blocks` numbered paragraphs of `perBlock` characters, 500 to a chapter
 * (the default is a book of 1,000,000 characters).
 */
export function longChapters(blocks = 20000, perBlock = 50) {
  const sentence = '天色已晚，他推开窗，看见远处的灯一盏一盏亮起来。风从河面上吹过来，带着一点潮湿的气味。';
  const chapters = [];
  for (let c = 0; c * 500 < blocks; c++) {
    const paras = [];
    for (let i = c * 500; i < Math.min(blocks, (c + 1) * 500); i++) {
      let t = `${i}`;
      while (t.length < perBlock) t += sentence;
      paras.push(`<p>${t.slice(0, perBlock)}</p>`);
    }
    chapters.push(paras.join(''));
  }
  return chapters;
}
