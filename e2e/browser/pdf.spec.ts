// PDF conversion in Chromium with the built page: the renderer, its worker and its data come
// from our own assets.
import { test, expect, type Page } from '@playwright/test';
import { fixtures, cjkFixtureText, makePdf, makeTextPdf, textAt } from '../../scripts/fixtures/make-pdfs.mjs';
import { archiveTexts, conversionChunk, convertInPage, jpegSize, readArchive } from './pdf-helpers';

const pdfs: Record<string, Buffer> = fixtures();

test.beforeEach(async ({ page }) => {
  await page.goto('/index.html');
});

test.describe('text threshold and comic archives', () => {
  test('800 characters on ten pages make an EPUB, 790 a comic archive of ten JPEG pages', async ({ page }) => {
    const epub = await convertInPage(page, 'text-800.pdf', pdfs['text-800.pdf']);
    expect(epub.error).toBeUndefined();
    expect([epub.name, epub.type]).toEqual(['text-800.epub', 'application/epub+zip']);

    const cbz = await convertInPage(page, 'text-790.pdf', pdfs['text-790.pdf']);
    expect(cbz.name).toBe('text-790.cbz');
    const entries = await readArchive(cbz.bytes!);
    expect(entries.map((e) => e.name)).toEqual(Array.from({ length: 10 }, (_, i) => `${String(i + 1).padStart(4, '0')}.jpg`));
    expect(entries.every((e) => e.stored)).toBe(true);
    // A letter page of 612 x 792 units drawn 1800 px high.
    for (const entry of entries) expect(jpegSize(entry.bytes)).toEqual([1391, 1800]);
  });

  test('image-only pages render with their longer side at 1800 px, portrait and landscape', async ({ page }) => {
    const cbz = await convertInPage(page, 'images.pdf', pdfs['images.pdf']);
    const entries = await readArchive(cbz.bytes!);
    expect(entries.map((e) => [e.name, jpegSize(e.bytes)])).toEqual([
      ['0001.jpg', [1350, 1800]],
      ['0002.jpg', [1800, 1350]],
    ]);
  });

  test('a sliver of a page still becomes an image of one pixel across', async ({ page }) => {
    const sliver = makePdf([{ width: 1, height: 4000, content: '' }, { width: 612, height: 792, content: '' }]);
    const cbz = await convertInPage(page, 'sliver.pdf', sliver);
    expect(cbz.error).toBeUndefined();
    expect((await readArchive(cbz.bytes!)).map((e) => jpegSize(e.bytes))).toEqual([[1, 1800], [1391, 1800]]);
  });

  // The third page's encoding gives nothing, in the worker or (without OffscreenCanvas) on the page.
  const failures: [string, () => void][] = [
    ['in the encoding worker', () => {
      const post = Worker.prototype.postMessage;
      let calls = 0;
      Worker.prototype.postMessage = function (message: any, ...rest: any[]) {
        if (message?.bitmap && ++calls === 3) return post.call(this, { ...message, bitmap: null });
        return post.call(this, message, ...(rest as [any]));
      };
    }],
    ['on the page', () => {
      delete (window as { OffscreenCanvas?: unknown }).OffscreenCanvas;
      const toBlob = HTMLCanvasElement.prototype.toBlob;
      let calls = 0;
      HTMLCanvasElement.prototype.toBlob = function (callback, ...rest) {
        if (++calls === 3) return callback(null);
        return toBlob.call(this, callback, ...rest);
      };
    }],
  ];
  for (const [where, breakEncoder] of failures) {
    test(`a page that cannot be encoded ${where} fails the conversion and names the page`, async ({ page }) => {
      await page.evaluate(breakEncoder);
      const result = await convertInPage(page, 'text-790.pdf', pdfs['text-790.pdf']);
      expect(result.error).toBe('第 3 页无法转成 JPEG 图片');
    });
  }
});

