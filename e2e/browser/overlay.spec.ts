// Translated comic pages in Chromium: the page box before and after its image, fitted text and
// its line breaking, vertical text, the fallback boxes, the side panel, what hovering and clicking
// do on both sides, and a screenshot of a translation painted into its balloon.
import { test, expect, type Page } from '@playwright/test';
import { BlobWriter, Uint8ArrayReader, ZipWriter } from '@zip.js/zip.js';
import { serveHarness, type HarnessServer } from './harness-server';
import { BALLOON, comicPage, GROUND, record } from './comic-page-fixtures.mjs';
import { decodePng } from './png-decode.mjs';

let server: HarnessServer;

test.beforeAll(async () => {
  server = await serveHarness('comic-harness', ['idb', '@zip.js/zip.js']);
});
test.afterAll(async () => {
  await server?.close();
});

async function openHarness(page: Page) {
  await page.goto(`${server.origin}/index.html`);
  await expect(page.locator('body[data-ready="1"]')).toBeAttached({ timeout: 30_000 });
}

const LANGUAGE = '简体中文';

/** The test comic's first page: two balloons on a grey ground. */
function firstPage() {
  return comicPage(600, 850, [
    { cx: 300, cy: 260, rx: 170, ry: 120, textWidth: 140, textHeight: 80, speaker: '小林', original: 'こんにちは、世界', translation: '你好' },
    { cx: 260, cy: 620, rx: 150, ry: 110, textWidth: 110, textHeight: 70, kind: 'narration', original: 'そのころ', translation: '那时候' },
  ]);
}

async function archive(pages: Buffer[]): Promise<string> {
  const writer = new ZipWriter(new BlobWriter('application/zip'));
  for (const [i, png] of pages.entries()) await writer.add(`${String(i + 1).padStart(3, '0')}.png`, new Uint8ArrayReader(new Uint8Array(png)));
  return Buffer.from(await (await writer.close()).arrayBuffer()).toString('base64');
}

/** Stores a three-page comic whose first page has a record with both balloons. */
async function seedComic(page: Page) {
  const first = firstPage();
  const plain = comicPage(600, 850, []).png;
  const file = await archive([first.png, plain, plain]);
  await page.evaluate(
    async ({ file, rec, language }) => {
      await window.harness.addComic('m', '测试漫画', file, 3);
      await window.harness.db.saveTranslation('m', language, 0, rec as never);
    },
    { file, rec: record(first.entries), language: LANGUAGE },
  );
  return first;
}

const bubbleSpan = (page: Page) => page.locator('.bubble span');

