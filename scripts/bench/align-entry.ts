// Runs inside the page being measured: makes two editions of unit vectors with a known structure
// and has the app's own alignment worker align them, while a probe on the page's thread records the
// longest time it was kept from running.
import type { AlignReply, AlignRequest } from '../../web/src/align/sequences';

let seed = 7;
const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32) * 2 - 1;
function unit(v: Float32Array): Float32Array {
  let n = 0;
  for (let k = 0; k < v.length; k++) n += v[k] * v[k];
  n = Math.sqrt(n);
  for (let k = 0; k < v.length; k++) v[k] /= n;
  return v;
}
const randomVector = (h: number) => unit(Float32Array.from({ length: h }, random));
const noisy = (v: Float32Array, noise: number) => unit(v.map((x) => x + noise * random()));

/**
 * Side A of `na` noisy copies of base vectors; side B a preface of its own, the same copies but
 * every fiftieth left out and another inserted, then paragraphs of its own up to `nb`. The noise
 * leaves a paragraph and its counterpart at a similarity of about 0.75.
 */
function editions(na: number, nb: number, h: number) {
  const noise = 0.18 * Math.sqrt(32 / h);
  const A: Float32Array[] = [];
  const B: Float32Array[] = [];
  const truth = new Set<string>();
  for (let i = 0; i < 12; i++) B.push(randomVector(h));
  for (let i = 0; i < na; i++) {
    const base = randomVector(h);
    const kind = i % 50;
    if (kind === 19) B.push(randomVector(h));
    if (kind !== 7 && B.length < nb) {
      truth.add(`${A.length}:${B.length}`);
      B.push(noisy(base, noise));
    }
    A.push(noisy(base, noise));
  }
  while (B.length < nb) B.push(randomVector(h));
  return { A, B, truth };
}

/**
 * The longest gap between turns of a timer chain on the page's thread after `since()` (the gaps
 * before it are the posting of the request), and long tasks where the browser reports them.
 */
function probe(since: () => number) {
  let last = performance.now();
  let longest = 0;
  let stopped = false;
  const tick = () => {
    const now = performance.now();
    if (last >= since()) longest = Math.max(longest, now - last);
    last = now;
    if (!stopped) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  let longTask: number | null = null;
  let observer: PerformanceObserver | undefined;
  if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
    longTask = 0;
    observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longTask = Math.max(longTask ?? 0, entry.duration);
    });
    observer.observe({ type: 'longtask' });
  }
  return () => {
    stopped = true;
    tick();
    observer?.disconnect();
    return { longest, longTask };
  };
}

export async function run(workerUrl: string, cases: [number, number][], rounds: number, h = 384) {
  const worker = new Worker(workerUrl, { type: 'module', name: 'alignment' });
  const results = [];
  let id = 0;
  for (const [na, nb] of cases) {
    const { A, B, truth } = editions(na, nb, h);
    const a = A.map(() => 'x'.repeat(80));
    const b = B.map(() => 'x'.repeat(80));
    const times: number[] = [];
    const gaps: number[] = [];
    const posting: number[] = [];
    const longTasks: (number | null)[] = [];
    let recall = 0;
    for (let r = 0; r < rounds; r++) {
      await new Promise((done) => setTimeout(done, 200));
      let posted = Infinity;
      const stop = probe(() => posted);
      const request: AlignRequest = { id: ++id, a, b, vectors: [A, B] };
      const t = performance.now();
      const reply = await new Promise<AlignReply>((resolve, reject) => {
        worker.onmessage = (event: MessageEvent<AlignReply>) => resolve(event.data);
        worker.onerror = (event) => reject(new Error(event.message || 'worker failed'));
        worker.postMessage(request);
        posted = performance.now();
      });
      posting.push(posted - t);
      times.push(performance.now() - t);
      const { longest, longTask } = stop();
      gaps.push(longest);
      longTasks.push(longTask);
      if ('error' in reply) throw new Error(reply.error);
      const right = reply.links.filter((l) => l.a[1] - l.a[0] === 1 && l.b[1] - l.b[0] === 1 && truth.has(`${l.a[0]}:${l.b[0]}`));
      recall = right.length / truth.size;
    }
    results.push({ na, nb, times, posting, gaps, longTasks, recall });
  }
  worker.terminate();
  return results;
}
