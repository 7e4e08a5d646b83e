// Book parsing in real Chromium: its own XML/HTML parsers, collation, image decoding and canvas.
import { expect, test, type Page } from '@playwright/test';
import { BLOCK_CASES, CASE_IMAGES, wrapXhtml } from '../../web/src/library/parse/blocks.cases';
import { parserBundle } from './parse-harness/bundle.mjs';
import { buildBooks } from '../../scripts/fixtures/make-books.mjs';

const books: Record<string, Uint8Array> = buildBooks();

async function openParser(page: Page) {
  await page.goto('about:blank');
  await page.addScriptTag({ content: await parserBundle() });
}

/** Parses a fixture in the page; the result as plain data (or the error message). */
function parseInPage(page: Page, name: string) {
  return page.evaluate(
    async ({ name, data }) => {
      const { parseBook } = (window as any).KQParse;
      const file = new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name);
      try {
        const b = await parseBook(file, name);
        return { kind: b.kind, pages: b.pages, blocks: b.blocks, chars: b.chars, title: b.title, rtl: b.rtl, cover: b.coverPath };
      } catch (err) {
        return { error: (err as Error).message };
      }
    },
    { name, data: Buffer.from(books[name]).toString('base64') },
  );
}

test.describe('book parsing in Chromium', () => {
  test.beforeEach(async ({ page }) => openParser(page));

  test('XHTML documents give the same blocks as in the unit tests', async ({ page }) => {
    const cases = BLOCK_CASES.map((c) => ({ name: c.name, text: c.doc ?? wrapXhtml(c.body ?? '') }));
    const results = await page.evaluate(
      ({ cases, images }) => {
        const { parseXhtml, extractBlocks } = (window as any).KQParse;
        const resolve = (ref: string) => (images.includes(ref) ? `OEBPS/${ref}` : null);
        return cases.map((c) => ({ name: c.name, blocks: extractBlocks(parseXhtml(c.text), resolve) }));
      },
      { cases, images: CASE_IMAGES },
    );
    for (const [i, c] of BLOCK_CASES.entries()) {
      expect.soft(results[i].blocks, c.name).toEqual(c.expect);
    }
  });

  test('classification and failure texts', async ({ page }) => {
    const expected: Record<string, string> = {
      'epub3-ja.epub': 'text', 'epub2-ncx.epub': 'text', 'fixed-layout.epub': 'comic', 'captions.epub': 'comic',
      'captions-151.epub': 'text', 'text-400.epub': 'text', 'text-400-1img.epub': 'comic', 'text-500-1img.epub': 'comic',
      'text-501-1img.epub': 'text', 'repeats.epub': 'comic', 'nested.cbz': 'comic', 'comic-10.cbz': 'comic',
      'no-images.zip': '压缩包里没有找到图片', 'no-opf.epub': 'EPUB 结构无效：找不到 OPF 文件',
      'empty-epub.epub': '这本 EPUB 里既没有图片页面，也没有文字',
    };
    for (const [name, want] of Object.entries(expected)) {
      const got = await parseInPage(page, name);
      expect.soft('error' in got ? got.error : got.kind, name).toBe(want);
    }
    for (const name of ['empty.cbz', 'garbage.cbz']) {
      expect.soft(((await parseInPage(page, name)) as { error: string }).error, name).toMatch(/^这个文件不是有效的 ZIP 压缩包/);
    }
  });

  test('the nested comic archive in natural page order', async ({ page }) => {
    const book = (await parseInPage(page, 'nested.cbz')) as { pages: string[] };
    const ordinary = book.pages.filter((p) => /^vol1\/(P1|p2|p3|p10)\.|^vol2|^vol10/.test(p));
    expect(ordinary).toEqual(['vol1/P1.Png', 'vol1/p2.png', 'vol1/p3.svg', 'vol1/p10.JPG', 'vol2/sub/1.jpeg', 'vol10/1.webp']);
    expect(book.pages).toHaveLength(7);
  });

  test('an SVG page is drawn to a PNG of 2400 px on its longer side', async ({ page }) => {
    const result = await page.evaluate(async (data) => {
      const { parseBook, pageReader } = (window as any).KQParse;
      const book = await parseBook(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'n.cbz'), 'n.cbz');
      const blob: Blob = await pageReader(book)(book.pages.indexOf('vol1/p3.svg'));
      const image = await createImageBitmap(blob);
      return { type: blob.type, size: [image.width, image.height] };
    }, Buffer.from(books['nested.cbz']).toString('base64'));
    expect(result.type).toBe('image/png');
    expect(Math.max(...result.size)).toBe(2400);
  });

  test('hostile markup runs nothing, before and after its blocks are shown', async ({ page }) => {
    const book = await parseInPage(page, 'hostile.epub');
    expect('error' in book).toBe(false);
    const check = await page.evaluate(async (blocks: any[]) => {
      // Show the blocks the way the text pane does: text as text, formulas through their safe markup.
      const root = document.body.appendChild(document.createElement('div'));
      for (const block of blocks) {
        const p = root.appendChild(document.createElement('p'));
        for (const run of block.runs ?? []) {
          if (typeof run === 'string') p.append(run);
          else if ('math' in run) p.appendChild(document.createElement('span')).innerHTML = run.math;
          else p.append(run.base ?? '\uFFFC');
        }
      }
      await new Promise((r) => setTimeout(r, 300));
      const attributes = [...root.querySelectorAll('*')].flatMap((el) => [...el.attributes].map((a) => a.name));
      return {
        pwned: (window as any).__pwned ?? null,
        tags: [...new Set([...root.querySelectorAll('*')].map((el) => el.localName))].sort(),
        attributes: [...new Set(attributes)],
      };
    }, (book as { blocks: unknown[] }).blocks);
    expect(check.pwned).toBeNull();
    expect(check.tags).toEqual(['math', 'mi', 'mtext', 'p', 'span']);
    expect(check.attributes).toEqual(['mathvariant']);
  });

  test('a page that inflates beyond its stated size fails alone, with a clear message', async ({ page }) => {
    const result = await page.evaluate(async (data) => {
      const { parseBook, pageReader } = (window as any).KQParse;
      const book = await parseBook(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'b.cbz'), 'b.cbz');
      const read = pageReader(book);
      const outcome = async (i: number) => read(i).then((b: Blob) => `ok ${b.size}`, (e: Error) => e.message);
      return [await outcome(0), await outcome(1), await outcome(2)];
    }, Buffer.from(books['bomb.cbz']).toString('base64'));
    expect(result[0]).toMatch(/^ok \d+$/);
    expect(result[1]).toMatch(/^压缩包里的“2.png”已损坏/);
    expect(result[2]).toMatch(/^压缩包里的“3.png”太大/);
  });
});
