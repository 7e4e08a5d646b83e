// The relay's figures, the app beside Chromium reading the same answers straight from the fake:
// - delta delay, fake writes -> onDelta in the page;
// - streams of 1, 10 and 100 MB (small deltas, or comment lines before one delta): throughput,
//   the page's longest gap between timer turns while it streams, and (app) the web process's growth;
// - TCP connections over 10 sequential requests, and the upload of a 24 MiB body beside curl's.
//
// Clocks: the delay is taken on the wall clock both sides share (Date.now() in the fake and in the
// page), since the page's own clocks cannot be lined up with the fake's: WebKitGTK's
// performance.now() moves in 1 ms steps and its timeOrigin is a whole millisecond, which made the
// delay come out negative. Date.now() is whole milliseconds too, but both sides round the same way,
// so the mean over many deltas (written at scattered sub-millisecond moments) is unbiased; the
// check fails when the page's clock steps or the spread leave the mean too uncertain to tell.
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
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const MB = 1 << 20;
const DELAY_LIMIT = 5;

// Delay: deltas stamped with the fake's wall clock when written, a few milliseconds apart.
const stamped = () => sse('delta', { text: String(Date.now()) });
const delayStep = () => ({
  headers: { 'content-type': 'text/event-stream' },
  pieces: [...Array.from({ length: deltas }, () => [stamped, { wait: 3 + Math.random() * 5 }]).flat(), sse('done', { stop: 'end_turn' })],
});
// In the page: one stream, the delay of every delta, and the smallest step of the page's clocks.
const measureDelays = `const done = arguments[arguments.length - 1];
  const req = arguments[0];
  const step = (clock) => { let least = Infinity; const end = performance.now() + 30; let prev = clock();
    while (performance.now() < end) { const now = clock(); if (now > prev) { least = Math.min(least, now - prev); prev = now; } }
    return least; };
  const clock = { date: step(Date.now), performance: step(() => performance.now()) };
  const delays = [];
  window.__KQ_TEST_HOOKS__.streamGateway(req, (t) => delays.push(Date.now() - Number(t)))
    .then(() => done({ delays, clock }), (e) => done({ error: String(e?.message ?? e) }));`;

// Streams of a given size, cut into 64 KiB pieces as a server would write them.
function piecesOf(unit, bytes) {
  const piece = Buffer.from(unit.repeat(Math.floor(65536 / unit.length)));
  return { piece, count: Math.ceil(bytes / piece.length), perPiece: Math.floor(65536 / unit.length) };
}
const kinds = {
  // Small deltas, about 200 bytes an event: a long answer.
  deltas: (bytes) => {
    const { piece, count, perPiece } = piecesOf(sse('delta', { text: '字'.repeat(50) + 'x'.repeat(100) }), bytes);
    return { pieces: [...Array(count).fill(piece), sse('done', { stop: 'end_turn' })], deltas: count * perPiece };
  },
  // Keep-alive comment lines with no blank line between them, then the answer.
  comments: (bytes) => {
    const { piece, count } = piecesOf(`: ${'x'.repeat(97)}\n`, bytes);
    return { pieces: [...Array(count).fill(piece), '\n', sse('delta', { text: '答' }), sse('done', { stop: 'end_turn' })], deltas: 1 };
  },
};
const measureStream = `const done = arguments[arguments.length - 1];
  const req = arguments[0];
  let last = performance.now(), longest = 0, on = true;
  (function turn() { const now = performance.now(); longest = Math.max(longest, now - last); last = now; if (on) setTimeout(turn, 0); })();
  const started = performance.now();
  let count = 0;
  window.__KQ_TEST_HOOKS__.streamGateway(req, () => { count++; })
    .then(() => { on = false; done({ ms: performance.now() - started, longest, count }); },
      (e) => { on = false; done({ error: String(e?.message ?? e) }); });`;
const hooks = 'window.__KQ_TEST_HOOKS__ = {};';
const sizes = [1, 10, 100];
const streamRounds = (mb) => (mb >= 100 ? 1 : Math.min(rounds, 3));

/** Runs every stream size and kind with `run(script, args)`; `sample()` (optional) reads memory. */
async function streams(gateway, run, sample) {
  const out = {};
  for (const kind of Object.keys(kinds)) {
    for (const mb of sizes) {
      const results = [];
      for (let r = 0; r < streamRounds(mb); r++) {
        const stream = kinds[kind](mb * MB);
        gateway.answer({ headers: { 'content-type': 'text/event-stream' }, pieces: stream.pieces });
        const before = sample?.() ?? 0;
        let peak = before;
        const timer = sample ? setInterval(() => (peak = Math.max(peak, sample())), 250) : null;
        const got = await run(measureStream, request);
        if (timer) clearInterval(timer);
        if (got.error) throw new Error(`${kind} ${mb} MB: ${got.error}`);
        if (got.count !== stream.deltas) throw new Error(`${kind} ${mb} MB: ${got.count} deltas of ${stream.deltas}`);
        results.push({ ...got, growth: sample ? Math.max(0, Math.max(peak, sample()) - before) : null });
      }
      out[`${kind} ${mb}`] = {
        ms: median(results.map((r) => r.ms)),
        longest: Math.max(...results.map((r) => r.longest)),
        growth: sample ? Math.max(...results.map((r) => r.growth)) : null,
      };
    }
  }
  return out;
}

