// Cold start of the app and of a bare web view to the page's first paint: two animation frames after
// the page has put its screen into #root.
// The bare window shows the same page build served the way the app serves it (dist/ on the app's
// scheme), so the two differ only by what the app adds.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const RUNS = 5;
// The frame after the page has put its screen into #root (the shelf's frame, toolbar and empty
// state), the same in both windows.
const reporter =
  "addEventListener('load', () => { const t0 = performance.now(); (function check() {" +
  "  const shown = document.getElementById('root')?.childElementCount ?? 0;" +
  "  if (!shown && performance.now() - t0 < 10000) return requestAnimationFrame(check);" +
  "  requestAnimationFrame(() => requestAnimationFrame(() =>" +
  "    window.__KQ_IPC__.invoke('test_first_paint', { at: Date.now() })));" +
  "})(); });";

function launch(command, args, env) {
  return new Promise((resolve, reject) => {
    const dir = mkdtempSync(join(tmpdir(), 'kq-start-'));
    const start = Date.now();
    const child = spawn(command, args(dir), { env: { ...process.env, ...env(dir) }, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /first-paint ([\d.]+)(?: (\d+))?/.exec(out);
      if (match) {
        resolve({ ms: Number(match[1]) - start, shown: match[2] === undefined ? undefined : Number(match[2]) });
        child.kill('SIGTERM');
      }
    });
    child.on('exit', () => {
      clearTimeout(timer);
      setTimeout(() => { try { rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }); } catch {} }, 300);
      if (!/first-paint/.test(out)) reject(new Error(`${command} ended without painting`));
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const app = [];
const bare = [];
for (let i = 0; i < RUNS; i++) {
  app.push(
    (await launch(process.env.KQ_APP_BINARY, () => [], (dir) => ({
      KQ_DATA_DIR: dir, KQ_TEST_COMMANDS: '1', KQ_TEST_PAGE_SCRIPT: reporter,
    }))).ms,
  );
  // Painted with the CPU, as the app has its web view paint.
  const b = await launch(process.env.KQ_BARE_WEBVIEW, (dir) => [process.env.KQ_DIST, dir], () => ({
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ?? '1',
  }));
  if (!b.shown) {
    console.error(`the bare web view painted an empty page (nothing in #root): the page build in ${process.env.KQ_DIST} did not load there`);
    process.exit(1);
  }
  bare.push(b.ms);
}
const a = median(app);
const b = median(bare);
console.log(`app cold start to first paint: median ${a} ms (runs ${app.join(', ')})`);
console.log(`bare web view, the same page on the same scheme: median ${b} ms (runs ${bare.join(', ')})`);
console.log(`ratio ${(a / b).toFixed(2)} (target <= 1.3)`);
