// Hostile or broken peers of the native relay in the real app, against the fake HTTPS gateway:
// a gateway that echoes the access key never gets it into the page, an answer of hundreds of
// megabytes is refused without the shell or the page holding it, a page that reloads ends its
// streams, and a web process that dies is replaced by a new page with a note.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { sse, startFakeGateway } from '../fakes/gateway.mjs';
import { paragraph, textEpub } from '../browser/text-fixtures.mjs';
import { appBinary, launchApp, processTree } from './lib/app.mjs';
import { OPEN_FROM_SHELF, STORE_TEXT_BOOKS, WAIT_FOR_LIBRARY, WAIT_FOR_TEXT, WAIT_FOR_TEXT_PANES } from './lib/library.mjs';

const ACCESS_KEY = 'kqg_EchoedKey0123456789abcdefXYZ012';
const BOOK = '7a1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const request = { system: '你是读书助手', messages: [{ role: 'user', content: '这一章讲了什么？' }], effort: 'low', max_tokens: 6000 };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Everything the page keeps: its markup, both storages and every record of its database. */
const PAGE_CONTENTS = `
  const done = arguments[0];
  const parts = [document.documentElement.outerHTML, JSON.stringify(Object.entries(localStorage)),
    JSON.stringify(Object.entries(sessionStorage))];
  const open = indexedDB.open('folimora');
  open.onsuccess = () => {
    const db = open.result;
    const names = [...db.objectStoreNames];
    if (names.length === 0) { db.close(); return done(parts.join('\\n')); }
    const tx = db.transaction(names);
    for (const name of names) {
      const all = tx.objectStore(name).getAll();
      all.onsuccess = () => parts.push(name + ':' + JSON.stringify(all.result));
    }
    tx.oncomplete = () => { db.close(); done(parts.join('\\n')); };
  };
  open.onerror = () => done(parts.join('\\n'));`;

const gatewayEnv = (gateway) => ({
  KQ_GATEWAY_BASE_ADDRESS: gateway.baseAddress,
  KQ_GATEWAY_ACCESS_KEY: ACCESS_KEY,
  SSL_CERT_FILE: gateway.caFile,
  KQ_TEST_COMMANDS: '1',
  KQ_TEST_PAGE_SCRIPT: 'window.__KQ_TEST_HOOKS__ = {};',
});

// Runs `body` (an async function of the test hooks and the arguments) in the page.
const inPage = (app, body, ...args) =>
  app.executeAsync(
    `const done = arguments[arguments.length - 1];
     (${body})(window.__KQ_TEST_HOOKS__, ...Array.from(arguments).slice(0, -1)).then(
       (value) => done({ ok: true, value }),
       (e) => done({ ok: false, error: e?.message ?? String(e) }));`,
    ...args,
  );

/** Types into the assistant's text area with real key events and presses Enter. */
async function ask(app, question) {
  const found = await app.session.command('POST', '/element', { using: 'css selector', value: '.assistant-pane textarea' });
  await app.session.command('POST', `/element/${Object.values(found)[0]}/value`, { text: `${question}\uE007` });
}