/** The delays of `rounds` streams pooled, with the page's clock steps. */
async function delays(gateway, run) {
  const pooled = [];
  let clock = null;
  for (let r = 0; r < rounds; r++) {
    gateway.answer(delayStep());
    const got = await run(measureDelays, request);
    if (got.error) throw new Error(got.error);
    pooled.push(...got.delays.slice(5));
    clock = got.clock;
  }
  const m = mean(pooled);
  const sd = Math.sqrt(mean(pooled.map((d) => (d - m) ** 2)));
  const sorted = [...pooled].sort((a, b) => a - b);
  return {
    mean: m, se: sd / Math.sqrt(pooled.length), n: pooled.length, clock,
    p50: sorted[Math.floor(sorted.length / 2)], p95: sorted[Math.floor(sorted.length * 0.95)], least: sorted[0],
  };
}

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
    await app.session.setTimeouts({ script: 600_000 });
    const run = (script, ...args) => app.executeAsync(script, ...args);
    figures.appDelay = await delays(gateway, run);
    figures.appStreams = await streams(gateway, run, () => app.webProcessPss());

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
    const run = (script, ...args) => page.evaluate(`new Promise((resolve) => { const args = [...${JSON.stringify(args)}, resolve]; (function () { ${script} }).apply(null, args); })`);
    figures.chromiumDelay = await delays(gateway, run);
    figures.chromiumStreams = await streams(gateway, run, null);
  } finally {
    await browser.close();
  }
} finally {
  await gateway.close();
  rmSync(work, { recursive: true, force: true });
}

const ms = (x) => `${x.toFixed(2)} ms`;
const pad = (text, n) => String(text).padEnd(n);
let failed = false;
/** The verdict on one delay figure: under the limit, or why it cannot be told. */
function delayCheck(d) {
  if (d.clock.date > 1.5) return `FAIL: the page's clock moves in ${d.clock.date} ms steps, too coarse`;
  if (d.least < -d.clock.date) return `FAIL: a delay of ${d.least} ms: the two clocks disagree`;
  // Whole-millisecond readings on both sides: half a millisecond of doubt on top of the spread.
  const doubt = 2 * d.se + 0.5;
  if (doubt > DELAY_LIMIT / 2) return `FAIL: ±${doubt.toFixed(2)} ms cannot resolve a ${DELAY_LIMIT} ms limit (more deltas)`;
  return d.mean + doubt < DELAY_LIMIT ? `under ${DELAY_LIMIT} ms` : `FAIL: not under ${DELAY_LIMIT} ms`;
}
console.log(`delta delay, fake writes -> onDelta (wall clock both sides; ${rounds} streams of ${deltas} deltas pooled):`);
for (const [name, d] of [['app (relay, channel, WebKitGTK)', figures.appDelay], ['Chromium straight from the fake', figures.chromiumDelay]]) {
  const verdict = delayCheck(d);
  if (verdict.startsWith('FAIL')) failed = true;
  console.log(`  ${pad(name, 33)} mean ${ms(d.mean)} ± ${ms(2 * d.se)} (n ${d.n})  median ${d.p50} ms  95% ${d.p95} ms  `
    + `page clock step: Date ${d.clock.date} ms, performance ${d.clock.performance.toFixed(3)} ms  -> ${verdict}`);
}
console.log(`  ratio app / Chromium (means): ${(figures.appDelay.mean / figures.chromiumDelay.mean).toFixed(2)}`);

console.log('streams (median time; longest gap between the page\'s timer turns while streaming; app web process growth):');
console.log(`  ${pad('stream', 16)}${pad('app MB/s', 10)}${pad('app gap', 10)}${pad('app +MB', 9)}${pad('Chromium MB/s', 15)}${pad('Chromium gap', 14)}time app/Chromium`);
for (const key of Object.keys(figures.appStreams)) {
  const a = figures.appStreams[key];
  const c = figures.chromiumStreams[key];
  const mb = Number(key.split(' ')[1]);
  console.log(`  ${pad(`${key} MB`, 16)}${pad((mb / (a.ms / 1000)).toFixed(0), 10)}${pad(`${a.longest.toFixed(0)} ms`, 10)}`
    + `${pad((a.growth / MB).toFixed(0), 9)}${pad((mb / (c.ms / 1000)).toFixed(0), 15)}${pad(`${c.longest.toFixed(0)} ms`, 14)}${(a.ms / c.ms).toFixed(2)}`);
}
const longest = Math.max(...Object.values(figures.appStreams).map((s) => s.longest));
console.log(`  app's longest gap over all streams: ${longest.toFixed(0)} ms (target under 100 ms)`);
console.log(`TCP connections the fake served 10 sequential requests on: ${figures.connections} (target 1)`);
console.log(`upload of ${(figures.uploadBytes / 1048576).toFixed(1)} MiB, end of head to end of body at the fake (median of ${rounds}):`);
console.log(`  relay: ${ms(figures.appUpload)}   curl --data-binary: ${ms(figures.curlUpload)}   ratio ${(figures.appUpload / figures.curlUpload).toFixed(2)} (target <= 1.2)`);
if (failed) process.exitCode = 1;
