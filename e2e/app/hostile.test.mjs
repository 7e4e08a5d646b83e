// Hostile books in the real web view: nested XML entities and a chapter that inflates past the
// budget are refused at import without freezing or crashing the page, and such a book stored by an
// earlier build fails to open with its message instead of taking the page down; a PDF whose
// drawings fan out is stopped by its budget with the web process's memory bounded meanwhile and
// given back after.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/app.mjs';
import { OPEN_FROM_SHELF, STORE_TEXT_BOOKS, WAIT_FOR_LIBRARY } from './lib/library.mjs';
import { hostileFixtures } from '../../scripts/fixtures/make-hostile.mjs';

const files = await hostileFixtures();
const base64 = (name) => Buffer.from(files[name]).toString('base64');

// Hands files to the library's file input as a user's choice would, then waits for the import to end.
const IMPORT = `
  const [chosen, done] = arguments;
  const input = document.querySelector('input[type=file]');
  const list = new DataTransfer();
  for (const f of chosen) list.items.add(new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.name));
  input.files = list.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  const started = Date.now();
  (function poll() {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('导入书籍'));
    const banner = document.querySelector('.banner.error');
    if (button && !button.disabled && banner) return done({ banner: banner.textContent, ms: Date.now() - started });
    if (Date.now() - started > 30000) return done({ banner: null, ms: Date.now() - started });
    setTimeout(poll, 100);
  })();`;

const TEXT_SHOWN = `
  const [text, done] = arguments;
  const started = Date.now();
  (function poll() {
    if (document.body.innerText.includes(text)) return done(true);
    if (Date.now() - started > 15000) return done(false);
    setTimeout(poll, 100);
  })();`;

test('nested entities and an inflating chapter are refused at import; the page keeps answering', async () => {
  const app = await launchApp();
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    for (const [name, message] of [
      ['laughs-opf.epub', '书里含有不允许的 XML 实体定义'],
      ['laughs-chapter.epub', '书里含有不允许的 XML 实体定义'],
      ['inflating.epub', '书里的“OEBPS/c0.xhtml”太大（超过 16 MB），无法读取'],
    ]) {
      const { banner, ms } = await app.executeAsync(IMPORT, [{ name, base64: base64(name) }]);
      assert.equal(banner, `《${name}》导入失败：${message}`);
      assert.ok(ms < 10000, `${name} took ${ms} ms`);
      const t = Date.now();
      assert.equal(await app.execute('return 1 + 1'), 2);
      assert.ok(Date.now() - t < 1000, 'the page answers at once');
    }
    assert.equal(await app.execute("return document.querySelectorAll('.shelf .book').length"), 0);
  } finally {
    await app.close();
  }
});

test('a book stored before the budget existed fails to open with the message', async () => {
  const app = await launchApp();
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    const book = { id: '5d3c1b2a-0f9e-4d8c-b7a6-112233445566', title: '旧书', addedAt: 1, base64: base64('inflating.epub'),
      text: { block: 0, frac: 0, progress: 0 } };
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, [book]), 'stored');
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '旧书'), true);
    assert.equal(await app.executeAsync(TEXT_SHOWN, '太大（超过 16 MB），无法读取'), true);
    assert.equal(await app.execute('return 1 + 1'), 2);
  } finally {
    await app.close();
  }
});

const MB = (bytes) => Math.round(bytes / 1048576);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('drawings that fan out are stopped by their operators; the web process gives the memory back', async (t) => {
  const app = await launchApp();
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    // The level before: the lowest of a few readings once the page has settled.
    await sleep(2000);
    let before = Infinity;
    for (let i = 0; i < 4; i++, await sleep(500)) before = Math.min(before, app.webProcessPss());
    let peak = 0;
    const sampler = setInterval(() => (peak = Math.max(peak, app.webProcessPss())), 200);
    let result;
    try {
      result = await app.executeAsync(IMPORT, [{ name: 'fan-out-drawing.pdf', base64: base64('fan-out-drawing.pdf') }]);
    } finally {
      clearInterval(sampler);
    }
    assert.equal(result.banner, '《fan-out-drawing.pdf》导入失败：这个 PDF 太复杂，无法导入');
    assert.ok(result.ms < 10000, `stopped after ${result.ms} ms (the time limit of a page is 15 s)`);
    // After the failure the page asks for the memory back; the engine gives it in its own time.
    let after = Infinity;
    for (let i = 0; i < 20 && after - before >= 100 * 1048576; i++, await sleep(500)) after = Math.min(after, app.webProcessPss());
    t.diagnostic(`web process: before ${MB(before)}, peak ${MB(peak)}, after ${MB(after)} MB; stopped after ${result.ms} ms`);
    assert.ok(peak - before < 1024 * 1048576, `the import took the web process from ${MB(before)} to ${MB(peak)} MB`);
    assert.ok(after - before < 100 * 1048576, `after the failure ${MB(after)} MB, before the import ${MB(before)} MB`);
    assert.equal(await app.execute("return document.querySelectorAll('.shelf .book').length"), 0);
  } finally {
    await app.close();
  }
});
