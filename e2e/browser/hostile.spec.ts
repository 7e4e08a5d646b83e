// Hostile and odd books in real Chromium: each one is read or refused with a Chinese message
// within moments, the page keeps answering, and the other files of the same import are stored.
import { expect, test, type Page } from '@playwright/test';
import { parserBundle } from './parse-harness/bundle.mjs';
import { hostileFixtures } from '../../scripts/fixtures/make-hostile.mjs';
import { epub, prose } from '../../scripts/fixtures/make-books.mjs';

const files: Record<string, Buffer> = await hostileFixtures();

const goodEpub = Buffer.from(epub({
  title: 'Good', language: 'en',
  manifest: [{ id: 'c0', href: 'c0.xhtml', type: 'application/xhtml+xml' }], spine: ['c0'],
  files: {
    'OEBPS/c0.xhtml': `<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body><p>${prose(800)}</p></body></html>`,
  },
}));

/** Parses a fixture in the page: the outcome, how long it took, and whether the page then answers at once. */
function parseInPage(page: Page, name: string) {
  return page.evaluate(
    async ({ name, data }) => {
      const { parseBook } = (window as any).KQParse;
      const file = new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name);
      const started = performance.now();
      let outcome;
      try {
        const b = await parseBook(file, name);
        const first = b.blocks[0]?.runs?.join('') ?? '';
        outcome = { kind: b.kind, blocks: b.blocks.length, title: b.title, first: first.slice(0, 20) };
      } catch (err) {
        outcome = { error: (err as Error).message };
      }
      return { outcome, ms: performance.now() - started };
    },
    { name, data: Buffer.from(files[name]).toString('base64') },
  );
}

test.describe('hostile books parsed in Chromium', () => {
  test.beforeEach(async ({ page }) => {
    await page.goto('about:blank');
    await page.addScriptTag({ content: await parserBundle() });
  });

  const cases: [string, object][] = [
    ['inflating.epub', { error: '书里的“OEBPS/c0.xhtml”太大（超过 16 MB），无法读取' }],
    ['laughs-opf.epub', { error: '书里含有不允许的 XML 实体定义' }],
    ['laughs-chapter.epub', { error: '书里含有不允许的 XML 实体定义' }],
    ['spine-20000.epub', { kind: 'text', blocks: 1 }],
    ['utf16.epub', { kind: 'text', blocks: 1, first: expect.stringMatching(/^第一段：这是用 UTF-16 写的章节/) }],
    ['bare-amp.epub', { error: expect.stringMatching(/^OPF 文件不是合格的 XML：./) }],
  ];
  for (const [name, want] of cases) {
    test(name, async ({ page }) => {
      const { outcome, ms } = await parseInPage(page, name);
      expect(outcome).toMatchObject(want);
      expect(ms).toBeLessThan(5000);
      // The page still answers.
      expect(await page.evaluate(() => 1 + 1)).toBe(2);
    });
  }
});

test.describe('hostile files imported through the library', () => {
  test.beforeEach(async ({ page }) => {
    await page.goto('/index.html');
    await expect(page.getByRole('button', { name: '导入书籍' })).toBeVisible();
  });

  async function importOne(page: Page, names: string[], extra: { name: string; buffer: Buffer }[] = []) {
    await page.locator('input[type=file]').setInputFiles([
      ...names.map((name) => ({ name, buffer: Buffer.from(files[name]), mimeType: name.endsWith('.pdf') ? 'application/pdf' : 'application/zip' })),
      ...extra.map((f) => ({ ...f, mimeType: 'application/zip' })),
    ]);
    await expect(page.getByRole('button', { name: '导入书籍' })).toBeEnabled({ timeout: 40_000 });
  }

  const failures: [string, string | RegExp][] = [
    ['password.pdf', '这个 PDF 有密码保护，不能导入（No password given）'],
    ['password.cbz', /^这个压缩包有密码保护，不能导入/],
    ['empty.pdf', '这个文件是空的，无法导入'],
    ['empty.epub', '这个文件是空的，无法导入'],
  ];
  for (const [name, message] of failures) {
    test(`${name} is refused with its reason`, async ({ page }) => {
      await importOne(page, [name]);
      const banner = page.locator('.banner.error');
      await expect(banner).toHaveText(typeof message === 'string' ? `《${name}》导入失败：${message}` : new RegExp(`^《${name.replace('.', '\\.')}》导入失败：${message.source.slice(1)}`));
      await expect(page.locator('[data-drop^="book:"]')).toHaveCount(0);
    });
  }

  test('an endless PDF drawing is stopped, the page answers meanwhile, and the next file still imports', async ({ page }) => {
    const started = Date.now();
    await page.locator('input[type=file]').setInputFiles([
      { name: 'fan-out.pdf', buffer: Buffer.from(files['fan-out.pdf']), mimeType: 'application/pdf' },
      { name: 'good.epub', buffer: goodEpub, mimeType: 'application/epub+zip' },
    ]);
    // The page keeps answering while the PDF is read.
    for (let i = 0; i < 5; i++) {
      const t = Date.now();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
      expect(Date.now() - t).toBeLessThan(1000);
    }
    await expect(page.getByRole('button', { name: '导入书籍' })).toBeEnabled({ timeout: 40_000 });
    expect(Date.now() - started).toBeLessThan(30_000);
    await expect(page.locator('.banner.error')).toHaveText('《fan-out.pdf》导入失败：这个 PDF 太复杂，无法导入');
    await expect(page.locator('[data-drop^="book:"]')).toHaveCount(1);
    await expect(page.locator('.shelf')).toContainText('Good');
  });

  test('drawings that fan out are stopped by their operators, well before the time limit', async ({ page }) => {
    const started = Date.now();
    await page.locator('input[type=file]').setInputFiles([
      { name: 'fan-out-drawing.pdf', buffer: Buffer.from(files['fan-out-drawing.pdf']), mimeType: 'application/pdf' },
      { name: 'good.epub', buffer: goodEpub, mimeType: 'application/epub+zip' },
    ]);
    await expect(page.locator('.banner.error')).toHaveText('《fan-out-drawing.pdf》导入失败：这个 PDF 太复杂，无法导入', { timeout: 20_000 });
    // The time limit of a page is 15 s: stopped before it, the budget of operators did it.
    expect(Date.now() - started).toBeLessThan(10_000);
    await expect(page.locator('.shelf')).toContainText('Good');
    await expect(page.locator('[data-drop^="book:"]')).toHaveCount(1);
  });

  test('a PDF title with characters XML does not allow imports without them', async ({ page }) => {
    await importOne(page, ['ffff-title.pdf']);
    await expect(page.locator('.banner.error')).toHaveCount(0);
    await expect(page.locator('.shelf')).toContainText('OddTitle');
  });
});