test.describe('the page view', () => {
  test('a room of 1000 x 700 gives a page of 490 x 700 until its image loads, then the image sets the shape', async ({ page }) => {
    await openHarness(page);
    await page.evaluate(() => window.harness.page({ maxWidth: 1000, maxHeight: 700 }));
    const box = page.locator('.page');
    await expect.poll(() => box.evaluate((el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height])).toEqual([490, 700]);
    const wide = comicPage(600, 400, []).png.toString('base64');
    await page.evaluate((image) => window.harness.page({ image, maxWidth: 1000, maxHeight: 700 }), wide);
    await expect.poll(() => box.evaluate((el) => Math.round(el.getBoundingClientRect().height))).toBe(667);
  });

  test('an image that is missing or broken gives white boxes with dark text, and the note of a running translation', async ({ page }) => {
    await openHarness(page);
    const rec = record([
      { box: [100, 100, 400, 200], bubble: [50, 50, 450, 250], kind: 'dialogue', speaker: '', original: 'あ', translation: '甲' },
      { box: [500, 500, 700, 900], bubble: null, kind: 'sign', speaker: '', original: 'い', translation: '乙' },
    ]);
    for (const source of [{ url: '/no-such-page.png' }, { image: Buffer.from('not an image').toString('base64') }]) {
      await page.evaluate(([source, rec]) => window.harness.page({ ...source, maxWidth: 500, maxHeight: 700, translation: rec as never, loading: true }), [source, rec] as const);
      const bubbles = page.locator('.bubble');
      await expect(bubbles).toHaveCount(2);
      for (const i of [0, 1]) {
        await expect(bubbles.nth(i)).toHaveCSS('background-color', 'rgb(255, 255, 255)');
        await expect(bubbles.nth(i)).toHaveCSS('color', 'rgb(17, 17, 17)');
      }
      await expect(page.locator('.patch')).toHaveCount(0);
      await expect(bubbleSpan(page)).toHaveText(['甲', '乙']);
      await expect(page.locator('.page-status')).toHaveText('翻译中…');
    }
  });

  test('in a tall box a Chinese translation is set vertically when vertical text is on, an English one never', async ({ page }) => {
    await openHarness(page);
    const white = comicPage(1000, 1400, []).png.toString('base64');
    const tall = (translation: string) => ({ box: [100, 100, 200, 400], bubble: null, kind: 'dialogue', speaker: '', original: 'たてがき', translation });
    const rec = record([tall('竖排的中文台词'), tall('Tall English line')]);
    await page.evaluate(([image, rec]) => window.harness.page({ image, maxWidth: 1000, maxHeight: 1400, translation: rec as never, vertical: true }), [white, rec] as const);
    const bubbles = page.locator('.bubble');
    await expect(bubbles).toHaveCount(2);
    await expect(bubbles.nth(0)).toHaveClass(/\bvertical\b/);
    await expect(bubbles.nth(0).locator('span')).toHaveCSS('writing-mode', 'vertical-rl');
    await expect(bubbles.nth(1)).not.toHaveClass(/\bvertical\b/);
    // The vertical text stays inside its box, in more than one column or at the cap in one.
    const fits = await bubbles.nth(0).evaluate((box) => {
      const span = box.querySelector('span')!;
      return span.offsetWidth <= box.clientWidth + 0.5 && span.offsetHeight <= box.clientHeight + 0.5;
    });
    expect(fits).toBe(true);
    await page.evaluate(() => window.harness.updatePage({ vertical: false }));
    await expect(page.locator('.bubble.vertical')).toHaveCount(0);
  });
});

test.describe('fitted text', () => {
  /** Font size and line count of the fitted text. */
  async function fitted(page: Page, o: { text: string; max: number; width: number; height: number; vertical?: boolean }) {
    await page.evaluate((o) => window.harness.fitted(o), o);
    return bubbleSpan(page).evaluate((span, vertical) => {
      const size = parseFloat(span.style.fontSize);
      return { size, lines: Math.round((vertical ? span.offsetWidth : span.offsetHeight) / (size * 1.18)) };
    }, o.vertical ?? false);
  }

  // Twelve ideographs in a box 120 px wide: two lines of six need 20 px; three lines of four are
  // held by the height, which sets how large they may be against the two-line size.
  const TWELVE = '漫画翻译测试文字排版对照';
  const heightFor = (share: number) => Math.round((20 * 3 * 1.18) / share);

  test('a text set in three lines goes to two when their size is 75 % of it, and stays at 70 %', async ({ page }) => {
    await openHarness(page);
    const two = await fitted(page, { text: TWELVE, max: 40, width: 120, height: heightFor(0.75) });
    expect(two.lines).toBe(2);
    expect(two.size).toBeGreaterThanOrEqual(19);
    expect(two.size).toBeLessThanOrEqual(20);
    const three = await fitted(page, { text: TWELVE, max: 40, width: 120, height: heightFor(0.7) });
    expect(three.lines).toBe(3);
    expect(three.size).toBeGreaterThanOrEqual(27);
  });

  test('a text that fits in one line is set at the cap; one that never fits at 4 px, clipped', async ({ page }) => {
    await openHarness(page);
    expect(await fitted(page, { text: '好', max: 30, width: 200, height: 100 })).toEqual({ size: 30, lines: 1 });
    expect((await fitted(page, { text: TWELVE.repeat(20), max: 30, width: 30, height: 20 })).size).toBe(4);
  });
});

