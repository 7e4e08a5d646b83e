// The relay's figures: delta delay in the app (fake -> relay -> channel -> onDelta) beside Chromium
// reading the same stream straight from the fake, connection reuse, and a 24 MiB upload beside curl.
// Clocks: the fake stamps each delta with its wall-clock time in microsecond steps
// (performance.timeOrigin + now()); the page subtracts it from its own. Both run on this machine.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startFakeGateway, sse } from '../../e2e/fakes/gateway.mjs';
import { launchApp } from '../../e2e/app/lib/app.mjs';
import { launchChromium, root } from './lib/browser.mjs';

const deltas = Number(process.argv[2] ?? 300);
const rounds = Number(process.argv[3] ?? 5);
const KEY = 'kqb_Benchmark0123456789abcdefABCDEF';
const request = { system: 's', messages: [{ role: 'user', content: 'q' }], effort: 'low', max_tokens: 100 };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const stamped = () => sse('delta', { text: String(performance.timeOrigin + performance.now()) });
const streamStep = () => ({
  headers: { 'content-type': 'text/event-stream' },
  pieces: [...Array.from({ length: deltas }, () => [stamped, { wait: 8 }]).flat(), sse('done', { stop: 'end_turn' })],
});
// In the page: one stream; the delay of every delta in milliseconds.
const measureStream = `const done = arguments[arguments.length - 1];
  const req = arguments[0];
  const delays = [];
  window.__KQ_TEST_HOOKS__.streamGateway(req, (t) => delays.push(performance.timeOrigin + performance.now() - Number(t)))
    .then(() => done(delays), (e) => done({ error: String(e) }));`;
const hooks = 'window.__KQ_TEST_HOOKS__ = {};';

const gateway = await startFakeGateway({ pageDir: path.join(root, 'dist') });
const work = mkdtempSync(path.join(tmpdir(), 'kq-bench-gateway-'));
const figures = {};
try {
  const app = await launchApp({
    env: {
      KQ_GATEWAY_BASE_ADDRESS: gateway.baseAddress, KQ_GATEWAY_ACCESS_KEY: KEY, SSL_CERT_FILE: gateway.caFile,
      KQ_TEST_COMMANDS: '1', KQ_TEST_PAGE_SCRIPT: hooks,
    },
  });
  try {
    const appDelays = [];
    for (let r = 0; r < rounds; r++) {
      gateway.answer(streamStep());
      const got = await app.executeAsync(measureStream, request);
      if (got.error) throw new Error(got.error);
      appDelays.push(median(got.slice(5)));
    }
    figures.appDelay = median(appDelays);

    gateway.reset();
    for (let i = 0; i < 10; i++) {
      const ok = await app.executeAsync(`const done = arguments[1];
        window.__KQ_TEST_HOOKS__.askGateway(arguments[0]).then(() => done(true), (e) => done(String(e)));`, request);
      if (ok !== true) throw new Error(ok);
    }
    figures.connections = new Set(gateway.requests.map((r) => r.connection)).size;

    // 24 MiB of JSON text: its upload as the fake sees it (end of head to end of body).
    const uploads = [];
    for (let r = 0; r < rounds; r++) {
      gateway.reset();
      const ok = await app.executeAsync(`const done = arguments[1];
        const big = { ...arguments[0], system: 'x'.repeat(24 * 1024 * 1024 - 200) };
        window.__KQ_TEST_HOOKS__.askGateway(big).then(() => done(true), (e) => done(String(e)));`, request);
      if (ok !== true) throw new Error(ok);
      uploads.push(gateway.requests[0].uploadMs);
      figures.uploadBytes = gateway.requests[0].bodyLength;
    }
    figures.appUpload = median(uploads);
  } finally {
    await app.close();
  }

  const file = path.join(work, 'body.json');
  writeFileSync(file, Buffer.alloc(figures.uploadBytes, 'x'));
  const curlUploads = [];
  for (let r = 0; r < rounds; r++) {
    gateway.reset();
    await new Promise((resolve, reject) => execFile('curl', ['-sS', '-o', '/dev/null', '--cacert', gateway.caFile,
      '-H', 'Expect:', '-H', 'content-type: application/json', '--data-binary', `@${file}`, `${gateway.baseAddress}/v1/chat`],
    (error) => (error ? reject(error) : resolve())));
    curlUploads.push(gateway.requests[0].uploadMs);
  }
  figures.curlUpload = median(curlUploads);

  const browser = await launchChromium(['--ignore-certificate-errors']);
  try {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    await page.addInitScript(hooks);
    await page.goto(`${gateway.baseAddress}/index.html`);
    await page.waitForFunction(() => 'streamGateway' in (window.__KQ_TEST_HOOKS__ ?? {}));
    const chromiumDelays = [];
    for (let r = 0; r < rounds; r++) {
      gateway.answer(streamStep());
      const got = await page.evaluate(`new Promise((resolve) => { const args = [${JSON.stringify(request)}, resolve]; (function () { ${measureStream} }).apply(null, args); })`);
      if (got.error) throw new Error(got.error);
      chromiumDelays.push(median(got.slice(5)));
    }
    figures.chromiumDelay = median(chromiumDelays);
  } finally {
    await browser.close();
  }
} finally {
  await gateway.close();
  rmSync(work, { recursive: true, force: true });
}

const ms = (x) => `${x.toFixed(2)} ms`;
console.log(`delta delay, fake writes -> onDelta (median of ${rounds} streams of ${deltas} deltas, each the median delta):`);
console.log(`  app (relay, channel, WebKitGTK): ${ms(figures.appDelay)}   Chromium straight from the fake: ${ms(figures.chromiumDelay)}`);
console.log(`  ratio app / Chromium: ${(figures.appDelay / figures.chromiumDelay).toFixed(2)} (target <= 1.5, and under 5 ms)`);
console.log(`TCP connections the fake served 10 sequential requests on: ${figures.connections} (target 1)`);
console.log(`upload of ${(figures.uploadBytes / 1048576).toFixed(1)} MiB, end of head to end of body at the fake (median of ${rounds}):`);
console.log(`  relay: ${ms(figures.appUpload)}   curl --data-binary: ${ms(figures.curlUpload)}   ratio ${(figures.appUpload / figures.curlUpload).toFixed(2)} (target <= 1.2)`);
