// A translated page at every size it may be shown at, in Chromium: the generated page of every
// kind goes through the gateway path (the fake gateway serves the built page and answers for the
// model, boxes only as without the detector), is shown at full size and at 0.75, 0.45 and 0.33
// of it with the translated text made transparent, and each source text must be painted out (at
// most 1 % of its ink still visible) while balloon outlines and frame lines stay as drawn.
import { test, expect, type Page } from '@playwright/test';
import { fileURLToPath } from 'node:url';
import { BlobWriter, Uint8ArrayReader, ZipWriter } from '@zip.js/zip.js';
import { startFakeGateway } from '../fakes/gateway.mjs';
import { OPEN_COMIC, STORE_COMIC, TRANSLATE } from '../app/lib/translation.mjs';
import { overlayTestPage } from './comic-page-fixtures.mjs';
import { coverage, coverageFaults, HIDE_TEXT, SCALES } from './overlay-coverage.mjs';
import { decodePng } from './png-decode.mjs';

type Gateway = Awaited<ReturnType<typeof startFakeGateway>>;
let gateway: Gateway;
const dist = fileURLToPath(new URL('../../dist', import.meta.url));
const BOOK = '5e1d3c2b-8a9f-4e6d-9c7b-1a2b3c4d5e6f';
const generated = overlayTestPage();

test.beforeAll(async () => {
  gateway = await startFakeGateway({ pageDir: dist });
});
test.afterAll(async () => {
  await gateway?.close();
});

const run = (page: Page, script: string, ...args: unknown[]) =>
  page.evaluate(([source, values]) => new Promise((resolve) => new Function(source)(...values, resolve)), [script, args] as const);

async function comic(): Promise<string> {
  const writer = new ZipWriter(new BlobWriter('application/zip'));
  await writer.add('001.png', new Uint8ArrayReader(new Uint8Array(generated.png)));
  return Buffer.from(await (await writer.close()).arrayBuffer()).toString('base64');
}

/** Sizes the window so that the page is shown at `scale` of its own size; the page box's rect. */
async function showAt(page: Page, scale: number) {
  const pageBox = page.locator('.stage .page');
  const stage = page.locator('.manga-reader .stage').first();
  let width = Math.round(generated.width * scale) + 80;
  const height = Math.round(generated.height * scale) + 400;
  for (let attempt = 0; attempt < 3; attempt++) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const stageWidth = (await stage.boundingBox())!.width;
    width += Math.round(generated.width * scale) - Math.floor(stageWidth);
  }
  await page.setViewportSize({ width, height });
  await expect.poll(async () => Math.abs((await pageBox.boundingBox())!.width / generated.width - scale)).toBeLessThan(0.02);
  // The patches are those for this size, and their images are decoded.
  await page.waitForFunction(() => [...document.querySelectorAll<HTMLImageElement>('.stage .patch, .stage .page > img')].every((i) => i.complete));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return (await pageBox.boundingBox())!;
}

test('at every size the source texts are painted out, outlines and frames stay', async ({ page }) => {
  gateway.answer({ status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify({ text: generated.reply, stop: 'end_turn' }) });
  await page.goto(`${gateway.httpOrigin}/index.html`);
  await expect(page.locator('.library')).toBeVisible();
  expect(await run(page, STORE_COMIC, BOOK, await comic(), 1)).toBe('stored');
  await page.reload();
  expect(await run(page, OPEN_COMIC)).toBe('open');
  expect(await run(page, TRANSLATE, '1 / 1')).toBe('translated');
  await expect(page.locator('.stage .bubble')).toHaveCount(generated.entries.length);
  await page.evaluate(new Function(HIDE_TEXT) as () => boolean);

  const faults: string[] = [];
  for (const scale of SCALES) {
    const rect = await showAt(page, scale);
    const translated = decodePng(await page.screenshot());
    await page.keyboard.press('t');
    await expect(page.locator('.stage .patch')).toHaveCount(0);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const plain = decodePng(await page.screenshot());
    await page.keyboard.press('t');
    await expect(page.locator('.stage .bubble span')).toHaveCount(generated.entries.length);
    const report = coverage(generated, translated, plain, rect);
    console.log(`Chromium at ${report.scale.toFixed(2)}: ${report.entries.map((e) => `${e.original} ${(e.share * 100).toFixed(1)} %`).join(', ')}; outline ${report.outline.changed}/${report.outline.total}, frame ${report.frame.changed}/${report.frame.total}`);
    faults.push(...coverageFaults(report).map((f) => `at ${scale}: ${f}`));
  }
  expect(faults).toEqual([]);
});
