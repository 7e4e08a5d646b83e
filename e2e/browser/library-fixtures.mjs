// Small books made by the tests themselves: a PNG page, comic archives and a one-chapter EPUB.
// Used by the library's browser tests (Playwright) and app tests (Node's test runner).
import { deflateSync, crc32 } from 'node:zlib';
import { BlobWriter, TextReader, ZipWriter, Uint8ArrayReader } from '@zip.js/zip.js';

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body) >>> 0);
  return Buffer.concat([len, body, crc]);
}

/** A solid-colour RGB PNG. @param {number} width @param {number} height @param {[number, number, number]} rgb */
export function png(width, height, rgb) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // colour type RGB
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set(rgb, 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** @param {[string, Buffer | string][]} entries @returns {Promise<Buffer>} */
async function zip(entries, storeFirst = false) {
  const writer = new ZipWriter(new BlobWriter('application/zip'));
  for (const [i, [name, data]] of entries.entries()) {
    const reader = typeof data === 'string' ? new TextReader(data) : new Uint8ArrayReader(new Uint8Array(data));
    await writer.add(name, reader, storeFirst && i === 0 ? { level: 0, extendedTimestamp: false } : {});
  }
  const blob = await writer.close();
  return Buffer.from(await blob.arrayBuffer());
}

/** A comic archive of a few small pages. @param {[number, number, number]} [rgb] */
export function cbz(pages = 3, rgb = [200, 60, 40]) {
  return zip(Array.from({ length: pages }, (_, i) => [`${String(i + 1).padStart(3, '0')}.png`, png(60, 90, rgb)]));
}

/**
 * A long comic of large pages, stored without compression (ten colours in turn, so the pages decode
 * to distinct images of `width` x `height`). @returns {Promise<Buffer>}
 */
export async function longComic(pages, width = 1000, height = 1500) {
  const images = Array.from({ length: 10 }, (_, i) => png(width, height, [40 + i * 20, 120, 200 - i * 15]));
  const writer = new ZipWriter(new BlobWriter('application/zip'));
  for (let i = 0; i < pages; i++) {
    await writer.add(`${String(i + 1).padStart(4, '0')}.png`, new Uint8ArrayReader(new Uint8Array(images[i % 10])), { level: 0 });
  }
  return Buffer.from(await (await writer.close()).arrayBuffer());
}

/** A text book with one chapter. @param {string} title */
export function epub(title, author = '佚名') {
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="id">urn:uuid:00000000-0000-4000-8000-000000000001</dc:identifier>
    <dc:title>${title}</dc:title><dc:creator>${author}</dc:creator><dc:language>zh</dc:language>
  </metadata>
  <manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/></manifest>
  <spine><itemref idref="c1"/></spine>
</package>`;
  const chapter = `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>一</title></head>
<body><h1>第一章</h1><p>天色已晚，他推开窗，看见远处的灯一盏一盏亮起来。</p></body></html>`;
  return zip(
    [
      ['mimetype', 'application/epub+zip'],
      [
        'META-INF/container.xml',
        `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
      ],
      ['OEBPS/content.opf', opf],
      ['OEBPS/c1.xhtml', chapter],
    ],
    true,
  );
}