test('texts of every kind get the sizes a bisection one trial at a time gives them, and none overflows its box', async ({ page }) => {
  await openHarness(page);
  const texts = [
    '你好',
    '这是一句用来测速的台词，稍微长一点。',
    '「等一下！」他喊道。',
    'ちょっと待って、それは違うよ！',
    'Wait, what are you doing here?',
    'OK，走吧！',
    '打了100%的力气……',
    '咚咚咚',
    'Supercalifragilistic',
    '一',
  ];
  const boxes = [
    [60, 40],
    [120, 60],
    [90, 160],
    [200, 90],
    [40, 130],
  ];
  const kinds = ['dialogue', 'narration', 'sfx'];
  const list = texts.flatMap((text, t) =>
    boxes.flatMap(([width, height], b) =>
      [12.5, 24, 40].map((max, m) => ({ text, max, width, height, kind: kinds[(t + b + m) % 3], vertical: height >= 0.9 * width && /[\u3040-\u9fff]/.test(text) })),
    ),
  );
  await page.evaluate((list) => window.harness.fittedBoxes(list), list);
  const spans = page.locator('.bubble span');
  await expect(spans).toHaveCount(list.length);
  await expect.poll(() => spans.evaluateAll((all) => all.every((s) => (s as HTMLElement).style.fontSize !== ''))).toBe(true);
  const result = await spans.evaluateAll((all, list) => {
    const lineHeight = 1.18;
    return all.map((node, i) => {
      const span = node as HTMLElement;
      const box = span.parentElement!;
      const { max, vertical } = list[i];
      const chosen = parseFloat(span.style.fontSize);
      const inner = { width: box.clientWidth, height: box.clientHeight };
      const extent = (size: number) => {
        span.style.fontSize = `${size}px`;
        return { width: span.offsetWidth, height: span.offsetHeight };
      };
      const lines = (size: number, e: { width: number; height: number }) => Math.round((vertical ? e.width : e.height) / (size * lineHeight));
      const fits = (size: number, most: number) => {
        const e = extent(size);
        return e.width <= inner.width + 0.5 && e.height <= inner.height + 0.5 && lines(size, e) <= most;
      };
      const cap = Math.max(4, Math.floor(max));
      const best = (most: number) => {
        if (fits(cap, most)) return cap;
        if (!fits(4, most)) return null;
        let low = 4;
        let high = cap;
        for (let step = 0; step < 7; step++) {
          const mid = Math.round((low + high) / 2);
          if (fits(mid, most)) low = mid;
          else high = mid;
        }
        return low;
      };
      const first = best(Infinity) ?? 4;
      const count = lines(first, extent(first));
      const fewer = count > 1 ? best(count - 1) : null;
      const bisected = fewer !== null && fewer >= 0.72 * first ? fewer : first;
      const e = extent(chosen);
      const inside = chosen === 4 || (e.width <= inner.width + 0.5 && e.height <= inner.height + 0.5);
      span.style.fontSize = `${chosen}px`;
      return { text: list[i].text, box: `${inner.width}x${inner.height}`, max, chosen, bisected, inside };
    });
  }, list);
  expect(result.filter((r) => r.chosen !== r.bisected || !r.inside)).toEqual([]);
});

