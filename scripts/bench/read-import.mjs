// Page side of scripts/bench/read-import: picks the file through the real import panel, reads it
// with read_import into an ArrayBuffer, and samples the memory (PSS) of the app's processes.
import { readdirSync, readFileSync, realpathSync, statSync } from 'node:fs';
import { dirname } from 'node:path';
import { launchApp } from '../../e2e/app/lib/app.mjs';
import { pickAllInFolder } from '../../e2e/app/import-dialog.mjs';

const [file, nativeMbps] = process.argv.slice(2);
const size = statSync(file).size;
const runs = Number(process.env.KQ_BENCH_RUNS ?? 3);
const binary = realpathSync(process.env.KQ_APP_BINARY);

function readProc(pid, name) {
  try {
    return readFileSync(`/proc/${pid}/${name}`, 'utf8');
  } catch {
    return '';
  }
}

// The app's UI process (started by the driver) and every process under it (web, network).
function appProcesses() {
  const all = readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  const parent = new Map(all.map((p) => [p, readProc(p, 'stat').replace(/^.*\) /, '').split(' ')[1]]));
  const ui = all.filter((p) => readProc(p, 'cmdline').split('\0')[0] === binary);
  const found = new Set(ui);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [p, pp] of parent) if (!found.has(p) && found.has(pp)) found.add(p), (grew = true);
  }
  return [...found];
}

// CPU seconds (user + system) of a process, and its name.
const cpuOf = (pid) => {
  const fields = readProc(pid, 'stat').replace(/^.*\) /, '').split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
};
const nameOf = (pid) => readProc(pid, 'comm').trim();

const pssOf = (pid) => Number(/^Pss:\s+(\d+) kB/m.exec(readProc(pid, 'smaps_rollup'))?.[1] ?? 0) * 1024;
const totalPss = (pids) => pids.reduce((sum, p) => sum + pssOf(p), 0);

const results = [];
for (let run = 0; run < runs; run++) {
  const app = await launchApp({ navigate: false });
  try {
    await app.session.navigate('kq://app/__bench__');
    await app.executeAsync(`const done = arguments[0]; window.__picks = [];
      window.__KQ_IPC__.listen('import-books', (e) => window.__picks.push(e.payload)).then(() => done(true));`);
    await pickAllInFolder(app, dirname(file));
    const [path] = await app.executeAsync(`const done = arguments[0];
      (function poll() { window.__picks.length ? done(window.__picks[0]) : setTimeout(poll, 50); })();`);
    await new Promise((r) => setTimeout(r, 500));
    const pids = appProcesses();
    const baseline = totalPss(pids);
    const cpuBefore = pids.map(cpuOf);
    let peak = baseline;
    const before = new Map(pids.map((p) => [p, pssOf(p)]));
    const rise = new Map(pids.map((p) => [p, 0]));
    const sample = () => {
      peak = Math.max(peak, totalPss(pids));
      for (const p of pids) rise.set(p, Math.max(rise.get(p), pssOf(p) - before.get(p)));
    };
    const sampler = setInterval(sample, 20);
    const reply = await app.executeAsync(
      `const [path, done] = arguments;
       const started = performance.now();
       window.__KQ_IPC__.invoke('read_import', { path }).then(
         (buffer) => { window.__kept = buffer; done({ ms: performance.now() - started, length: buffer.byteLength }); },
         (error) => done({ error: String(error) }));`,
      path,
    );
    await new Promise((r) => setTimeout(r, 300));
    sample();
    clearInterval(sampler);
    const cpu = Object.fromEntries(pids.map((p, i) => [`${nameOf(p)}(${p})`, +(cpuOf(p) - cpuBefore[i]).toFixed(2)]));
    if (reply.error || reply.length !== size) throw new Error(`read failed: ${JSON.stringify(reply)}`);
    const peakRise = Object.fromEntries(pids.map((p) => [`${nameOf(p)}(${p})`, Math.round(rise.get(p) / 1e6)]));
    results.push({ ms: reply.ms, baseline, peak, processes: pids.length, cpu, peakRise });
  } finally {
    await app.close();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = median(results.map((r) => r.ms));
const pageMbps = size / 1e6 / (ms / 1000);
const peak = Math.max(...results.map((r) => r.peak));
const baseline = median(results.map((r) => r.baseline));
const mb = (b) => (b / 1e6).toFixed(0);
console.log(`file: ${mb(size)} MB, ${runs} runs, ${results[0].processes} processes sampled`);
console.log(`native read:           ${Number(nativeMbps).toFixed(0)} MB/s`);
console.log(`read_import in page:   ${pageMbps.toFixed(0)} MB/s (median ${ms.toFixed(0)} ms)`);
console.log(`ratio page / native:   ${(pageMbps / Number(nativeMbps)).toFixed(3)} (target >= 0.25)`);
console.log(`PSS before the read:   ${mb(baseline)} MB (UI + web + network processes)`);
console.log(`PSS peak during read:  ${mb(peak)} MB = ${(peak / size).toFixed(2)} x file size (target < 2.5)`);
console.log(`CPU seconds during the read (first run): ${JSON.stringify(results[0].cpu)}`);
console.log(`peak above before:     ${mb(peak - baseline)} MB = ${((peak - baseline) / size).toFixed(2)} x file size`);
console.log(`each process's own peak above before, MB (first run): ${JSON.stringify(results[0].peakRise)}`);
