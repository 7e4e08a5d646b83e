// Page translation through the gateway provider on the page's browser path: the built page is served
// by the fake gateway, whose /api/gateway answers stand in for the AI gateway; the comic and its
// records live in Chromium's real IndexedDB.
import { test, expect, type Page } from '@playwright/test';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeDetectorModels } from '../fakes/detector-models.mjs';
import { startFakeGateway } from '../fakes/gateway.mjs';
import { READ_STORED, STORE_COMIC, OPEN_COMIC, TRANSLATE } from '../app/lib/translation.mjs';
import { cbz } from './library-fixtures.mjs';

type Gateway = Awaited<ReturnType<typeof startFakeGateway>>;
let gateway: Gateway;
let comic: string;
const dist = fileURLToPath(new URL('../../dist', import.meta.url));
const BOOK = '4f0e2b1c-9d8a-4b7c-8e6f-5a4b3c2d1e0f';

const json = (reply: unknown) => ({ status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify(reply) });
const good = JSON.stringify({
  image_size: { width: 1000, height: 1000 },
  bubbles: [{ mark: 0, box: { x1: 100, y1: 100, x2: 400, y2: 300 }, kind: 'narration', speaker: '', original: '昔々', translation: '很久以前' }],
  terms: [{ source: '桃太郎', target: '桃太郎', note: '主角' }],
  summary: '故事开始。',
});

test.beforeAll(async () => {
  gateway = await startFakeGateway({ pageDir: dist });
  comic = (await cbz(3)).toString('base64');
});
test.afterAll(async () => {
  await gateway?.close();
});
test.beforeEach(() => gateway.reset());

/** Runs one of the reader's page scripts (written for WebDriver's executeAsync) in the page. */
const run = (page: Page, script: string, ...args: unknown[]) =>
  page.evaluate(([source, values]) => new Promise((resolve) => new Function(source)(...values, resolve)), [script, args] as const);

async function openComic(page: Page) {
  await page.goto(`${gateway.httpOrigin}/index.html`);
  await expect(page.locator('.library')).toBeVisible();
  expect(await run(page, STORE_COMIC, BOOK, comic, 3)).toBe('stored');
  await page.reload();
  expect(await run(page, OPEN_COMIC)).toBe('open');
  await page.keyboard.press('s'); // the panel, where a page's error shows
}

test('a reply that is not JSON is asked once more; the second is stored and shown', async ({ page }) => {
  gateway.answer(json({ text: '我先看看这一页……', stop: 'end_turn' }), json({ text: good, stop: 'end_turn' }));
  await openComic(page);
  expect(await run(page, TRANSLATE, '1 / 3')).toBe('translated');
  expect(gateway.requests).toHaveLength(2);
  const body = JSON.parse(gateway.requests[0].body);
  expect(Object.keys(body)).toEqual(['system', 'messages', 'effort', 'max_tokens', 'stream']);
  expect([body.effort, body.max_tokens, body.stream]).toEqual(['low', 16000, false]);
  expect(body.system).toContain('## 输出格式');
  expect(body.messages[0].images).toHaveLength(1); // no detector in the build: the clean page only
  expect(gateway.requests[1].body).toBe(gateway.requests[0].body);
  const stored = (await run(page, READ_STORED, BOOK, '简体中文')) as { records: unknown[]; glossary: unknown };
  expect(stored.records).toEqual([
    { version: 4, bubbles: [{ box: [100, 100, 400, 300], bubble: null, kind: 'narration', speaker: '', original: '昔々', translation: '很久以前' }], terms: [{ source: '桃太郎', target: '桃太郎', note: '主角' }], summary: '故事开始。' },
  ]);
  expect(stored.glossary).toEqual([{ source: '桃太郎', target: '桃太郎', note: '主角' }]);
  await expect(page.locator('.manga-reader aside.panel')).toContainText('很久以前');
});