test.describe('the side panel', () => {
  test('shows each page with its state, entries and button', async ({ page }) => {
    await openHarness(page);
    const entries = [
      { box: [0, 0, 10, 10], bubble: null, kind: 'dialogue', speaker: '小林', original: 'こんにちは', translation: '你好' },
      { box: [0, 0, 10, 10], bubble: null, kind: 'sfx', speaker: '', original: 'ドン', translation: '咚' },
    ];
    await page.evaluate(
      (entries) =>
        window.harness.panel({
          pages: [0, 1, 2, 3, 4, 5],
          translations: [
            [0, { version: 4, bubbles: entries, terms: [], summary: '' } as never],
            [2, { version: 4, bubbles: entries, terms: [], summary: '' } as never],
            [4, { version: 4, bubbles: [], terms: [], summary: '' }],
          ],
          status: [
            [1, 'loading'],
            [2, { error: '模型没有返回 JSON' }],
            [5, { error: '没有设置 AI 网关的访问密钥：请在 /home/reader/.config/io.morrowlane.kestalquob/gateway.json 里写上 access_key（文件权限 0600）' }],
          ],
          active: { page: 0, index: 1 },
        }),
      entries,
    );
    const sections = page.locator('.panel > section');
    await expect(sections.locator('h3')).toHaveText(['第 1 页', '第 2 页', '第 3 页', '第 4 页', '第 5 页', '第 6 页']);
    await expect(sections.locator('header button')).toHaveText(['重新翻译', '翻译中…', '重新翻译', '翻译', '重新翻译', '翻译']);
    await expect(sections.nth(1).locator('button')).toBeDisabled();
    await expect(sections.nth(2).locator('.banner.error')).toHaveText('模型没有返回 JSON');
    await expect(sections.nth(3).locator('p.dim')).toHaveText('这一页还没有翻译。');
    // A long message with a path in it wraps inside the panel.
    const long = sections.nth(5).locator('.banner.error');
    await expect(long).toContainText('gateway.json');
    expect(await long.evaluate((p) => p.scrollWidth <= p.clientWidth && p.getBoundingClientRect().right <= p.closest('aside')!.getBoundingClientRect().right)).toBe(true);
    await expect(sections.nth(4).locator('p.dim')).toHaveText('这一页没有文字。');
    await expect(sections.nth(1).locator('p')).toHaveCount(0);

    const items = sections.nth(0).locator('li');
    await expect(items.locator('.meta')).toHaveText(['1台词小林', '2拟声']);
    await expect(items.nth(1).locator('.kind')).toHaveClass('kind sfx');
    await expect(items.locator('.original')).toHaveText(['こんにちは', 'ドン']);
    await expect(items.first().locator('.original')).toHaveAttribute('lang', 'ja');
    await expect(items.locator('.translation')).toHaveText(['你好', '咚']);
    await expect(page.locator('li.active')).toHaveCount(1);
    await expect(items.nth(1)).toHaveClass('active');

    await sections.nth(3).locator('button').click();
    await sections.nth(0).locator('button').click();
    await items.first().click();
    const events = await page.evaluate(() => window.harness.events.filter((e) => e.type !== 'hover'));
    expect(events).toEqual([
      { type: 'translate', value: { page: 3, translated: false } },
      { type: 'translate', value: { page: 0, translated: true } },
      { type: 'select', value: { page: 0, index: 0 } },
    ]);
  });

  test('in the reader, hovering either side marks both and a click on a box flips that entry alone', async ({ page }) => {
    await openHarness(page);
    await seedComic(page);
    await page.evaluate(() => window.harness.reader('m'));
    const bubbles = page.locator('.stage .bubble');
    await expect(bubbles).toHaveCount(2);
    await page.keyboard.press('s');
    const items = page.locator('.panel li');
    await expect(items).toHaveCount(2);

    await items.nth(1).hover();
    await expect(items.nth(1)).toHaveClass('active');
    await expect(bubbles.nth(1)).toHaveClass(/\bactive\b/);
    await expect(page.locator('.bubble.active')).toHaveCount(1);
    await bubbles.nth(0).hover();
    await expect(items.nth(0)).toHaveClass('active');
    await expect(bubbles.nth(0)).toHaveClass(/\bactive\b/);
    await expect(page.locator('.panel li.active, .bubble.active')).toHaveCount(2);

    await bubbles.nth(0).click();
    await expect(bubbles.nth(0)).toHaveAttribute('title', '点击查看译文');
    await expect(bubbles.nth(0).locator('span')).toHaveCount(0);
    await expect(bubbles.nth(1)).toHaveAttribute('title', '点击查看原文');
    await expect(bubbles.nth(1).locator('span')).toHaveText('那时候');
    await expect(page.locator('.manga-reader > .pager .pager-label')).toHaveText('1 / 3'); // the click did not turn

    // The switch shows every source text and forgets the flip.
    await page.keyboard.press('t');
    await expect(page.getByRole('button', { name: '原文' })).toBeVisible();
    await expect(page.locator('.bubble span, .patch')).toHaveCount(0);
    // With the switch on the page's own text, a click shows that entry's translation alone.
    await bubbles.nth(1).click();
    await expect(bubbleSpan(page)).toHaveText(['那时候']);
    await expect(bubbles.nth(0)).toHaveAttribute('title', '点击查看译文');
    await page.keyboard.press('t');
    await expect(bubbleSpan(page)).toHaveText(['你好', '那时候']);
  });
});

