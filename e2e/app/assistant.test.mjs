// The reading assistant in the real app: a question about an open text book streams through the
// native relay from a fake HTTPS gateway and is stored; after a restart with the same data the
// history is there and the next question, asked about the whole book, carries it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { rmSync } from 'node:fs';
import { launchApp } from './lib/app.mjs';
import { makeAlignResources } from './lib/alignModel.mjs';
import { OPEN_FROM_SHELF, STORE_TEXT_BOOKS, WAIT_FOR_LIBRARY, WAIT_FOR_TEXT, WAIT_FOR_TEXT_PANES } from './lib/library.mjs';
import { sse, startFakeGateway } from '../fakes/gateway.mjs';
import { paragraph, textEpub } from '../browser/text-fixtures.mjs';

const BOOK = '5d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d';

const READ_CHAT = `
  const [id, done] = arguments;
  const open = indexedDB.open('folimora');
  open.onsuccess = () => {
    const q = open.result.transaction('chats').objectStore('chats').get(id);
    q.onsuccess = () => { open.result.close(); done(q.result ?? null); };
  };`;

async function readChatWhen(app, ready) {
  for (let i = 0; i < 50; i++) {
    const chat = await app.executeAsync(READ_CHAT, BOOK);
    if (ready(chat)) return chat;
    await new Promise((r) => setTimeout(r, 100));
  }
  return app.executeAsync(READ_CHAT, BOOK);
}

/** Types into the assistant's text area with real key events and presses Enter. */
async function ask(app, question) {
  const found = await app.session.command('POST', '/element', { using: 'css selector', value: '.assistant-pane textarea' });
  await app.session.command('POST', `/element/${Object.values(found)[0]}/value`, { text: `${question}\uE007` });
}

async function openBook(app) {
  assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
  assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '雨夜'), true);
  assert.equal(await app.executeAsync(WAIT_FOR_TEXT_PANES, 1), true);
}

const stream = (...texts) => ({
  headers: { 'content-type': 'text/event-stream' },
  pieces: [...texts.flatMap((text) => [sse('delta', { text }), { wait: 50 }]), sse('done', { stop: 'end_turn' })],
});

test('a question streams through the relay, is stored, and after a restart the next one carries it', async () => {
  const gateway = await startFakeGateway();
  // A generated sentence model: in the app the whole-book search goes by sentence vectors.
  const models = makeAlignResources('bag.onnx');
  const env = {
    KQ_GATEWAY_BASE_ADDRESS: gateway.baseAddress,
    KQ_GATEWAY_ACCESS_KEY: 'kq-test-access',
    SSL_CERT_FILE: gateway.caFile,
    KQ_RESOURCE_DIR: join(models, 'resources'),
  };
  const chapters = [0, 1].map((c) => `<h2>第${c + 1}章</h2>${Array.from({ length: 20 }, (_, i) => paragraph(c * 20 + i)).join('')}`);
  const base64 = (await textEpub({ title: '雨夜', chapters })).toString('base64');
  let app = await launchApp({ env });
  let dataDir;
  try {
    dataDir = app.dataDir;
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    const text = { block: 0, frac: 0, parser: 2, progress: 0 };
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, [{ id: BOOK, title: '雨夜', addedAt: 1, base64, text }]), 'stored');
    await app.execute("localStorage.setItem('folimora.assistant', '1')");
    await app.session.navigate('kq://app/index.html');
    await openBook(app);

    gateway.answer(stream('这一段', '写的是**雨夜**。'));
    await ask(app, '这一段讲了什么？');
    const shown = await app.executeAsync(WAIT_FOR_TEXT, '.assistant-pane .chat-ai', '^这一段写的是雨夜。$');
    assert.ok(Array.isArray(shown), `the answer shows: ${JSON.stringify(shown)}`);
    const [request] = gateway.requests;
    assert.equal(request.path, '/v1/chat');
    assert.deepEqual(request.headers.authorization, ['Bearer kq-test-access']);
    const body = JSON.parse(request.body);
    assert.equal(body.stream, true);
    assert.equal(body.max_tokens, 6000);
    assert.match(body.messages[0].content, /^<material>\nThe passage around the top of the reader's screen\./);
    const chat = await readChatWhen(app, (c) => c?.length === 2);
    assert.deepEqual(chat, [
      { role: 'user', content: '这一段讲了什么？' },
      { role: 'assistant', content: '这一段写的是**雨夜**。' },
    ]);
  } finally {
    await app.close({ keepData: true });
  }

  app = await launchApp({ dataDir, env });
  try {
    await app.execute("localStorage.setItem('folimora.assistantScope', 'book')");
    await app.session.navigate('kq://app/index.html');
    await openBook(app);
    const before = await app.executeAsync(WAIT_FOR_TEXT, '.assistant-pane .chat-ai', '雨夜');
    assert.deepEqual(before, ['这一段写的是雨夜。'], 'the history is there after the restart');

    gateway.answer(stream('第二章写的是别离。'));
    await ask(app, '第2章讲了什么？');
    const after = await app.executeAsync(WAIT_FOR_TEXT, '.assistant-pane .chat-ai', '别离');
    assert.deepEqual(after, ['这一段写的是雨夜。', '第二章写的是别离。']);
    const { messages } = JSON.parse(gateway.requests[1].body);
    assert.deepEqual(messages.slice(0, 2), [
      { role: 'user', content: '这一段讲了什么？' },
      { role: 'assistant', content: '这一段写的是**雨夜**。' },
    ]);
    const material = messages[2].content;
    assert.ok(material.includes('Chapter headings of the book:\n第1章\n第2章\n\n'), material.slice(0, 300));
    assert.match(material, /Passages from elsewhere in the book that may be relevant to the question:\n\[at 0%\] 第1章\n/);
    assert.match(material, /\[at 50%, unread\] 第2章\n/);
    assert.ok((await readChatWhen(app, (c) => c?.length === 4)).length === 4, 'the second exchange is stored');
    const stored = await app.executeAsync(READ_VECTORS, BOOK, false);
    assert.equal(stored?.keys, 42, 'the paragraph vectors are kept (2 headings, 40 paragraphs)');
  } finally {
    await app.close({ keepData: true });
  }

  // After another restart the stored vectors are what the search goes by: turned around, the
  // same question finds other passages, with no whole-book reading shown.
  const passagesOf = (material) => material.match(/^\[at \d+%.*$/gm);
  const firstFound = passagesOf(JSON.parse(gateway.requests[1].body).messages[2].content);
  app = await launchApp({ dataDir, env });
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    assert.equal((await app.executeAsync(READ_VECTORS, BOOK, true))?.keys, 42);
    await openBook(app);
    gateway.answer(stream('又是第二章。'));
    await ask(app, '第2章讲了什么？');
    assert.ok(Array.isArray(await app.executeAsync(WAIT_FOR_TEXT, '.assistant-pane .chat-ai', '又是第二章')));
    const again = passagesOf(JSON.parse(gateway.requests[2].body).messages.at(-1).content);
    assert.equal(again.length, 10);
    assert.notDeepEqual(again, firstFound);
  } finally {
    await app.close();
    await gateway.close();
    rmSync(models, { recursive: true, force: true });
  }
});

