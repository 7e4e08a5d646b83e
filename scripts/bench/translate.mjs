// Time from pressing "翻译本页" to the page's record stored and shown, with an OpenAI-compatible
// stand-in that answers at once: everything but the model's own time (reading the page from the
// archive, scaling, JPEG encoding, the detector's attempt, the request, parsing, storing). In the
// app's web view (WebKitGTK, through WebDriver) and in Chromium, on 1500 x 2200 pages.
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import { launchApp } from '../../e2e/app/lib/app.mjs';
import { WAIT_FOR_LIBRARY } from '../../e2e/app/lib/library.mjs';
import { CONFIGURE, OPEN_COMIC, STORE_COMIC, TRANSLATE } from '../../e2e/app/lib/translation.mjs';
import { startFakeOpenAi } from '../../e2e/fakes/chat-servers.mjs';
import { buildPage, launchChromium, median, requireFromWeb, root, serveFiles } from './lib/browser.mjs';

const pages = Number(process.argv[2] ?? 7);
const BOOK = '7c1e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f';
const zipjs = await import(requireFromWeb.resolve('@zip.js/zip.js'));

/** A noisy 1500 x 2200 RGB PNG (so the JPEG encoder has real work). */
function noisyPng(seed) {
  const [w, h] = [1500, 2200];
  const raw = Buffer.alloc((w * 3 + 1) * h);
  let s = seed * 2654435761;
  for (let y = 0; y < h; y++) {
    const row = y * (w * 3 + 1);
    for (let x = 0; x < w * 3; x++) {
      s = (s * 1103515245 + 12345) >>> 0;
      raw[row + 1 + x] = 180 + ((s >>> 24) & 63);
    }
  }
  const crc = (buf) => {
    let c = ~0;
    for (const b of buf) {
      c ^= b;
      for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'ascii');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
}

const writer = new zipjs.ZipWriter(new zipjs.BlobWriter('application/zip'));
for (let i = 0; i < pages; i++) {
  await writer.add(`${String(i + 1).padStart(3, '0')}.png`, new zipjs.Uint8ArrayReader(new Uint8Array(noisyPng(i + 1))), { level: 0 });
}
const archive = Buffer.from(await (await writer.close()).arrayBuffer()).toString('base64');

const reply = JSON.stringify({
  image_size: { width: 1000, height: 1000 },
  bubbles: [{ mark: 0, box: { x1: 100, y1: 100, x2: 300, y2: 200 }, kind: 'dialogue', speaker: '', original: 'テスト', translation: '测试' }],
  terms: [],
  summary: '测试页。',
});

/** Translates every page in turn through `run` (executeAsync of the page); returns the times in ms. */
async function timePages(run, pressNext) {
  const times = [];
  for (let p = 1; p <= pages; p++) {
    const outcome = await run(TRANSLATE, `${p} / ${pages}`);
    if (outcome !== 'translated') throw new Error(`page ${p}: ${JSON.stringify(outcome)}`);
    times.push(await run('arguments[0](window.__kqTranslateMs)'));
    if (p < pages) await pressNext();
  }
  return times;
}

const fake = await startFakeOpenAi([{ content: reply }]);
const configure = ['OpenAI 兼容 / 本地模型', { 接口地址: `${fake.origin}/v1`, '模型名称（需要支持图像输入）': 'bench' }];
const results = {};
try {
  const app = await launchApp();
  try {
    await app.session.setTimeouts({ script: 120_000 });
    const run = (script, ...args) => app.executeAsync(script, ...args);
    await run(WAIT_FOR_LIBRARY);
    await run(STORE_COMIC, BOOK, archive, pages);
    await app.execute('location.reload()');
    await run(WAIT_FOR_LIBRARY);
    await run(CONFIGURE, ...configure);
    await run(OPEN_COMIC);
    results.app = await timePages(run, async () => {
      await app.session.command('POST', '/actions', {
        actions: [{ type: 'key', id: 'k', actions: [{ type: 'keyDown', value: '\uE014' }, { type: 'keyUp', value: '\uE014' }] }],
      });
      await app.session.command('DELETE', '/actions');
    });
  } finally {
    await app.close();
  }

  const outDir = path.join(root, 'build/bench-translate');
  await buildPage(outDir);
  const { server, origin } = await serveFiles(outDir);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(`${origin}/index.html`);
    const run = (script, ...args) =>
      page.evaluate(([source, values]) => new Promise((resolve) => new Function(source)(...values, resolve)), [script, args]);
    await run(WAIT_FOR_LIBRARY);
    await run(STORE_COMIC, BOOK, archive, pages);
    await page.reload();
    await run(WAIT_FOR_LIBRARY);
    await run(CONFIGURE, ...configure);
    await run(OPEN_COMIC);
    results.chromium = await timePages(run, () => page.keyboard.press('ArrowRight'));
  } finally {
    await browser.close();
    server.close();
  }
} finally {
  await fake.close();
}

const a = median(results.app);
const c = median(results.chromium);
console.log(`translate press to record stored, ${pages} pages of 1500 x 2200, stand-in answering at once (median; machine shared)`);
console.log(`app ${a.toFixed(0)} ms   chromium ${c.toFixed(0)} ms   app/chromium ${(a / c).toFixed(2)}   (target < 1000 ms)`);
console.log(`app per page: ${results.app.map((t) => t.toFixed(0)).join(' ')}; chromium: ${results.chromium.map((t) => t.toFixed(0)).join(' ')}`);
