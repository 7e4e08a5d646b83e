// @vitest-environment jsdom
import { Blob as NodeBlob } from 'node:buffer';
import { describe, expect, it } from 'vitest';
import { parseBook } from './parseBook';
import { runText } from './blocks';
import type { ParsedBook } from './types';
// @ts-expect-error the generator is plain JavaScript
import { buildBooks, epub, png, prose, zipBytes } from '../../../../scripts/fixtures/make-books.mjs';

const books: Record<string, Uint8Array> = buildBooks();
// jsdom's Blob cannot be read as bytes; Node's can.
const blobOf = (bytes: Uint8Array) => new NodeBlob([bytes]) as unknown as Blob;
const parse = (name: string, bytes: Uint8Array = books[name]) => parseBook(blobOf(bytes), name);

const xhtml = (body: string) =>
  `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>x</title></head><body>${body}</body></html>`;
const item = (id: string, href: string, type = 'application/xhtml+xml', properties?: string) => ({ id, href, type, properties });

describe('classification', () => {
  it.each([
    ['epub3-ja.epub', 'text'],
    ['epub2-ncx.epub', 'text'],
    ['fixed-layout.epub', 'comic'],
    ['captions.epub', 'comic'],
    ['captions-151.epub', 'text'],
    ['text-400.epub', 'text'],
    ['text-400-1img.epub', 'comic'],
    ['text-500-1img.epub', 'comic'],
    ['text-501-1img.epub', 'text'],
    ['text-1001-2img.epub', 'text'],
    ['repeats.epub', 'comic'],
    ['hostile.epub', 'text'],
    ['simple.cbz', 'comic'],
    ['nested.cbz', 'comic'],
    ['comic-10.cbz', 'comic'],
  ])('%s is a %s book', async (name, kind) => {
    expect((await parse(name)).kind).toBe(kind);
  });
});

describe('failures', () => {
  it.each([
    ['no-images.zip', '压缩包里没有找到图片'],
    ['zip-slip.cbz', null],
    ['no-opf.epub', 'EPUB 结构无效：找不到 OPF 文件'],
    ['empty-epub.epub', '这本 EPUB 里既没有图片页面，也没有文字'],
    ['empty.cbz', /^这个文件不是有效的 ZIP 压缩包/],
    ['garbage.cbz', /^这个文件不是有效的 ZIP 压缩包/],
  ])('%s', async (name, message) => {
    if (message === null) await expect(parse(name)).resolves.toMatchObject({ pages: ['ok.png'] });
    else await expect(parse(name)).rejects.toThrow(message);
  });

  it('an OPF path that is not in the archive', async () => {
    const bytes = epub({ opfPath: 'OEBPS/content.opf' });
    const moved = zipBytes([
      { name: 'META-INF/container.xml', data: '<container><rootfiles><rootfile full-path="other.opf"/></rootfiles></container>' },
      { name: 'x.png', data: png(2, 2, [0, 0, 0]) },
    ]);
    await expect(parse('a.epub', moved)).rejects.toThrow('EPUB 结构无效：找不到 OPF 文件');
    await expect(parse('b.epub', bytes)).rejects.toThrow('这本 EPUB 里既没有图片页面，也没有文字');
  });

  it('a malformed escape in a manifest href fails the parse', async () => {
    const bytes = epub({ manifest: [item('a', 'a%zz.xhtml')], spine: ['a'], files: {} });
    await expect(parse('a.epub', bytes)).rejects.toThrow(/百分号转义/);
  });
});

describe('comic archives', () => {
  it('orders pages naturally, leaves out __MACOSX, runs right to left, titles after the file', async () => {
    const book = await parseBook(blobOf(books['simple.cbz']), 'My Comic.v2.cbz');
    expect(book.pages).toEqual(['1.jpg', '2.jpg', '10.jpg', 'cover.PNG']);
    expect(book).toMatchObject({ title: 'My Comic.v2', author: '', language: '', rtl: true, coverPath: '1.jpg', chars: 0, blocks: [] });
    expect(book.sizes).toBeUndefined();
  });

  it.each([['book.', 'book.'], ['book', 'book'], ['a.b.c', 'a.b']])('fallback title of %s', async (name, title) => {
    expect((await parseBook(blobOf(books['comic-3.cbz']), name)).title).toBe(title);
  });
});

