// PDF conversion benchmark in Chromium. Builds the page into build/bench-pdf (not the shared
// dist), serves it with the generated PDFs on 127.0.0.1, and prints the figures.
import { readdir } from 'node:fs/promises';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { makeScanPdf, makeTextPdf } from '../fixtures/make-pdfs.mjs';
import { buildPage, launchChromium, mb, median, root, serveFiles } from './lib/browser.mjs';

const textPages = Number(process.argv[2] ?? 300);
const scanPages = Number(process.argv[3] ?? 300);
const longPages = Number(process.argv[4] ?? 2000);
const rounds = 3;
const outDir = path.join(root, 'build/bench-pdf');

await buildPage(outDir);
const assets = await readdir(path.join(outDir, 'assets'));
const asset = (pattern) => `/assets/${assets.find((f) => pattern.test(f))}`;
const chunks = { convert: asset(/^pdfToBook-.*\.js$/), renderer: asset(/^pdf-.*\.js$/), worker: asset(/^pdf\.worker-.*\.js$/) };

console.log('generating PDFs…');
const pdfs = {
  text: makeTextPdf(textPages, 2000, { Title: 'Bench' }),
  scan: makeScanPdf(scanPages, 1240),
  long: makeScanPdf(longPages, 620),
};
for (const [name, data] of Object.entries(pdfs)) console.log(`  ${name}.pdf: ${(data.length / 1e6).toFixed(1)} MB`);

const { server, origin: base } = await serveFiles(outDir, (pathname) => {
  const pdf = /^\/bench\/(\w+)\.pdf$/.exec(pathname);
  return pdf && pdfs[pdf[1]] ? { type: 'application/pdf', body: pdfs[pdf[1]] } : undefined;
});

const browser = await launchChromium(['--enable-precise-memory-info']);
const page = await browser.newPage();
await page.goto(`${base}/index.html`);

/** Runs one measured job in the page: 'convert', 'text' (extraction only) or 'render' (canvas only). */
function job(mode, pdf, report = false) {
  return page.evaluate(
    async ({ mode, url, chunks, report }) => {
      const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
      const heap = () => performance.memory?.usedJSHeapSize ?? 0;
      const start = performance.now();
      if (mode === 'convert') {
        const { pdfToBook } = await import(chunks.convert);
        const out = await pdfToBook(new File([bytes], 'bench.pdf'), (done, total, stage) => {
          if (report && stage === 'images' && (done % 100 === 0 || done === total)) console.log(`progress ${done} ${heap()}`);
        });
        return { ms: performance.now() - start, size: out.size, name: out.name };
      }
      const pdfjs = await import(chunks.renderer);
      pdfjs.GlobalWorkerOptions.workerSrc = chunks.worker;
      const folder = (name) => new URL(`/pdfjs/${name}/`, location.href).href;
      const task = pdfjs.getDocument({
        data: bytes, isEvalSupported: false, cMapUrl: folder('cmaps'), cMapPacked: true,
        standardFontDataUrl: folder('standard_fonts'), wasmUrl: folder('wasm'),
      });
      const canvas = document.createElement('canvas');
      try {
        const doc = await task.promise;
        for (let i = 1; i <= doc.numPages; i++) {
          const p = await doc.getPage(i);
          if (mode === 'text') {
            await p.getTextContent();
          } else {
            const natural = p.getViewport({ scale: 1 });
            const viewport = p.getViewport({ scale: 1800 / Math.max(natural.width, natural.height) });
            canvas.width = Math.round(viewport.width);
            canvas.height = Math.round(viewport.height);
            await p.render({ canvas, viewport }).promise;
          }
          p.cleanup();
        }
      } finally {
        await task.destroy();
      }
      return { ms: performance.now() - start };
    },
    { mode, url: `/bench/${pdf}.pdf`, chunks, report },
  );
}

async function compare(label, pdf, baseline, pages, target) {
  await job('convert', pdf); // warm-up: modules, fonts, caches
  const ours = [];
  const theirs = [];
  for (let r = 0; r < rounds; r++) {
    ours.push((await job('convert', pdf)).ms);
    theirs.push((await job(baseline, pdf)).ms);
  }
  const a = median(ours);
  const b = median(theirs);
  console.log(
    `${label} (${pages} pages): conversion ${(a / 1000).toFixed(2)} s (${(a / pages).toFixed(1)} ms/page), ` +
      `renderer alone ${(b / 1000).toFixed(2)} s — ratio ${(a / b).toFixed(2)} (target ≤ ${target})`,
  );
}

await compare('text PDF → EPUB', 'text', 'text', textPages, 1.5);
await compare('scanned PDF → CBZ', 'scan', 'render', scanPages, 1.3);

// Memory of a long conversion: PSS of the page's renderer process and of the browser process
// (which holds the finished JPEG blobs), sampled every 100 pages, with the page's JS heap.
function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [];
  const walk = (p) => (children.get(p) ?? []).forEach((c) => (out.push(c), walk(c)));
  walk(pid);
  return out;
}
function memoryByType() {
  const totals = { renderer: 0, browser: 0, other: 0 };
  for (const pid of descendants(process.pid)) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes('chrom')) continue;
      const pss = Number(/Pss:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0) * 1024;
      // Child processes rewrite their command line with spaces instead of NULs.
      const type = /--type=([^\s\0]+)/.exec(cmd)?.[1];
      if (type === 'renderer') totals.renderer = Math.max(totals.renderer, pss);
      else if (!type) totals.browser += pss;
      else totals.other += pss;
    } catch {}
  }
  return totals;
}

const mib = (n) => mb(n, 0);
const samples = [];
let peakRenderer = 0;
const sampler = setInterval(() => (peakRenderer = Math.max(peakRenderer, memoryByType().renderer)), 250);
page.on('console', (message) => {
  const m = /^progress (\d+) (\d+)$/.exec(message.text());
  if (m) samples.push({ pages: Number(m[1]), heap: Number(m[2]), ...memoryByType() });
});
const long = await job('convert', 'long', true);
clearInterval(sampler);
console.log(`long scanned PDF (${longPages} pages): ${(long.ms / 1000).toFixed(1)} s, archive ${mib(long.size)}`);
console.log('  pages   renderer PSS   browser PSS   page JS heap');
for (const s of samples.filter((s, i) => i === 0 || s.pages % 500 === 0 || s.pages === longPages)) {
  console.log(`  ${String(s.pages).padStart(5)}   ${mib(s.renderer).padStart(12)}   ${mib(s.browser).padStart(11)}   ${mib(s.heap).padStart(12)}`);
}
const first = samples.find((s) => s.pages >= Math.min(200, longPages)) ?? samples[0];
const last = samples.at(-1);
if (first && last && last.pages > first.pages) {
  const perPage = (last.renderer - first.renderer) / (last.pages - first.pages);
  const blobPerPage = long.size / longPages;
  console.log(
    `  peak renderer PSS ${mib(peakRenderer)}; renderer growth ${(perPage / 1024).toFixed(1)} KB/page ` +
      `from page ${first.pages} to ${last.pages} (JPEG blobs: ${(blobPerPage / 1024).toFixed(0)} KB/page, kept by the browser process)`,
  );
}

await browser.close();
server.close();