test('an echoed key never reaches the page, its storage or the standard error', async () => {
  const gateway = await startFakeGateway();
  const chapters = [`<h2>第1章</h2>${Array.from({ length: 20 }, (_, i) => paragraph(i)).join('')}`];
  const base64 = (await textEpub({ title: '雨夜', chapters })).toString('base64');
  const app = await launchApp({ env: gatewayEnv(gateway) });
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    const text = { block: 0, frac: 0, parser: 2, progress: 0 };
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, [{ id: BOOK, title: '雨夜', addedAt: 1, base64, text }]), 'stored');
    await app.execute("localStorage.setItem('folimora.assistant', '1')");
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '雨夜'), true);
    assert.equal(await app.executeAsync(WAIT_FOR_TEXT_PANES, 1), true);

    // The proxy's way: the request's authorization header quoted back in a 401.
    gateway.answer({ status: 401, headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ error: { code: 'unauthorized', message: `invalid token Bearer ${ACCESS_KEY}` } }) });
    await ask(app, '这一段讲了什么？');
    const refused = await app.executeAsync(WAIT_FOR_TEXT, '.assistant-pane .chat-note.error', 'invalid token');
    assert.ok(Array.isArray(refused), JSON.stringify(refused));
    assert.ok(refused.some((t) => t.includes('invalid token •••')), JSON.stringify(refused));

    // An error event that quotes it after a delta, the key split between two network pieces.
    const event = sse('error', { code: 'upstream', message: `拒绝了 ${ACCESS_KEY}` });
    const cut = Buffer.from(event).indexOf(ACCESS_KEY.slice(0, 5)) + 12;
    gateway.answer({ headers: { 'content-type': 'text/event-stream' },
      pieces: [sse('delta', { text: '开头' }), { wait: 50 }, Buffer.from(event).subarray(0, cut), { wait: 50 }, Buffer.from(event).subarray(cut)] });
    await ask(app, '再说一遍？');
    const failed = await app.executeAsync(WAIT_FOR_TEXT, '.assistant-pane .chat-note.error', '拒绝了');
    assert.ok(Array.isArray(failed) && failed.some((t) => t.includes('拒绝了 •••')), JSON.stringify(failed));

    // Copied answer headers of a whole answer, and the body, straight from the command.
    gateway.answer({ headers: { 'content-type': 'application/json', 'x-gateway-model': `Bearer ${ACCESS_KEY}` },
      body: JSON.stringify({ text: ACCESS_KEY, stop: 'end_turn' }) });
    const reply = await app.invoke('gateway_chat', { body: '{}', device: null });
    assert.equal(reply.value.headers['x-gateway-model'], '•••');
    assert.equal(reply.value.body, '{"text":"•••","stop":"end_turn"}');

    const contents = await app.executeAsync(PAGE_CONTENTS);
    assert.ok(contents.includes('拒绝了 •••'), 'the page shows the masked answer');
    for (const part of [ACCESS_KEY, ACCESS_KEY.slice(4)]) {
      assert.ok(!contents.includes(part), 'the key is nowhere in the page');
      assert.ok(!app.stderr().includes(part), 'the key is not in the standard error');
    }
    assert.deepEqual(gateway.requests.map((r) => r.headers.authorization[0]), Array(3).fill(`Bearer ${ACCESS_KEY}`));
  } finally {
    await app.close();
    await gateway.close();
  }
});

describe('answers of hundreds of megabytes', () => {
  let gateway;
  let app;
  before(async () => {
    gateway = await startFakeGateway();
    app = await launchApp({ env: gatewayEnv(gateway) });
  });
  after(async () => {
    await app?.close();
    await gateway?.close();
  });

  test('are refused with the Chinese text; neither the shell nor the page holds them', async () => {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    const web = app.webProcessPss();
    const shell = app.shellPss();
    const x = 'x'.repeat(1024);
    for (const [what, step] of [
      ['300 MB with its length', { body: { repeat: x, times: 300 << 10 } }],
      ['1 GB without one', { pieces: [{ repeat: x, times: 1 << 20 }] }],
    ]) {
      gateway.answer(step);
      let shellPeak = 0;
      const sampler = setInterval(() => {
        shellPeak = Math.max(shellPeak, app.shellPss());
      }, 50);
      const started = Date.now();
      const result = await inPage(app, (hooks, req) => hooks.askGateway(req), request);
      clearInterval(sampler);
      assert.equal(result.ok, false, what);
      assert.equal(result.error, 'AI 的回答太大（超过 32 MB），已停止', what);
      assert.ok(Date.now() - started < 10000, `${what} took ${Date.now() - started} ms`);
      assert.ok(shellPeak - shell < 200e6, `${what}: the shell grew by ${((shellPeak - shell) / 1e6).toFixed(0)} MB`);
    }
    assert.equal(await app.execute('return 1 + 1'), 2, 'the page answers');
    const grown = app.webProcessPss() - web;
    assert.ok(grown < 500e6, `the web process grew by ${(grown / 1e6).toFixed(0)} MB`);
  });
});

