// Page translation through the gateway provider on the page's browser path: the built page is served
// by the fake gateway, whose /api/gateway answers stand in for the AI gateway; the comic and its
// records live in Chromium's real IndexedDB.
import { test, expect, type Page } from '@playwright/test';
import { fileURLToPath } from 'node:url';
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
