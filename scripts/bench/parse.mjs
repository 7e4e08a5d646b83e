// Benchmarks of book parsing in Chromium (Debian's browser, never a downloaded one):
//  1. a 300 MB comic archive: time to list it and show page 1, and the page's memory growth;
//  2. a text EPUB with 5 MB of XHTML: parseBook beside parsing the same documents with DOMParser alone.
// Prints its figures; not a test.
import { createWriteStream, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32 } from 'node:zlib';
import { launchChromium, mb, median, root } from './lib/browser.mjs';

const { parserBundle } = await import(join(root, 'e2e/browser/parse-harness/bundle.mjs'));
const { png, epub, prose } = await import(join(root, 'scripts/fixtures/make-books.mjs'));

const work = mkdtempSync(join(tmpdir(), 'kq-bench-parse-'));

/** A stored (uncompressed) ZIP written entry by entry, so 300 MB never sits in memory at once. */
async function writeStoredZip(path, entries) {
  const out = createWriteStream(path);
  const write = (b) => new Promise((resolve) => (out.write(b) ? resolve() : out.once('drain', resolve)));
  const central = [];
  let offset = 0;
  for (const { name, data } of entries()) {
    const n = Buffer.from(name);
    const crc = crc32(data) >>> 0;
    const h = Buffer.alloc(30);
    h.writeUInt32LE(0x04034b50, 0); h.writeUInt16LE(20, 4); h.writeUInt16LE(0x0800, 6);
    h.writeUInt32LE(crc, 14); h.writeUInt32LE(data.length, 18); h.writeUInt32LE(data.length, 22); h.writeUInt16LE(n.length, 26);
    await write(h); await write(n); await write(data);
    const c = Buffer.alloc(46);
    c.writeUInt32LE(0x02014b50, 0); c.writeUInt16LE(20, 4); c.writeUInt16LE(20, 6); c.writeUInt16LE(0x0800, 8);
    c.writeUInt32LE(crc, 16); c.writeUInt32LE(data.length, 20); c.writeUInt32LE(data.length, 24); c.writeUInt16LE(n.length, 28);
    c.writeUInt32LE(offset, 42);
    central.push(c, n);
    offset += 30 + n.length + data.length;
  }
  const dir = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(central.length / 2, 8); end.writeUInt16LE(central.length / 2, 10);
  end.writeUInt32LE(dir.length, 12); end.writeUInt32LE(offset, 16);
  await write(dir); await write(end);
  await new Promise((resolve) => out.end(resolve));
  return offset + dir.length + 22;
}

// ---- the 300 MB comic: page 1 a real 1600 x 2400 PNG, then 199 pages of 1.5 MB each.
const comicPath = join(work, 'big.cbz');
const firstPage = Buffer.from(png(1600, 2400, [200, 120, 60], '1'));
const filler = Buffer.alloc(1.5 * 1024 * 1024);
for (let i = 0; i < filler.length; i += 4) filler.writeUInt32LE((Math.imul(i, 2654435761) ^ (i >>> 7)) >>> 0, i);
const comicSize = await writeStoredZip(comicPath, function* () {
  yield { name: 'page0001.png', data: firstPage };
  for (let i = 2; i <= 200; i++) yield { name: `page${String(i).padStart(4, '0')}.jpg`, data: filler };
});

// ---- the text EPUB: 50 chapters of about 100 KB of XHTML each (Latin and CJK paragraphs, ruby, notes).
const chapters = [];
const para = (i) =>
  i % 3 === 0
    ? `<p>吾輩は<ruby>猫<rt>ねこ</rt></ruby>である。名前はまだ無い。どこで生れたか\nとんと見当がつかぬ。${'何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。'.repeat(3)}</p>`
    : `<p class="body">${prose(420)} <em>emphasis</em> and <a href="#n${i}">a note</a>.</p>`;
for (let c = 0; c < 50; c++) {
  let body = `<h2>Chapter ${c + 1}</h2>`;
  let i = 0;
  while (body.length < 100 * 1024) body += para(i++);
  body += `<aside epub:type="footnote"><p>${prose(200)}</p></aside>`;
  chapters.push(
    `<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">` +
      `<head><title>c${c}</title></head><body>${body}</body></html>`,
  );
}
const files = Object.fromEntries(chapters.map((x, c) => [`OEBPS/c${c}.xhtml`, x]));
const manifest = chapters.map((_, c) => ({ id: `c${c}`, href: `c${c}.xhtml`, type: 'application/xhtml+xml' }));
const textPath = join(work, 'text.epub');
writeFileSync(textPath, epub({ title: 'Bench', language: 'en', manifest, spine: manifest.map((m) => m.id), files }));
const xhtmlBytes = chapters.reduce((n, x) => n + Buffer.byteLength(x), 0);

