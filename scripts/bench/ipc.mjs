// Measures the IPC transport in the real app (WebDriver drives it; the timing runs in the page).
import { readdirSync, statSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launchApp } from '../../e2e/app/lib/app.mjs';

// The largest file of the page build, to fetch from the app scheme.
const dist = fileURLToPath(new URL('../../dist/assets/', import.meta.url));
const largest = readdirSync(dist)
  .map((name) => ({ name, size: statSync(dist + name).size }))
  .sort((a, b) => b.size - a.size)[0];

const app = await launchApp({ env: { KQ_TEST_COMMANDS: '1' } });
try {
  const figures = await app.executeAsync(`
    const done = arguments[1];
    const ipc = window.__KQ_IPC__;
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
    // The page's clock is coarse: time batches and take the median batch's mean.
    const time = async (fn, runs, batch = 1) => {
      const times = [];
      for (let i = 0; i < runs; i++) {
        const t = performance.now();
        for (let j = 0; j < batch; j++) await fn();
        times.push((performance.now() - t) / batch);
      }
      return median(times);
    };
    (async () => {
      const MiB = 1 << 20;
      for (let i = 0; i < 20; i++) await ipc.invoke('test_echo', { body: 'x' });
      const small = await time(() => ipc.invoke('test_echo', { body: 'x' }), 15, 40);
      // The same scheme's floor: a request the shell answers at once (404).
      const floor = await time(() => fetch('/no-such-file').then((r) => r.arrayBuffer()), 15, 40);
      const body = 'a'.repeat(8 * MiB);
      const url = '/assets/' + arguments[0];
      const assetSize = (await (await fetch(url)).arrayBuffer()).byteLength;
      // The large transfers and their baseline, the asset fetch, take turns in each round, so a
      // busy spell of the machine falls on all of them alike; each figure is the median of its runs.
      const requests = [], replies = [], assets = [];
      const once = async (fn) => { const t = performance.now(); await fn(); return performance.now() - t; };
      for (let round = 0; round < 15; round++) {
        requests.push(await once(() => ipc.invoke('test_echo', { body })));
        // Four fetches a run: one is a few of the page's coarse clock steps.
        assets.push((await once(async () => { for (let i = 0; i < 4; i++) await (await fetch(url)).arrayBuffer(); })) / 4);
        replies.push(await once(() => ipc.invoke('test_bytes', { count: 8 * MiB })));
      }
      const request = median(requests), reply = median(replies), asset = median(assets);
      const spread = (xs) => [Math.min(...xs), Math.max(...xs)];
      const assetSpread = spread(assets);
      return { small, floor, request, reply, asset, assetSpread, assetRuns: assets.length, assetSize, assetUrl: url };
    })().then(done, (e) => done({ error: String(e) }));`, largest.name);
  if (figures.error) throw new Error(figures.error);
  const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1000);
  const MiB8 = 8 * 1024 * 1024;
  const assetRate = mbps(figures.assetSize, figures.asset);
  const requestRate = mbps(MiB8, figures.request);
  const replyRate = mbps(MiB8, figures.reply);
  console.log(`small JSON round trip (median of 15 batches of 40): ${figures.small.toFixed(3)} ms (target < 1 ms)`);
  console.log(`  the scheme's floor, a 404 answered at once: ${figures.floor.toFixed(3)} ms`);
  console.log(`8 MiB request body (median of 15): ${figures.request.toFixed(1)} ms, ${requestRate.toFixed(0)} MB/s`);
  console.log(`8 MiB binary reply (median of 15): ${figures.reply.toFixed(1)} ms, ${replyRate.toFixed(0)} MB/s`);
  console.log(`asset fetch ${figures.assetUrl.replace('kq://app', '')} (${(figures.assetSize / 1e6).toFixed(2)} MB, ` +
    `median of ${figures.assetRuns} runs of 4, between the transfers): ${figures.asset.toFixed(1)} ms, ${assetRate.toFixed(0)} MB/s ` +
    `(runs ${figures.assetSpread[0].toFixed(1)}–${figures.assetSpread[1].toFixed(1)} ms)`);
  console.log(`time per MB vs the asset scheme: request ${(assetRate / requestRate).toFixed(2)}, ` +
    `reply ${(assetRate / replyRate).toFixed(2)} (target <= 1.5)`);
} finally {
  await app.close();
}