test('a page fitted ahead while the reader was idle gets the sizes a fresh fitting gives it', async ({ page }) => {
  await openHarness(page);
  const first = firstPage();
  const second = comicPage(600, 850, [
    { cx: 300, cy: 220, rx: 200, ry: 130, textWidth: 170, textHeight: 110, original: 'そんなことないよ、きっと大丈夫', translation: '不会的，一定没问题的，放心吧' },
    { cx: 200, cy: 560, rx: 130, ry: 220, textWidth: 70, textHeight: 300, original: 'たてがきのセリフ', translation: '竖着写的一句台词' },
    { cx: 450, cy: 700, rx: 120, ry: 90, textWidth: 100, textHeight: 60, kind: 'narration', original: 'つぎのひ', translation: '第二天' },
  ]);
  const file = await archive([first.png, second.png, first.png]);
  await page.evaluate(
    async ({ file, records, language }) => {
      await window.harness.addComic('m', '测试漫画', file, 3);
      for (const [i, rec] of records.entries()) await window.harness.db.saveTranslation('m', language, i, rec as never);
    },
    { file, records: [record(first.entries), record(second.entries)], language: LANGUAGE },
  );
  const sizes = async (texts: string[]) => {
    const spans = page.locator('.stage .bubble span');
    await expect(spans).toHaveText(texts);
    await expect.poll(() => spans.evaluateAll((list) => list.every((s) => (s as HTMLElement).style.fontSize !== ''))).toBe(true);
    return spans.evaluateAll((list) => list.map((s) => (s as HTMLElement).style.fontSize));
  };
  const texts = second.entries.map((e) => e.translation);

  await page.evaluate(() => window.harness.reader('m', [], { verticalCjk: true }));
  await sizes(['你好', '那时候']);
  await page.waitForTimeout(800); // the next page is laid out and fitted ahead meanwhile
  const mark = await page.evaluate(() => performance.now());
  await page.keyboard.press('ArrowRight');
  const ahead = await sizes(texts);
  const fits = await page.evaluate(
    (mark) => performance.getEntriesByName('kq-overlay-fit').filter((e) => e.startTime >= mark).map((e) => (e as PerformanceMeasure).detail),
    mark,
  );
  expect(fits.reduce((n, d) => n + d.boxes, 0)).toBe(3);
  expect(fits.reduce((n, d) => n + d.searched, 0)).toBe(0); // every size was known: no trial layout on the turn

  // The same page opened afresh (the place was saved on the turn), nothing fitted before.
  await openHarness(page);
  await page.evaluate(() => window.harness.reader('m', [], { verticalCjk: true }));
  await expect(page.locator('.manga-reader > .pager .pager-label')).toHaveText('2 / 3');
  expect(await sizes(texts)).toEqual(ahead);
});

test('the screenshot of a translated page: the source text is painted out in the balloon colour and the translation is in the balloon', async ({ page }) => {
  await openHarness(page);
  const first = await seedComic(page);
  await page.evaluate(() => window.harness.reader('m'));
  await expect(page.locator('.stage .patch')).toHaveCount(2);
  await expect.poll(() => page.locator('.stage .bubble span').first().evaluate((s) => s.style.fontSize)).not.toBe('');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const rect = (await page.locator('.stage .page').boundingBox())!;
  const shot = decodePng(await page.screenshot());
  const k = rect.width / 600;
  const at = (x: number, y: number) => shot.at(rect.x + x * k, rect.y + y * k);
  const distance = (a: number[], b: number[]) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

  const b = first.balloons[0];
  const tx = b.cx - b.textWidth / 2;
  const ty = b.cy - b.textHeight / 2;
  // Corners of the source text block (its first and last strokes), clear of the short translation.
  for (const [x, y] of [[tx + 2, ty], [tx + b.textWidth - 3, ty], [tx + 2, ty + b.textHeight - 4]]) {
    expect(distance(at(x, y), BALLOON), `source text at ${x}, ${y}: ${at(x, y)}`).toBeLessThanOrEqual(6);
  }
  expect(distance(at(20, 20), GROUND)).toBeLessThanOrEqual(6);

  // Dark pixels are the translation's glyphs now: some in the first balloon, none outside the balloons.
  let inFirst = 0;
  for (let y = 0; y < 850; y += 1 / k) {
    for (let x = 0; x < 600; x += 1 / k) {
      const [r, g, bl] = at(x, y);
      if ((77 * r + 150 * g + 29 * bl) >> 8 >= 90) continue;
      const inside = first.balloons.findIndex((o) => ((x - o.cx) / o.rx) ** 2 + ((y - o.cy) / o.ry) ** 2 <= 1);
      expect(inside, `dark pixel at ${Math.round(x)}, ${Math.round(y)}`).toBeGreaterThanOrEqual(0);
      if (inside === 0) inFirst++;
    }
  }
  expect(inFirst).toBeGreaterThan(30);
});
