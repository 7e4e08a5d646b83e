// The gateway client's browser path and its image preparation in Chromium: the built page is served
// by the fake gateway, whose /api/gateway stands in for the AI gateway.
import { test, expect, type Page } from '@playwright/test';
import { fileURLToPath } from 'node:url';
import { sse, startFakeGateway } from '../fakes/gateway.mjs';

type Gateway = Awaited<ReturnType<typeof startFakeGateway>>;
let gateway: Gateway;
const dist = fileURLToPath(new URL('../../dist', import.meta.url));
const request = { system: 's', messages: [{ role: 'user', content: '问' }], effort: 'low', max_tokens: 10 };

test.beforeAll(async () => {
  gateway = await startFakeGateway({ pageDir: dist });
});
test.afterAll(async () => {
  await gateway?.close();
});
test.beforeEach(() => gateway.reset());

async function open(page: Page) {
  await page.addInitScript(() => {
    (window as unknown as { __KQ_TEST_HOOKS__: object }).__KQ_TEST_HOOKS__ = {};
  });
  await page.goto(`${gateway.httpOrigin}/index.html`);
  await page.waitForFunction(() => 'streamGateway' in ((window as unknown as { __KQ_TEST_HOOKS__: object }).__KQ_TEST_HOOKS__ ?? {}));
}

test('streams from /api/gateway with a placeholder bearer and no device header, whatever the answer is cut at', async ({ page }) => {
  await open(page);
  const bytes = Buffer.from(sse('delta', { text: '漫画' }) + sse('meta', {}) + sse('delta', { text: '😀' }) + sse('done', { stop: 'end_turn' }));
  const pieces = [];
  for (let at = 0; at < bytes.length; at += 7) pieces.push(bytes.subarray(at, at + 7), { wait: 5 });
  gateway.answer({ headers: { 'content-type': 'text/event-stream' }, pieces });
  const result = await page.evaluate(async (req) => {
    const hooks = (window as unknown as { __KQ_TEST_HOOKS__: Record<string, (...a: unknown[]) => Promise<unknown>> }).__KQ_TEST_HOOKS__;
    const deltas: string[] = [];
    const done = await hooks.streamGateway(req, (t: string) => deltas.push(t));
    return { deltas, done };
  }, request);
  expect(result).toEqual({ deltas: ['漫画', '😀'], done: { stop: 'end_turn' } });
  const [sent] = gateway.requests;
  expect(sent.path).toBe('/api/gateway/v1/chat');
  expect(sent.headers.authorization[0]).toMatch(/^Bearer [a-z]{5}$/);
  expect(sent.headers['x-device-id']).toBeUndefined();
  expect(JSON.parse(sent.body!)).toEqual({ ...request, stream: true });
});

test('prepareImage scales down, keeps small images, paints transparency white and turns photos upright', async ({ page }) => {
  await open(page);
  const result = await page.evaluate(async () => {
    const hooks = (window as unknown as { __KQ_TEST_HOOKS__: Record<string, (...a: unknown[]) => Promise<string>> }).__KQ_TEST_HOOKS__;
    const canvasBlob = (w: number, h: number, draw: (c: CanvasRenderingContext2D) => void, type: string) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      draw(canvas.getContext('2d')!);
      return new Promise<Blob>((r) => canvas.toBlob((b) => r(b!), type));
    };
    // Decodes a prepared image: its size and the colour at a few points.
    const look = async (base64: string, points: [number, number][]) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(bitmap, 0, 0);
      const colours = points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3)));
      return { width: bitmap.width, height: bitmap.height, jpeg: bytes[0] === 0xff && bytes[1] === 0xd8, colours };
    };
    const halves = (c: CanvasRenderingContext2D) => {
      c.fillStyle = '#f00';
      c.fillRect(0, 0, 20, 20);
      c.fillStyle = '#00f';
      c.fillRect(20, 0, 20, 20);
    };
    // The same picture with an EXIF orientation of 6 (turn 90° clockwise to show).
    const plain = new Uint8Array(await (await canvasBlob(40, 20, halves, 'image/jpeg')).arrayBuffer());
    const exif = [0xff, 0xe1, 0x00, 0x22, 0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8,
      0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0];
    const rotated = new Blob([plain.subarray(0, 2), new Uint8Array(exif), plain.subarray(2)], { type: 'image/jpeg' });
    return {
      large: await look(await hooks.prepareImage(await canvasBlob(4000, 3000, () => {}, 'image/png')), []),
      small: await look(await hooks.prepareImage(await canvasBlob(1000, 800, () => {}, 'image/png')), []),
      clear: await look(await hooks.prepareImage(await canvasBlob(10, 10, () => {}, 'image/png')), [[5, 5]]),
      upright: await look(await hooks.prepareImage(rotated), [[10, 5], [10, 35]]),
    };
  });
  expect(result.large).toMatchObject({ width: 1568, height: 1176, jpeg: true });
  expect(result.small).toMatchObject({ width: 1000, height: 800 });
  expect(result.clear.colours[0].every((v) => v > 245)).toBe(true);
  expect(result.upright).toMatchObject({ width: 20, height: 40 });
  const [top, bottom] = result.upright.colours;
  expect(top[0] > 200 && top[2] < 60).toBe(true); // red, the left half, is on top
  expect(bottom[2] > 200 && bottom[0] < 60).toBe(true);
});

type Hooks = Record<string, (...a: unknown[]) => Promise<unknown>>;

test('30 MB of comment lines before the answer pass with no long task; broken streams fail in Chinese', async ({ page }) => {
  await open(page);
  const comments = Buffer.from(`: ${'x'.repeat(97)}\n`.repeat(655));
  gateway.answer(
    {
      headers: { 'content-type': 'text/event-stream' },
      pieces: [...Array.from({ length: Math.ceil((30 << 20) / comments.length) }, () => comments), '\n', sse('delta', { text: '答' }), sse('done', { stop: 'end_turn' })],
    },
    { pieces: [sse('delta', { text: '前半' }), 'event: done\ndata: {}\n'] },
    { pieces: [sse('delta', { text: 'a' }), 'event: delta\ndata: {oops}\n\n'] },
    { pieces: ['event: delta\ndata: "', 'x'.repeat(2 << 20), '"\n\n'] },
  );
  const result = await page.evaluate(async (req) => {
    const hooks = (window as unknown as { __KQ_TEST_HOOKS__: Hooks }).__KQ_TEST_HOOKS__;
    const tasks: number[] = [];
    const observer = new PerformanceObserver((list) => tasks.push(...list.getEntries().map((e) => e.duration)));
    observer.observe({ type: 'longtask' });
    const deltas: string[] = [];
    const done = await hooks.streamGateway(req, (t: string) => deltas.push(t));
    await new Promise((r) => setTimeout(r, 50));
    observer.disconnect();
    const failures: string[] = [];
    for (let i = 0; i < 3; i++) failures.push(await hooks.streamGateway(req, () => {}).then(() => 'ok', (e: Error) => e.message));
    return { deltas, done, longest: Math.max(0, ...tasks), failures };
  }, request);
  expect(result.deltas).toEqual(['答']);
  expect(result.done).toEqual({ stop: 'end_turn' });
  expect(result.longest).toBeLessThan(100);
  expect(result.failures[0]).toBe('AI 的回答没有收完');
  expect(result.failures[1]).toMatch(/^AI 网关发来的数据无法解析（.+）$/);
  expect(result.failures[2]).toBe('AI 的回答太大（超过 1 MB），已停止');
});