test.describe('text layout', () => {
  test('headings, hyphenation, indents, gaps and page numbers', async ({ page }) => {
    const epub = await convertInPage(page, 'layout.pdf', pdfs['layout.pdf']);
    const texts = await archiveTexts(epub.bytes!);
    const first =
      '<p>The first paragraph shows how a hyphenated word, for example this one, is joined again, ' +
      'while a name such as Jean- Paul keeps its hyphen because the next part is a capital. It ends here.</p>';
    const second = '<p>A second paragraph follows after an indent and a little extra space between the two.</p>';
    const body = texts.get('p0.xhtml')!.split('<body>\n')[1].split('\n</body>')[0];
    expect(body.split('\n')).toEqual([
      '<h2>Chapter 12</h2>', first, second,
      first, second,
      '<h2>Chapter 13</h2>', first, second,
    ]);
  });

  test('Chinese text needs the packed character maps and joins without spaces', async ({ page }) => {
    const requests: string[] = [];
    page.on('request', (r) => requests.push(new URL(r.url()).pathname));
    const epub = await convertInPage(page, 'cjk.pdf', pdfs['cjk.pdf']);
    expect(epub.error).toBeUndefined();
    const texts = await archiveTexts(epub.bytes!);
    expect(texts.get('p0.xhtml')).toContain(
      `<p>${cjkFixtureText}</p>\n<p>${cjkFixtureText.slice(0, 60)}</p>\n<p>${cjkFixtureText}</p>`,
    );
    expect(texts.get('book.opf')).toContain('<dc:title>中文样书</dc:title><dc:creator>作者</dc:creator>');
    expect(requests).toContain('/pdfjs/cmaps/UniGB-UTF16-H.bcmap');
    expect(requests.some((p) => /^\/assets\/pdf\.worker-.*\.js$/.test(p))).toBe(true);
  });

  test('the renderer reads standard fonts from our data folder', async ({ page }) => {
    const requests: string[] = [];
    page.on('request', (r) => requests.push(new URL(r.url()).pathname));
    // The Symbol font is never taken from the system, so its font program is fetched.
    const symbols = makePdf([{ width: 612, height: 792, content: textAt(72, 700, 'abgdpqrs'.repeat(12), { font: 'F4' }) }]);
    const epub = await convertInPage(page, 'symbols.pdf', symbols);
    expect(epub.name).toBe('symbols.epub');
    expect(requests).toContain('/pdfjs/standard_fonts/FoxitSymbol.pfb');
  });
});

test('text is read where streams cannot be iterated with for-await (as in the desktop web view)', async ({ page }) => {
  await page.evaluate(() => {
    delete (ReadableStream.prototype as { [Symbol.asyncIterator]?: unknown })[Symbol.asyncIterator];
    delete (ReadableStream.prototype as { values?: unknown }).values;
  });
  const epub = await convertInPage(page, 'layout.pdf', pdfs['layout.pdf']);
  expect(epub.error).toBeUndefined();
  expect((await archiveTexts(epub.bytes!)).get('p0.xhtml')).toContain('<h2>Chapter 12</h2>');
});

test.describe('title and author', () => {
  const cases: [string, Buffer, string, string][] = [
    ['text-800.pdf', pdfs['text-800.pdf'], 'Eight Hundred', 'A. Writer'],
    ['blank-title.pdf', pdfs['blank-title.pdf'], 'blank-title', '  Ann  '],
    ['padded-title.pdf', pdfs['padded-title.pdf'], 'Padded Title', ''],
    ['No Info.Pdf', makeTextPdf(1, 90), 'No Info', ''],
    ['markup.pdf', makeTextPdf(1, 90, { Title: 'Tom & "Jerry" <1>', Author: 'R&D' }), 'Tom &#38; &#34;Jerry&#34; &#60;1&#62;', 'R&#38;D'],
  ];
  for (const [name, pdf, title, author] of cases) {
    test(`${name} → ${title}`, async ({ page }) => {
      const epub = await convertInPage(page, name, pdf);
      const opf = (await archiveTexts(epub.bytes!)).get('book.opf')!;
      expect(opf).toContain(`<dc:title>${title}</dc:title><dc:creator>${author}</dc:creator>`);
      expect((await archiveTexts(epub.bytes!)).get('p0.xhtml')).toContain(`<title>${title}</title>`);
    });
  }
});