test('with a detector model supplied, the marked copy goes too and marks become the detected boxes', async ({ page }) => {
  // The built page plus a generated model with fixed detections: a balloon with a text region in it
  // (top right) and a balloon with none (bottom left).
  const models = makeDetectorModels([
    [0, 0.9, 0.55, 0.05, 0.95, 0.35],
    [1, 0.8, 0.62, 0.1, 0.88, 0.3],
    [0, 0.7, 0.05, 0.55, 0.45, 0.9],
  ]);
  const site = mkdtempSync(join(tmpdir(), 'kq-site-'));
  cpSync(dist, site, { recursive: true });
  mkdirSync(join(site, 'models'), { recursive: true });
  copyFileSync(models.fixed, join(site, 'models/detector-v4-s_int8.onnx'));
  const withModel = await startFakeGateway({ pageDir: site });
  try {
    const entry = (mark: number, original: string) => ({ mark, box: { x1: 0, y1: 0, x2: 0, y2: 0 }, kind: 'dialogue', speaker: '', original, translation: original });
    withModel.answer(json({ text: JSON.stringify({ image_size: { width: 60, height: 90 }, bubbles: [entry(1, 'いち'), entry(2, 'に')], terms: [], summary: '' }) }));
    await page.goto(`${withModel.httpOrigin}/index.html`);
    await expect(page.locator('.library')).toBeVisible();
    expect(await run(page, STORE_COMIC, BOOK, comic, 3)).toBe('stored');
    await page.reload();
    expect(await run(page, OPEN_COMIC)).toBe('open');
    expect(await run(page, TRANSLATE, '1 / 3')).toBe('translated');
    const body = JSON.parse(withModel.requests[0].body);
    expect(body.messages[0].images).toHaveLength(2);
    expect(body.system).toContain('标了编号（1 到 2）');
    const stored = (await run(page, READ_STORED, BOOK, '简体中文')) as { records: { bubbles: { box: number[]; bubble: number[] | null }[] }[] };
    expect(stored.records[0].bubbles.map(({ box, bubble }) => ({ box, bubble }))).toEqual([
      { box: [620, 100, 880, 300], bubble: [550, 50, 950, 350] },
      { box: [122, 613, 378, 837], bubble: [50, 550, 450, 900] },
    ]);
  } finally {
    await withModel.close();
    models.remove();
    rmSync(site, { recursive: true, force: true });
  }
});

test.describe('failures', () => {
  for (const [name, answers, message, requests] of [
    ['a refusal fails at once', [json({ text: good, stop: 'refusal' })], '模型拒绝处理这一页', 1],
    ['two unreadable replies give the second one\'s message', [json({ text: '{"bubbles": 3}' }), json({ text: '抱歉' })], '模型没有返回 JSON', 2],
    ['a gateway error is shown as such and not asked again', [{ status: 429, headers: { 'content-type': 'application/json' }, body: '{"error":{"code":"rate_limited","message":"slow down"}}' }], '请求太频繁，请稍后再试', 1],
  ] as const) {
    test(name, async ({ page }) => {
      gateway.answer(...answers);
      await openComic(page);
      expect(await run(page, TRANSLATE, '1 / 3')).toEqual({ error: message });
      expect(gateway.requests).toHaveLength(requests);
      expect(((await run(page, READ_STORED, BOOK, '简体中文')) as { records: unknown[] }).records).toEqual([]);
    });
  }
});

test('with the side panel closed a failure shows over the page, and 重试 asks again', async ({ page }) => {
  gateway.answer(
    { status: 429, headers: { 'content-type': 'application/json' }, body: '{"error":{"code":"rate_limited","message":"slow down"}}' },
    json({ text: good, stop: 'end_turn' }),
  );
  await page.goto(`${gateway.httpOrigin}/index.html`);
  await expect(page.locator('.library')).toBeVisible();
  expect(await run(page, STORE_COMIC, BOOK, comic, 3)).toBe('stored');
  await page.reload();
  expect(await run(page, OPEN_COMIC)).toBe('open');
  await page.getByRole('button', { name: '翻译本页' }).click();
  const notice = page.locator('.manga-reader .pane .stage-notices .banner.error');
  await expect(notice.locator('.message')).toHaveText('翻译失败：请求太频繁，请稍后再试');
  await expect(page.locator('aside.panel')).toHaveCount(0);
  await notice.getByRole('button', { name: '重试' }).click();
  await expect(page.locator('.stage .bubble span')).toHaveText('很久以前');
  await expect(notice).toHaveCount(0);
  expect(gateway.requests).toHaveLength(2);
});

test('a whole answer of 100 MB is refused at 16 MB with its message; nothing is stored', async ({ page }) => {
  const piece = Buffer.alloc(1 << 16, 0x20);
  gateway.answer({ headers: { 'content-type': 'application/json' }, pieces: Array.from({ length: 1600 }, () => piece) });
  await openComic(page);
  const started = Date.now();
  expect(await run(page, TRANSLATE, '1 / 3')).toEqual({ error: 'AI 的回答太大（超过 16 MB），已停止' });
  expect(Date.now() - started).toBeLessThan(10_000);
  expect(gateway.requests).toHaveLength(1);
  expect(((await run(page, READ_STORED, BOOK, '简体中文')) as { records: unknown[] }).records).toEqual([]);
});
