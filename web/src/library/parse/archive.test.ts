// @vitest-environment jsdom
import { Blob as NodeBlob } from 'node:buffer';
import { describe, expect, it } from 'vitest';
import { archiveImages, escapesArchive, MAX_ENTRY_BYTES, mimeTypeOf, naturalCompare, openArchive, resolveHref } from './archive';
// @ts-expect-error the generator is plain JavaScript
import { buildBooks, zipBytes } from '../../../../scripts/fixtures/make-books.mjs';

const books: Record<string, Uint8Array> = buildBooks();
// jsdom's Blob cannot be read as bytes; Node's can.
const blobOf = (bytes: Uint8Array) => new NodeBlob([bytes]) as unknown as Blob;
const open = (name: string) => openArchive(blobOf(books[name]));

describe('resolveHref', () => {
  it.each([
    ['a relative name', 'OEBPS/Text/c1.xhtml', 'Images/p%201.jpg', 'OEBPS/Text/Images/p 1.jpg'],
    ['dot segments', 'OEBPS/Text/c1.xhtml', '../Images/./a.png', 'OEBPS/Images/a.png'],
    ['the root of the archive', 'OEBPS/Text/c1.xhtml', '/cover.jpg', 'cover.jpg'],
    ['a fragment and a query are dropped', 'OEBPS/c.xhtml', 'n.xhtml?x=1#note', 'OEBPS/n.xhtml'],
    ['UTF-8 escapes', 'OEBPS/c.xhtml', '%E7%8C%AB.png', 'OEBPS/猫.png'],
    ['raw non-ASCII and spaces', 'OEBPS/第 1 章/c.xhtml', '挿絵 1.png', 'OEBPS/第 1 章/挿絵 1.png'],
    ['a base with % and # in its name', 'OEBPS/100%#1/c.xhtml', 'a.png', 'OEBPS/100%#1/a.png'],
    ['the OPF at the root', 'content.opf', 'Text/a.xhtml', 'Text/a.xhtml'],
    ['climbing above the root', 'OEBPS/c.xhtml', '../../etc/passwd', null],
    ['climbing from the root', 'content.opf', '../a.png', null],
    ['an absolute path climbing', 'OEBPS/c.xhtml', '/../a.png', null],
    ['a URL elsewhere', 'OEBPS/c.xhtml', 'https://example.com/a.png', null],
    ['a scheme-relative URL', 'OEBPS/c.xhtml', '//example.com/a.png', null],
    ['a file URL', 'OEBPS/c.xhtml', 'file:///etc/passwd', null],
    ['javascript:', 'OEBPS/c.xhtml', 'javascript:alert(1)', null],
  ])('%s', (_n, base, ref, path) => expect(resolveHref(base, ref)).toBe(path));

  it.each([['%zz.png'], ['a%2.png'], ['%C3%28.png']])('a malformed escape %s is an error', (ref) => {
    expect(() => resolveHref('OEBPS/c.xhtml', ref)).toThrow(/百分号转义/);
  });
});

describe('natural order and names', () => {
  it('orders digit runs by value, ignoring case and accents, keeping ties in archive order', () => {
    const names = ['10.jpg', 'b.png', 'A.png', '2.jpg', 'é.png', 'e.png', '1.jpg', 'a.png'];
    expect([...names].sort(naturalCompare)).toEqual(['1.jpg', '2.jpg', '10.jpg', 'A.png', 'a.png', 'b.png', 'é.png', 'e.png']);
  });

  it.each([
    ['OEBPS/Images/Cover.JPG', 'image/jpeg'], ['a.jpeg', 'image/jpeg'], ['a.PNG', 'image/png'], ['a.gif', 'image/gif'],
    ['a.webp', 'image/webp'], ['a.avif', 'image/avif'], ['a.svg', 'image/svg+xml'], ['cover', 'application/octet-stream'],
    ['dir.png/cover', 'application/octet-stream'], ['a.tiff', 'application/octet-stream'],
  ])('type of %s', (path, type) => expect(mimeTypeOf(path)).toBe(type));

  it.each([
    ['../x.png', true], ['a/../../x.png', true], ['/etc/x.png', true], ['C:/x.png', true], ['..\\x.png', true],
    ['a/b.png', false], ['..a/b.png', false], ['a/..b.png', false],
  ])('%s escapes the archive: %s', (name, escapes) => expect(escapesArchive(name)).toBe(escapes));
});

describe('openArchive', () => {
  it('lists the nested comic in natural order without folders, other files or __MACOSX', async () => {
    const zip = await open('nested.cbz');
    const pages = archiveImages(zip);
    const ordinary = pages.filter((p) => !/^vol1\/p[^0-9]/.test(p) || p === 'vol1/p10.JPG');
    expect(ordinary).toEqual(['vol1/P1.Png', 'vol1/p2.png', 'vol1/p3.svg', 'vol1/p10.JPG', 'vol2/sub/1.jpeg', 'vol10/1.webp']);
    expect(pages).toHaveLength(7);
    // The name in a legacy encoding is still a page that can be read.
    const legacy = pages.find((p) => !ordinary.includes(p))!;
    expect(legacy.startsWith('vol1/p') && legacy.endsWith('05.png')).toBe(true);
    expect((await zip.bytes(legacy)).slice(0, 4)).toEqual(new Uint8Array([0x89, 0x50, 0x4e, 0x47]));
    expect(zip.has('vol1/')).toBe(false);
    expect(zip.has('vol2/image.gif/')).toBe(false);
  });

  it('never lists or reads an entry whose name leaves the archive', async () => {
    const zip = await open('zip-slip.cbz');
    expect(zip.entries.map((e) => e.path)).toEqual(['ok.png']);
    expect(archiveImages(zip)).toEqual(['ok.png']);
    await expect(zip.bytes('../../evil.png')).rejects.toThrow('压缩包里没有');
  });

  it('fails an entry that inflates beyond its stated size, and refuses a huge one, without harm to others', async () => {
    const zip = await open('bomb.cbz');
    await expect(zip.bytes('2.png')).rejects.toThrow(/压缩包里的“2.png”已损坏/);
    await expect(zip.blob('3.png')).rejects.toThrow(`超过 ${MAX_ENTRY_BYTES / 1024 / 1024} MB`);
    expect((await zip.bytes('1.png')).length).toBeGreaterThan(24);
  });

  it('reads texts, bytes and typed blobs', async () => {
    const zip = await openArchive(blobOf(zipBytes([
      { name: 'a.txt', data: '\uFEFF' + '漢字 text'.repeat(50) },
      { name: 'b/c.PNG', data: new Uint8Array([1, 2, 3]) },
    ])));
    expect((await zip.text('a.txt')).startsWith('漢字 text漢字')).toBe(true);
    expect(await zip.bytes('b/c.PNG')).toEqual(new Uint8Array([1, 2, 3]));
    const blob = await zip.blob('b/c.PNG');
    expect([blob.type, blob.size]).toEqual(['image/png', 3]);
  });
});
