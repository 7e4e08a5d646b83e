// The page's gateway client in the real app, through the native relay, against the fake HTTPS
// gateway: whole and streamed answers, stopping a stalled stream, failures in Chinese, the key kept.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakeGateway, sse } from '../fakes/gateway.mjs';
import { launchApp } from './lib/app.mjs';

const ACCESS_KEY = 'kqg_RelayAppTest0123456789abcdefXYZ';
const request = { system: '你是读书助手', messages: [{ role: 'user', content: '这一章讲了什么？' }], effort: 'low', max_tokens: 6000 };

describe('gateway client in the app', () => {
  let gateway;
  let app;

  before(async () => {
    gateway = await startFakeGateway();
    app = await launchApp({
      env: {
        KQ_GATEWAY_BASE_ADDRESS: gateway.baseAddress,
        KQ_GATEWAY_ACCESS_KEY: ACCESS_KEY,
        SSL_CERT_FILE: gateway.caFile,
        KQ_TEST_COMMANDS: '1',
        KQ_TEST_PAGE_SCRIPT: 'window.__KQ_TEST_HOOKS__ = {};',
      },
    });
  });
  after(async () => {
    await app?.close();
    await gateway?.close();
  });

  // Runs `body` (an async function of the hooks and the request) in the page; { ok, value } or { ok: false, error }.
  const inPage = (body, ...args) =>
    app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const hooks = window.__KQ_TEST_HOOKS__;
       (${body})(hooks, ...Array.from(arguments).slice(0, -1)).then(
         (value) => done({ ok: true, value }),
         (e) => done({ ok: false, error: { name: e?.name, message: e?.message ?? String(e) } }));`,
      ...args,
    );

  test('askGateway gets a whole answer; the request carries the key, the device id and the body as written', async () => {
    gateway.reset();
    gateway.answer({ headers: { 'content-type': 'application/json', 'x-gateway-model': 'm1' }, body: '{"text":"讲了重逢。","stop":"end_turn"}' });
    const result = await inPage(async (hooks, req) => ({ reply: await hooks.askGateway(req), device: hooks.deviceId() }), request);
    assert.deepEqual(result.value.reply, { text: '讲了重逢。', stop: 'end_turn' });
    const [sent] = gateway.requests;
    assert.equal(sent.path, '/v1/chat');
    assert.deepEqual(sent.headers.authorization, [`Bearer ${ACCESS_KEY}`]);
    assert.deepEqual(sent.headers['x-device-id'], [result.value.device]);
    assert.equal(sent.body, JSON.stringify({ ...request, stream: false }));
  });

  test('streamGateway hands the deltas over in order as they come and returns done', async () => {
    gateway.reset();
    const all = sse('delta', { text: '第一' }) + sse('meta', { model: 'm' }) + 'event: delta\ndata: null\n\n'
      + sse('delta', { text: '段，' }) + sse('delta', { text: '😀完' }) + sse('done', { stop: 'end_turn' });
    const bytes = Buffer.from(all);
    const cuts = [5, 31, 40, 77, bytes.indexOf(Buffer.from('😀')) + 2, bytes.length];
    const pieces = [];
    cuts.reduce((from, to) => (pieces.push(bytes.subarray(from, to), { wait: 40 }), to), 0);
    gateway.answer({ headers: { 'content-type': 'text/event-stream' }, pieces });
    const result = await inPage(async (hooks, req) => {
      const deltas = [];
      const done = await hooks.streamGateway(req, (text) => deltas.push(text));
      return { deltas, done };
    }, request);
    assert.deepEqual(result, { ok: true, value: { deltas: ['第一', '段，', '😀完'], done: { stop: 'end_turn' } } });
    assert.equal(JSON.parse(gateway.requests[0].body).stream, true);
  });

  test('stopping a stalled stream fails at once with 已停止 after the deltas already shown', async () => {
    gateway.reset();
    gateway.answer({ pieces: [sse('delta', { text: '开头' }), { stall: true }] });
    const result = await inPage(async (hooks, req) => {
      const controller = new AbortController();
      const deltas = [];
      const started = performance.now();
      let stoppedAt = 0;
      try {
        await hooks.streamGateway({ ...req, signal: controller.signal }, (text) => {
          deltas.push(text);
          setTimeout(() => {
            stoppedAt = performance.now();
            controller.abort();
          }, 50);
        });
        return { finished: true };
      } catch (error) {
        return { name: error.name, message: error.message, deltas, afterAbort: performance.now() - stoppedAt, total: performance.now() - started };
      }
    }, request);
    assert.equal(result.value.name, 'AbortError');
    assert.equal(result.value.message, '已停止');
    assert.deepEqual(result.value.deltas, ['开头']);
    assert.ok(result.value.afterAbort < 500, `stopped ${result.value.afterAbort} ms after the abort`);
  });

  test('failures reach the page as their Chinese texts', async () => {
    gateway.reset();
    gateway.answer(
      { status: 429, headers: { 'content-type': 'application/json' }, body: '{"error":{"code":"rate_limited","message":"slow"}}' },
      { status: 401, body: '{"error":{"code":"invalid_key","message":"no"}}' },
      { status: 502, body: '<html>bad gateway</html>' },
      { body: 'null' },
      { pieces: [sse('delta', { text: 'a' }), sse('error', { code: 'overloaded', message: '上游忙' })] },
    );
    const result = await inPage(async (hooks, req) => {
      const texts = [];
      for (let i = 0; i < 4; i++) texts.push(await hooks.askGateway(req).then(() => 'ok', (e) => e.message));
      texts.push(await hooks.streamGateway(req, () => {}).then(() => 'ok', (e) => e.message));
      return texts;
    }, request);
    assert.deepEqual(result.value, [
      '请求太频繁，请稍后再试',
      'AI 网关密钥无效或缺失',
      'AI 网关错误（http_error）：HTTP 502',
      'AI 网关错误（bad_reply）：AI 网关的回答不完整',
      'AI 网关错误（overloaded）：上游忙',
    ]);
  });

  test('answers that are broken fail with Chinese texts, never pass as complete', async () => {
    gateway.reset();
    const deep = `{"text":"x","more":${'['.repeat(40)}${']'.repeat(40)}}`;
    gateway.answer(
      { headers: { 'content-type': 'application/json' }, body: deep },
      { pieces: [sse('delta', { text: 'a' }), 'event: delta\ndata: {"text": oops}\n\n'] },
      // Ends without done, its last event lacking its blank line: cut off after the wait.
      { pieces: [sse('delta', { text: '前半' }), 'event: done\ndata: {"stop":"end_turn"}\n'] },
    );
    const result = await inPage(async (hooks, req) => {
      const texts = [await hooks.askGateway(req).then(() => 'ok', (e) => e.message)];
      for (let i = 0; i < 2; i++) {
        const deltas = [];
        const message = await hooks.streamGateway(req, (t) => deltas.push(t)).then(() => 'ok', (e) => e.message);
        texts.push({ message, deltas });
      }
      return texts;
    }, request);
    const [deepText, badData, cut] = result.value;
    assert.equal(deepText, 'AI 的回答嵌套太深（超过 32 层），已停止');
    assert.match(badData.message, /^AI 网关发来的数据无法解析（JSON Parse error: .+）$/);
    assert.deepEqual(cut, { message: 'AI 的回答没有收完', deltas: ['前半'] });
  });

  test('the access key is in no reply or page storage', async () => {
    gateway.reset();
    const reply = await app.invoke('gateway_chat', { body: '{}', device: null });
    assert.equal(reply.ok, true);
    assert.ok(!JSON.stringify(reply.value).includes(ACCESS_KEY));
    const stored = await app.execute('return JSON.stringify(Object.entries(localStorage));');
    assert.ok(!stored.includes(ACCESS_KEY));
  });
});

describe('image preparation in the app', () => {
  test('prepareImage scales a large page down and turns a photo upright by its EXIF orientation', async () => {
    const app = await launchApp({ env: { KQ_TEST_COMMANDS: '1', KQ_TEST_PAGE_SCRIPT: 'window.__KQ_TEST_HOOKS__ = {};' } });
    try {
      const result = await app.executeAsync(`const done = arguments[0];
        const blobOf = (w, h, draw, type) => { const c = document.createElement('canvas'); c.width = w; c.height = h;
          draw(c.getContext('2d')); return new Promise((r) => c.toBlob(r, type)); };
        const look = async (base64, points) => {
          const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type: 'image/jpeg' }));
          const c = new OffscreenCanvas(bitmap.width, bitmap.height); const ctx = c.getContext('2d'); ctx.drawImage(bitmap, 0, 0);
          return { width: bitmap.width, height: bitmap.height, colours: points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3))) };
        };
        (async () => {
          const prepare = window.__KQ_TEST_HOOKS__.prepareImage;
          const plain = new Uint8Array(await (await blobOf(40, 20, (c) => { c.fillStyle = '#f00'; c.fillRect(0, 0, 20, 20);
            c.fillStyle = '#00f'; c.fillRect(20, 0, 20, 20); }, 'image/jpeg')).arrayBuffer());
          const exif = [0xff, 0xe1, 0x00, 0x22, 0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8,
            0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0];
          const rotated = new Blob([plain.subarray(0, 2), new Uint8Array(exif), plain.subarray(2)], { type: 'image/jpeg' });
          return {
            large: await look(await prepare(await blobOf(4000, 3000, () => {}, 'image/png')), [[10, 10]]),
            upright: await look(await prepare(rotated), [[10, 5], [10, 35]]),
          };
        })().then(done, (e) => done({ error: String(e) }));`);
      assert.equal(result.error, undefined);
      assert.deepEqual([result.large.width, result.large.height], [1568, 1176]);
      assert.ok(result.large.colours[0].every((v) => v > 245), 'transparent areas come out white');
      assert.deepEqual([result.upright.width, result.upright.height], [20, 40]);
      const [top, bottom] = result.upright.colours;
      assert.ok(top[0] > 200 && top[2] < 60 && bottom[2] > 200 && bottom[0] < 60, JSON.stringify(result.upright.colours));
    } finally {
      await app.close();
    }
  });
});

describe('gateway client in the app without settings', () => {
  test('a request answers the relay failure that says what to set, and the settings note shows no host', async () => {
    const app = await launchApp({ env: { KQ_GATEWAY_BASE_ADDRESS: '', KQ_TEST_COMMANDS: '1', KQ_TEST_PAGE_SCRIPT: 'window.__KQ_TEST_HOOKS__ = {};' } });
    try {
      const message = await app.executeAsync(
        `const done = arguments[0];
         window.__KQ_TEST_HOOKS__.askGateway({ system: '', messages: [], effort: 'low', max_tokens: 1 }).then(
           () => done('ok'), (e) => done(e.message));`,
      );
      assert.match(message, /^AI 网关错误（relay_failed）：无法连接到 AI 网关：AI 网关地址无效：没有设置/);
      const host = await app.invoke('gateway_host');
      assert.equal(host.ok, false);
    } finally {
      await app.close();
    }
  });
});