describe('EPUB metadata', () => {
  const withSpine = (extra: object) =>
    epub({ manifest: [item('t', 't.xhtml')], spine: ['t'], files: { 'OEBPS/t.xhtml': xhtml(`<p>${prose(600)}</p>`) }, ...extra });

  it.each([
    ['ltr attribute beats Japanese', { language: 'ja', direction: 'ltr' }, false],
    ['ja-JP without attribute', { language: ' ja-JP ' }, true],
    ['rtl attribute', { language: 'en', direction: 'rtl' }, true],
    ['English', { language: 'en' }, false],
    ['no language', {}, false],
  ])('direction: %s', async (_n, extra, rtl) => {
    expect((await parse('x.epub', withSpine(extra))).rtl).toBe(rtl);
  });

  it('reads the trimmed title, creator and lower-cased language', async () => {
    const book = await parse('epub3-ja.epub');
    expect([book.title, book.author, book.language]).toEqual(['吾輩は猫である', '夏目漱石', 'ja-jp']);
  });

  it('falls back to the file name for an empty title', async () => {
    expect((await parseBook(blobOf(withSpine({ title: '  ' })), 'Novel.epub')).title).toBe('Novel');
  });

  it.each([
    ['a cover-image item beats the meta named cover', 'epub3-ja.epub', 'OEBPS/Images/cover.png'],
    ['a picture book without a cover takes its first page', 'captions.epub', 'OEBPS/img/1.png'],
    ['a text book without images has no cover', 'text-400.epub', null],
  ])('%s', async (_n, name, cover) => {
    expect((await parse(name)).coverPath).toBe(cover);
  });

  it('a manifest cover missing from the archive falls back to the first page', async () => {
    const bytes = epub({
      manifest: [item('c', 'gone.png', 'image/png', 'cover-image'), item('t', 't.xhtml'), item('p', 'p.png', 'image/png')],
      spine: ['t'], metaCover: 'p',
      files: { 'OEBPS/t.xhtml': xhtml('<p><img src="p.png"/></p>'), 'OEBPS/p.png': png(4, 4, [1, 1, 1]) },
    });
    expect((await parse('c.epub', bytes)).coverPath).toBe('OEBPS/p.png');
  });
});

describe('pages and blocks', () => {
  it('drops only immediate repeats of a page', async () => {
    expect((await parse('repeats.epub')).pages).toEqual(['OEBPS/x.png', 'OEBPS/y.png', 'OEBPS/x.png']);
  });

  it('an EPUB 2 with %20, ../ and a missing spine file, re-parsed as HTML', async () => {
    const book = await parse('epub2-ncx.epub');
    expect(book.pages).toEqual(['OEBPS/Images/pic 1.png']);
    expect(book.blocks[0]).toMatchObject({ kind: 'heading', runs: ['Chapter One'], first: true, start: 0 });
    expect(book.blocks.map((b) => b.kind)).toEqual(['heading', 'para', 'image', 'para']);
    expect(book.sizes).toEqual(new Map([['OEBPS/Images/pic 1.png', [640, 480]]]));
  });

  it('numbers the blocks of a book with images and notes', async () => {
    const book: ParsedBook = await parse('epub3-ja.epub');
    let offset = 0;
    for (const block of book.blocks) {
      expect(block.start).toBe(offset);
      const own = block.kind === 'image' || block.aside ? 0 : (block.runs ?? []).reduce((n, r) => n + runText(r).length, 0);
      expect(block.length).toBe(own);
      offset += block.length;
    }
    expect(book.chars).toBe(offset);
    const kinds = book.blocks.map((b) => (b.aside ? `${b.kind}:${b.aside}` : b.kind));
    expect(kinds).toEqual(['heading', 'para', 'para', 'para', 'para', 'image', 'para:note', 'para:note', 'heading', 'para']);
    expect(book.blocks.filter((b) => b.first).map((b) => b.runs?.[0])).toEqual(['第一章 始まり', '第二章']);
    // The gaiji is an inline run, the illustration a sized image block.
    expect(book.blocks[2].runs).toContainEqual({ image: 'OEBPS/Images/gaiji.png' });
    expect(book.blocks[1].runs).toEqual(['吾輩は', { base: '猫', rt: 'ねこ' }, 'である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。']);
    expect(book.sizes).toEqual(new Map([['OEBPS/Images/illust.png', [480, 320]]]));
    expect(book.pages).toEqual(['OEBPS/Images/gaiji.png', 'OEBPS/Images/illust.png']);
  });

  it('a picture book without any spine images takes the archive images', async () => {
    const bytes = epub({
      manifest: [item('t', 't.xhtml')], spine: ['t'],
      files: { 'OEBPS/t.xhtml': xhtml('<p>short</p>'), 'OEBPS/b.png': png(4, 4, [1, 1, 1]), 'OEBPS/a.png': png(4, 4, [1, 1, 1]) },
    });
    const book = await parse('p.epub', bytes);
    expect([book.kind, book.pages, book.sizes?.size]).toEqual(['comic', ['OEBPS/a.png', 'OEBPS/b.png'], 0]);
  });

  it('a book with hostile markup keeps only text and safe formula markup', async () => {
    const book = await parse('hostile.epub');
    const dump = JSON.stringify(book.blocks);
    for (const bad of ['pwned', 'javascript', 'onclick', 'onload', 'onerror', 'href', 'style', 'maction', 'script']) {
      expect(dump).not.toContain(bad);
    }
    // The formula's text is plain text; its markup holds only allowed elements and attributes.
    const formula = book.blocks.flatMap((b) => b.runs ?? []).find((r) => typeof r !== 'string' && 'math' in r);
    expect(formula).toEqual({ base: 'xhiddeny<b>t', math: '<math><mi mathvariant="bold">y</mi><mtext>&#60;b&#62;t</mtext></math>' });
  });
});