const browser = await launchChromium(['--js-flags=--expose-gc']);
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.setContent('<input type="file" id="f" multiple>');
  await page.addScriptTag({ content: await parserBundle() });
  await page.setInputFiles('#f', [comicPath, textPath]);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const heap = async () => {
    await page.evaluate(() => (globalThis.gc ? globalThis.gc() : undefined));
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'JSHeapUsedSize').value;
  };
  /** Resident memory of each renderer process (pid -> bytes), as the browser lists them. */
  const browserCdp = await browser.newBrowserCDPSession();
  const rendererRss = async () => {
    const out = new Map();
    try {
      const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo');
      for (const p of processInfo.filter((p) => p.type === 'renderer')) {
        out.set(p.id, Number(readFileSync(`/proc/${p.id}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) * 1024);
      }
    } catch {}
    return out;
  };
  /** Growth of the renderer that grew most (the page's own) since `before`. */
  const rssGrowthSince = async (before) => {
    let most = 0;
    for (const [pid, bytes] of await rendererRss()) if (before.has(pid)) most = Math.max(most, bytes - before.get(pid));
    return most;
  };

  // 1. The big comic, five cold opens (a new archive each time).
  const times = [];
  const beforeHeap = await heap();
  const beforeRss = await rendererRss();
  const rssListed = [];
  const rssShown = [];
  let growth = 0;
  for (let run = 0; run < 5; run++) {
    const listedSignal = new Promise((resolve) => page.once('console', resolve));
    const pending = page.evaluate(async () => {
      const { parseBook, pageReader } = window.KQParse;
      const file = document.getElementById('f').files[0];
      const t0 = performance.now();
      const book = await parseBook(file, file.name);
      const listed = performance.now();
      window.__keep = book;
      const pausedAt = performance.now();
      await new Promise((r) => { window.__resume = r; console.log('kq-listed'); });
      const paused = performance.now() - pausedAt;
      const blob = await pageReader(book)(0);
      const img = new Image();
      img.src = URL.createObjectURL(blob);
      await img.decode();
      document.body.append(img);
      await new Promise(requestAnimationFrame);
      const shown = performance.now() - paused;
      window.__keep = book; // keep the opened book alive while its memory is measured
      return { list: listed - t0, show: shown - t0, pages: book.pages.length };
    });
    // Memory once the archive is listed, before its first page is read.
    await listedSignal;
    rssListed.push(await rssGrowthSince(beforeRss));
    await page.evaluate(() => window.__resume());
    const r = await pending;
    growth = Math.max(growth, (await heap()) - beforeHeap);
    rssShown.push(await rssGrowthSince(beforeRss));
    await page.evaluate(() => { document.querySelectorAll('img').forEach((i) => i.remove()); });
    times.push(r);
  }
  console.log(`comic archive: ${mb(comicSize)}, ${times[0].pages} pages`);
  console.log(`  list:                 median ${median(times.map((t) => t.list)).toFixed(1)} ms (runs: ${times.map((t) => t.list.toFixed(1)).join(', ')})`);
  console.log(`  list + show page 1:   median ${median(times.map((t) => t.show)).toFixed(1)} ms (target < 200 ms)`);
  console.log(`  JS heap growth:       ${mb(growth)} (page 1 shown)`);
  console.log(`  renderer RSS growth:  first open ${mb(rssListed[0])} listed, ${mb(rssShown[0])} with page 1 decoded and shown;` +
    ` after 5 opens ${mb(rssShown.at(-1))} (target < 100 MB)`);

  // 2. The text EPUB against DOMParser alone on the same documents.
  const text = await page.evaluate(async (docs) => {
    const { parseBook } = window.KQParse;
    const file = document.getElementById('f').files[1];
    const full = [];
    const domOnly = [];
    let chars = 0;
    for (let run = 0; run < 5; run++) {
      let t0 = performance.now();
      const book = await parseBook(file, file.name);
      full.push(performance.now() - t0);
      chars = book.chars;
      t0 = performance.now();
      const parser = new DOMParser();
      for (const d of docs) parser.parseFromString(d, 'application/xhtml+xml').documentElement;
      domOnly.push(performance.now() - t0);
    }
    return { full, domOnly, chars };
  }, chapters);
  const f = median(text.full);
  const d = median(text.domOnly);
  console.log(`text EPUB: ${mb(xhtmlBytes)} of XHTML in ${chapters.length} documents, ${text.chars} characters`);
  console.log(`  parseBook:            median ${f.toFixed(1)} ms`);
  console.log(`  DOMParser alone:      median ${d.toFixed(1)} ms`);
  console.log(`  ratio:                ${(f / d).toFixed(2)} (target <= 3)`);
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