/** The count of a book's stored sentence vectors (null without any); with `turn`, every paragraph vector is negated first. */
const READ_VECTORS = `
  const [id, turn, done] = arguments;
  const open = indexedDB.open('folimora-vectors');
  open.onerror = () => done(null);
  open.onsuccess = () => {
    const db = open.result;
    if (!db.objectStoreNames.contains('books')) { db.close(); return done(null); }
    const store = db.transaction('books', 'readwrite').objectStore('books');
    const q = store.get(id);
    q.onsuccess = () => {
      const record = q.result;
      if (!record) { db.close(); return done(null); }
      const keys = record.keys.byteLength / 8;
      if (!turn) { db.close(); return done({ keys }); }
      const vectors = new Float32Array(record.vectors).map((x) => -x);
      store.put({ ...record, vectors: vectors.buffer }, id).onsuccess = () => { db.close(); done({ keys }); };
    };
  };`;

/** Starts a monitor of the page's longest gap between timer turns (WebKit has no long-task entries). */
const WATCH_GAPS = `
  const w = window.__kqGaps = { longest: 0, on: true };
  let last = performance.now();
  (function turn() {
    const now = performance.now();
    w.longest = Math.max(w.longest, now - last);
    last = now;
    if (w.on) setTimeout(turn, 0);
  })();`;

test('30 MB of comment lines before the answer stream through the pane without holding up the page', async () => {
  const gateway = await startFakeGateway();
  const env = { KQ_GATEWAY_BASE_ADDRESS: gateway.baseAddress, KQ_GATEWAY_ACCESS_KEY: 'kq-test-access', SSL_CERT_FILE: gateway.caFile };
  const chapters = [`<h2>第1章</h2>${Array.from({ length: 10 }, (_, i) => paragraph(i)).join('')}`];
  const base64 = (await textEpub({ title: '雨夜', chapters })).toString('base64');
  const app = await launchApp({ env });
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    const text = { block: 0, frac: 0, parser: 2, progress: 0 };
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, [{ id: BOOK, title: '雨夜', addedAt: 1, base64, text }]), 'stored');
    await app.execute("localStorage.setItem('folimora.assistant', '1')");
    await app.session.navigate('kq://app/index.html');
    await openBook(app);

    // Keep-alive comments with no blank line between them: to the event reader, one event until the answer.
    const comments = Buffer.from(`: ${'x'.repeat(97)}\n`.repeat(655));
    const pieces = Array.from({ length: Math.ceil((30 << 20) / comments.length) }, () => comments);
    gateway.answer({
      headers: { 'content-type': 'text/event-stream' },
      pieces: [...pieces, '\n', sse('delta', { text: '雨夜里' }), sse('delta', { text: '的重逢。' }), sse('done', { stop: 'end_turn' })],
    });
    await app.execute(WATCH_GAPS);
    const started = Date.now();
    await ask(app, '这一段讲了什么？');
    const shown = await app.executeAsync(WAIT_FOR_TEXT, '.assistant-pane .chat-ai', '^雨夜里的重逢。$');
    const ms = Date.now() - started;
    const longest = await app.execute('window.__kqGaps.on = false; return window.__kqGaps.longest;');
    assert.ok(Array.isArray(shown), `the answer shows: ${JSON.stringify(shown)}`);
    assert.ok(longest < 100, `the page's longest task took ${longest} ms`);
    assert.ok(ms < 20000, `answered in ${ms} ms`);
    assert.deepEqual((await readChatWhen(app, (c) => c?.length === 2))[1], { role: 'assistant', content: '雨夜里的重逢。' });
  } finally {
    await app.close();
    await gateway.close();
  }
});
