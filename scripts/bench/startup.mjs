// Cold start of the app and of a bare web view to the first paint (two animation frames after load).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const RUNS = 5;
const reporter =
  "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>" +
  " window.__KQ_IPC__.invoke('test_first_paint', { at: Date.now() }))));";

function launch(command, args, env) {
  return new Promise((resolve, reject) => {
    const dir = mkdtempSync(join(tmpdir(), 'kq-start-'));
    const start = Date.now();
    const child = spawn(command, args(dir), { env: { ...process.env, ...env(dir) }, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /first-paint ([\d.]+)/.exec(out);
      if (match) {
        resolve(Number(match[1]) - start);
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
const page = pathToFileURL(join(process.env.KQ_DIST, 'index.html')).href;
for (let i = 0; i < RUNS; i++) {
  app.push(
    await launch(process.env.KQ_APP_BINARY, () => [], (dir) => ({
      KQ_DATA_DIR: dir, KQ_TEST_COMMANDS: '1', KQ_TEST_PAGE_SCRIPT: reporter,
    })),
  );
  bare.push(await launch(process.env.KQ_BARE_WEBVIEW, (dir) => [page, dir], () => ({})));
}
const a = median(app);
const b = median(bare);
console.log(`app cold start to first paint: median ${a} ms (runs ${app.join(', ')})`);
console.log(`bare web view, index.html from disk: median ${b} ms (runs ${bare.join(', ')})`);
console.log(`ratio ${(a / b).toFixed(2)} (target <= 1.3)`);