describe('a page that goes away', () => {
  let gateway;
  let app;
  before(async () => {
    gateway = await startFakeGateway();
    app = await launchApp({ env: gatewayEnv(gateway) });
  });
  after(async () => {
    await app?.close();
    await gateway?.close();
  });

  test('ends its streams: after a reload the next stream carries only its own lines', async () => {
    // The old stream pauses after its first line; its next lines would carry the indexes that the
    // new page's first channel waits for.
    let written = 0;
    const line = (i) => () => (written++, sse('delta', { text: `旧${i}` }));
    const rest = Array.from({ length: 10 }, (_, i) => [line(i + 1), { wait: 50 }]).flat();
    gateway.answer({ headers: { 'content-type': 'text/event-stream' },
      pieces: [line(0), { wait: 1500 }, ...rest, sse('done', { stop: 'end_turn' })] });
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    // The old page's first channel: the new page numbers its first one the same.
    await app.execute(`window.__old = []; window.__KQ_TEST_HOOKS__.streamGateway(${JSON.stringify(request)},
      (text) => window.__old.push(text)).catch(() => {});`);
    await gateway.waitForRequests(1);
    await sleep(300);
    await app.execute('location.reload()');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);

    gateway.answer({ headers: { 'content-type': 'text/event-stream' },
      pieces: [sse('delta', { text: '新的' }), { wait: 1500 }, sse('delta', { text: '一段' }), { wait: 100 }, sse('done', { stop: 'end_turn' })] });
    const result = await inPage(app, async (hooks, req) => {
      const deltas = [];
      const done = await hooks.streamGateway(req, (text) => deltas.push(text));
      return { deltas, done };
    }, request);
    assert.deepEqual(result, { ok: true, value: { deltas: ['新的', '一段'], done: { stop: 'end_turn' } } });
    assert.ok(written < 3, `the old stream was stopped (${written} of 11 lines written)`);
  });
});

// The driver ends its session when the web process dies, so the app runs on its own here and
// the page reports on every load through a test command (its lines on the app's standard output).
const REPORT_EACH_LOAD = `addEventListener('load', () => {
  const started = Date.now();
  (function report() {
    const library = !!document.querySelector('.library:not([aria-busy="true"]) :is(.empty, .shelf)');
    if (!library && Date.now() - started < 15000) return setTimeout(report, 100);
    const note = document.querySelector('.restart-notice')?.textContent ?? '';
    window.__KQ_IPC__.invoke('test_note', { text: JSON.stringify({ library, note, address: location.href }) });
  })();
});`;

test('a dead web process is replaced by the library with a note, a few times in a row, then the window says why', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kq-app-'));
  const child = spawn(appBinary(), [], {
    env: { ...process.env, KQ_DATA_DIR: dir, KQ_TEST_COMMANDS: '1', KQ_TEST_PAGE_SCRIPT: REPORT_EACH_LOAD },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const notes = [];
  let waiting = null;
  let stderr = '';
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (!line.startsWith('test-note ')) return;
    notes.push(JSON.parse(line.slice(10)));
    waiting?.();
  });
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  // The page's next report, or null when none comes within `ms`.
  const nextReport = (ms) => new Promise((resolve) => {
    const seen = notes.length;
    const timer = setTimeout(() => resolve(null), ms);
    waiting = () => {
      if (notes.length === seen) return;
      clearTimeout(timer);
      waiting = null;
      resolve(notes[seen]);
    };
  });
  const killWebProcesses = () => {
    const pids = processTree(child.pid).filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'WebKitWebProces'; // cut at 15 characters
      } catch {
        return false;
      }
    });
    assert.ok(pids.length > 0, 'a web process runs');
    for (const pid of pids) process.kill(pid, 'SIGKILL');
  };
  try {
    assert.deepEqual(await nextReport(20000), { library: true, note: '', address: 'kq://app/index.html' });
    for (let round = 1; round <= 3; round++) {
      const reported = nextReport(10000);
      killWebProcesses();
      assert.deepEqual(await reported, { library: true, note: '页面意外退出，已重新载入知道了', address: 'kq://app/index.html' },
        `round ${round}: the library is back within 10 s with the note, and the mark has left the address`);
    }
    // A fourth death within the minute: no endless reloading, the window says why.
    const reported = nextReport(4000);
    killWebProcesses();
    assert.equal(await reported, null, 'the page is not loaded again');
    assert.match(stderr, /网页进程意外退出（崩溃），重新载入页面/);
    assert.match(stderr, /网页进程又一次意外退出（崩溃），已停止重新载入页面/);
    assert.equal(child.exitCode, null, 'the app still runs');
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    rmSync(dir, { recursive: true, force: true });
  }
});
