import { BlobWriter, TextReader, ZipWriter } from '@zip.js/zip.js';
import { describe, expect, it } from 'vitest';
import { openArchive } from '../parse/archive';
import { zipEntryBlob } from './zipEntryBlob';

const paths: [string, string][] = [
  ['OEBPS/Images/Cover.JPG', 'image/jpeg'],
  ['a.jpeg', 'image/jpeg'],
  ['p/1.png', 'image/png'],
  ['x.GIF', 'image/gif'],
  ['x.webp', 'image/webp'],
  ['x.avif', 'image/avif'],
  ['x.svg', 'image/svg+xml'],
  ['cover', 'application/octet-stream'],
  ['images.v2/cover', 'application/octet-stream'],
  ['notes.txt', 'application/octet-stream'],
];

describe('zipEntryBlob', () => {
  it('types each entry by its extension and keeps its bytes', async () => {
    const writer = new ZipWriter(new BlobWriter('application/zip'));
    for (const [path] of paths) await writer.add(path, new TextReader(`bytes of ${path}`));
    const archive = await openArchive(await writer.close());
    for (const [path, type] of paths) {
      const blob = await zipEntryBlob(archive, path);
      expect([path, blob.type, await blob.text()]).toEqual([path, type, `bytes of ${path}`]);
    }
    await archive.close();
  });
});
