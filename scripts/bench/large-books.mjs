// Parse time of large ordinary books, in the app (WebKitGTK, through WebDriver) and in Chromium.
import { join } from 'node:path';
import { launchApp } from '../../e2e/app/lib/app.mjs';
import { launchChromium, mb, median, root } from './lib/browser.mjs';

const { parserBundle } = await import(join(root, 'e2e/browser/parse-harness/bundle.mjs'));
const { epub, prose } = await import(join(root, 'scripts/fixtures/make-books.mjs'));

// A web novel: 2,000 chapters of 3,000 Han characters drawn from 2,500 common ones (it packs to
// about the size of such books: text of this kind deflates to about half).
function novel() {
  let seed = 12345;
  const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0);
  const han = (n) => {
    let s = '';
    for (let i = 0; i < n; i++) s += String.fromCharCode(0x4e00 + (next() % 2500));
    return s;
  };
  const files = {};
  const manifest = [];
  for (let c = 0; c < 2000; c++) {
    let body = `<h2>第${c + 1}章</h2>`;
    for (let p = 0; p < 10; p++) body += `<p>${han(298)}。</p>`;
    files[`OEBPS/c${c}.xhtml`] = `<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>${c}</title></head><body>${body}</body></html>`;
    manifest.push({ id: `c${c}`, href: `c${c}.xhtml`, type: 'application/xhtml+xml' });
  }
  return epub({ title: '长篇', language: 'zh', manifest, spine: manifest.map((m) => m.id), files });
}

function fiftyChapters() {
  const files = {};
  const manifest = [];
  for (let c = 0; c < 50; c++) {
    let body = `<h2>Chapter ${c + 1}</h2>`;
    while (body.length < 100 * 1024) body += `<p>${prose(420)} <em>emphasis</em>.</p>`;
    files[`OEBPS/c${c}.xhtml`] = `<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>${c}</title></head><body>${body}</body></html>`;
    manifest.push({ id: `c${c}`, href: `c${c}.xhtml`, type: 'application/xhtml+xml' });
  }
  return epub({ title: 'Bench', language: 'en', manifest, spine: manifest.map((m) => m.id), files });
}

const books = { 'novel-2000.epub': novel(), 'text-5mb.epub': fiftyChapters() };
const bundle = await parserBundle();
// Runs in the page: parses the book five times; times in ms and the book's size.
async function parseFiveTimes([name, base64]) {
  const file = new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name);
  const times = [];
  let chars = 0;
  for (let run = 0; run < 5; run++) {
    const t = performance.now();
    const book = await window.KQParse.parseBook(file, name);
    times.push(performance.now() - t);
    chars = book.chars;
    await book.zip.close();
  }
  return { times, chars };
}
const inApp = `const [args, done] = arguments; (${parseFiveTimes})(args).then(done, (e) => done({ error: String(e) }));`;

const results = {};
const app = await launchApp();
try {
  await app.execute(`${bundle}\nreturn true;`);
  for (const [name, bytes] of Object.entries(books)) {
    results[name] = { app: await app.executeAsync(inApp, [name, Buffer.from(bytes).toString('base64')]) };
  }
} finally {
  await app.close();
}

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto('about:blank');
  await page.addScriptTag({ content: bundle });
  for (const [name, bytes] of Object.entries(books)) {
    results[name].chromium = await page.evaluate(parseFiveTimes, [name, Buffer.from(bytes).toString('base64')]);
  }
} finally {
  await browser.close();
}

console.log(`${'book'.padEnd(18)}${'size'.padStart(9)}${'characters'.padStart(12)}   app (ms)  Chromium (ms)  ratio`);
for (const [name, bytes] of Object.entries(books)) {
  const { app: a, chromium: c } = results[name];
  if (a.error || c.error) {
    console.log(name, a.error ?? '', c.error ?? '');
    continue;
  }
  const ma = median(a.times);
  const mc = median(c.times);
  console.log(`${name.padEnd(18)}${mb(bytes.length).padStart(9)}${String(a.chars).padStart(12)}${ma.toFixed(0).padStart(11)}` +
    `${mc.toFixed(0).padStart(15)}${(ma / mc).toFixed(2).padStart(7)}`);
}