test.describe('the renderer\'s worker between conversions', () => {
  // Watches the renderer's workers from their start: each document's shutdown and its answer
  // (only that answer lets the page free what it holds for the document; before, each conversion
  // also waited a second for an answer that never came), and whether the worker was ended.
  const watchWorkers = () => {
    // A shutdown is told apart by its document's name and its call number (each document numbers its own calls).
    type Watched = { url: string; shutdowns: string[]; answered: number; ended: boolean };
    const seen: Watched[] = [];
    (window as unknown as { __workers: Watched[] }).__workers = seen;
    const Base = window.Worker;
    window.Worker = class extends Base {
      #w: Watched;
      constructor(url: string | URL, options?: WorkerOptions) {
        super(url, options);
        const w: Watched = (this.#w = { url: String(url), shutdowns: [], answered: 0, ended: false });
        seen.push(w);
        this.addEventListener('message', (e) => {
          if (!w.ended && e.data?.callback && w.shutdowns.includes(`${e.data.targetName}:${e.data.callbackId}`)) w.answered++;
        });
      }
      postMessage(message: any, ...rest: any[]) {
        if (message?.action === 'Terminate') this.#w.shutdowns.push(`${message.sourceName}:${message.callbackId}`);
        super.postMessage(message, ...(rest as [Transferable[]]));
      }
      terminate() {
        this.#w.ended = true;
        super.terminate();
      }
    };
  };
  const workers = (page: Page) =>
    page.evaluate(() =>
      (window as unknown as { __workers: { url: string; shutdowns: string[]; answered: number; ended: boolean }[] }).__workers
        .filter((w) => /pdf\.worker/.test(w.url))
        .map((w) => ({ shutdowns: w.shutdowns.length, answered: w.answered, ended: w.ended })),
    );

  test('a kept worker serves the next conversion, is ended after a failure, and when left idle', async ({ page }) => {
    await page.evaluate(watchWorkers);
    const outcomes: [string, RegExp][] = [
      ['text-800.pdf', /^text-800\.epub$/],
      ['broken.pdf', /Invalid PDF structure/],
      ['text-790.pdf', /^text-790\.cbz$/],
    ];
    for (const [name, outcome] of outcomes) {
      const result = await convertInPage(page, name, pdfs[name]);
      expect(result.error ?? result.name).toMatch(outcome);
    }
    // The first worker read the first PDF and then the broken one, and went with the failure.
    expect(await workers(page)).toEqual([
      { shutdowns: 2, answered: 2, ended: true },
      { shutdowns: 1, answered: 1, ended: false },
    ]);
    const keptMs = await page.evaluate(async (chunk) => (await import(chunk)).WORKER_KEPT_MS as number, conversionChunk());
    await expect.poll(() => workers(page), { timeout: keptMs + 5000 }).toEqual([
      { shutdowns: 2, answered: 2, ended: true },
      { shutdowns: 1, answered: 1, ended: true },
    ]);
  });

  test('a conversion while another runs gets a worker of its own', async ({ page }) => {
    await page.evaluate(watchWorkers);
    const [first, second] = await Promise.all([
      convertInPage(page, 'text-800.pdf', pdfs['text-800.pdf']),
      convertInPage(page, 'text-790.pdf', pdfs['text-790.pdf']),
    ]);
    expect([first.name, second.name]).toEqual(['text-800.epub', 'text-790.cbz']);
    // One of the two is kept for the next conversion, the other ended at once.
    expect((await workers(page)).sort((a, b) => Number(a.ended) - Number(b.ended))).toEqual([
      { shutdowns: 1, answered: 1, ended: false },
      { shutdowns: 1, answered: 1, ended: true },
    ]);
  });
});

test.describe('failures', () => {
  test('a damaged file fails with the renderer\'s error', async ({ page }) => {
    const result = await convertInPage(page, 'broken.pdf', pdfs['broken.pdf']);
    expect(result.error).toMatch(/Invalid PDF structure/);
  });

  test('a PDF without pages gives an EPUB without documents', async ({ page }) => {
    const epub = await convertInPage(page, 'empty.pdf', makePdf([]));
    expect(epub.name).toBe('empty.epub');
    expect((await readArchive(epub.bytes!)).map((e) => e.name)).toEqual(['mimetype', 'META-INF/container.xml', 'book.opf']);
  });
});
