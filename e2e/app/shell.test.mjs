// The native shell in the real app, driven through WebDriver: page loading, the asset scheme,
// the window, storage across restarts, the command dispatcher and its refusals, channels.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchApp } from './lib/app.mjs';
import { makeUrlRecorder } from './lib/url_recorder.mjs';

const MISSING_URL = 'invalid args `url` for command `open_url`: command open_url missing required key url';
const ONLY_HTTPS = '只能打开 https 的地址';

describe('app shell', () => {
  let app;
  let recorder;

  before(async () => {
    recorder = makeUrlRecorder();
    app = await launchApp({ env: { ...recorder.env, KQ_TEST_COMMANDS: '1' } });
  });
  after(async () => {
    await app?.close();
    recorder?.remove();
  });

  test('the page comes from the app scheme with the right content types and 404s', async () => {
    assert.equal(await app.execute('return location.href'), 'kq://app/index.html');
    const result = await app.executeAsync(`
      const done = arguments[0];
      (async () => {
        const script = document.querySelector('script[type="module"][src]');
        const main = await fetch(script.src);
        const page = await fetch('/index.html');
        const missing = await fetch('/assets/no-such-file.js');
        const dir = await fetch('/assets/');
        return { main: main.status, mainType: main.headers.get('Content-Type'),
                 pageType: page.headers.get('Content-Type'), missing: missing.status, dir: dir.status,
                 secure: window.isSecureContext, ipc: window.__KQ_IPC__.os };
      })().then(done, (e) => done(String(e)));`);
    assert.deepEqual(result, {
      main: 200, mainType: 'text/javascript', pageType: 'text/html', missing: 404, dir: 404,
      secure: true, ipc: 'linux',
    });
  });

  test('the window opens at 1280x860 and stays at least 420x480', async () => {
    const rect = await app.windowRect();
    assert.equal(rect.width, 1280);
    assert.equal(rect.height, 860);
    const small = await app.setWindowRect({ width: 200, height: 200 });
    assert.ok(small.width >= 420 && small.height >= 480, JSON.stringify(small));
    assert.ok(small.width < 1280, 'the window did shrink');
    await app.setWindowRect({ width: 1280, height: 860 });
  });

  test('open_url and the dispatcher answer as the page expects', async () => {
    const cases = [
      [{ name: 'open_url', args: {} }, { ok: false, error: MISSING_URL }],
      [{ name: 'open_url', args: { url: 5 } },
        { ok: false, error: 'invalid args `url` for command `open_url`: [json.exception.type_error.302] type must be string, but is number' }],
      [{ name: 'open_url', args: { url: null } },
        { ok: false, error: 'invalid args `url` for command `open_url`: [json.exception.type_error.302] type must be string, but is null' }],
      [{ name: 'open_url', args: { url: 'https:/' } }, { ok: false, error: ONLY_HTTPS }],
      [{ name: 'open_url', args: { url: 'HTTPS://example.com/' } }, { ok: false, error: ONLY_HTTPS }],
      [{ name: 'open_url', args: { url: 'http://example.com/' } }, { ok: false, error: ONLY_HTTPS }],
      [{ name: 'open_url', args: { url: 'https://' } }, { ok: true, value: null }],
      [{ name: 'open_url', args: { url: 'https://example.com/书?q="1"&x', extra: [1], device: null } },
        { ok: true, value: null }],
      [{ name: 'Open_url', args: { url: 'https://example.com/' } },
        { ok: false, error: 'Command Open_url not found' }],
      [{ name: 'open_url ', args: {} }, { ok: false, error: 'Command open_url  not found' }],
      [{ name: 'no_such_command', args: {} }, { ok: false, error: 'Command no_such_command not found' }],
      [{ name: 'plugin:opener|open_url', args: { url: 'https://example.com/' } },
        { ok: false, error: 'Command plugin:opener|open_url not allowed by ACL' }],
      [{ name: 'plugin:dialog|open', args: {} }, { ok: false, error: 'Command plugin:dialog|open not allowed by ACL' }],
      [{ name: 'gateway_chat', args: {} },
        { ok: false, error: 'invalid args `body` for command `gateway_chat`: command gateway_chat missing required key body' }],
      [{ name: 'embed_texts', args: { texts: ['a', 2] } },
        { ok: false, error: 'invalid args `texts` for command `embed_texts`: [json.exception.type_error.302] type must be string, but is number' }],
    ];
    for (const [call, expected] of cases) {
      const answer = await app.invoke(call.name, call.args);
      const { type, ...rest } = answer;
      assert.deepEqual(rest, expected, `${call.name} ${JSON.stringify(call.args)}`);
      if (!expected.ok) assert.equal(type, 'string', 'a rejection carries a plain string');
    }
    assert.ok(await recorder.waitFor('https://'), '"https://" alone reached the opener');
    assert.ok(await recorder.waitFor('https://example.com/书?q="1"&x'), recorder.urls().join('\n'));
    assert.equal(recorder.urls().length, 2, recorder.urls().join('\n'));
  });

  test('a request with a wrong key or from a foreign origin runs nothing', async () => {
    const statuses = await app.executeAsync(`
      const done = arguments[0];
      (async () => {
        const post = (key, url) => fetch('kq://app/__ipc/open_url', {
          method: 'POST', headers: { 'Content-Type': 'application/json', ...(key ? { 'X-KQ-Key': key } : {}) },
          body: JSON.stringify({ url }) }).then((r) => r.status);
        const wrong = await post('00000000000000000000', 'https://wrong-key.example/');
        const none = await post(null, 'https://no-key.example/');
        const get = await fetch('kq://app/__ipc/open_url?url=https://get.example/').then((r) => r.status);
        // An opaque-origin frame (no IPC script there) tries the same.
        const framed = await new Promise((resolve) => {
          const frame = document.createElement('iframe');
          frame.sandbox = 'allow-scripts';
          frame.srcdoc = '<script>fetch("kq://app/__ipc/open_url", { method: "POST", headers: { "X-KQ-Key": "x" },' +
            ' body: JSON.stringify({ url: "https://frame.example/" }) }).then((r) => parent.postMessage(r.status, "*"),' +
            ' () => parent.postMessage("failed", "*"));<' + '/script>';
          addEventListener('message', (e) => { frame.remove(); resolve(e.data); }, { once: true });
          document.body.append(frame);
        });
        return { wrong, none, get, framed };
      })().then(done, (e) => done(String(e)));`);
    assert.equal(statuses.wrong, 403);
    assert.equal(statuses.none, 403);
    assert.equal(statuses.get, 405);
    assert.ok(statuses.framed === 403 || statuses.framed === 'failed', String(statuses.framed));
    // A proper call afterwards is seen, the refused ones never were.
    assert.deepEqual(await app.invoke('open_url', { url: 'https://after.example/' }), { ok: true, value: null });
    assert.ok(await recorder.waitFor('https://after.example/'));
    for (const refused of ['wrong-key', 'no-key', 'get', 'frame']) {
      assert.ok(!recorder.urls().some((u) => u.includes(refused)), recorder.urls().join('\n'));
    }
  });

  test('the page cannot navigate away from the app or open windows', async () => {
    for (const target of ['https://example.com/', 'data:text/html,<p>away</p>', 'file:///etc/hostname']) {
      await app.execute('location.href = arguments[0];', target);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await app.execute('return location.href'), 'kq://app/index.html', target);
    }
    assert.equal(await app.execute('return window.open("https://example.com/") === null'), true);
    const handles = await app.session.command('GET', '/window/handles');
    assert.equal(handles.length, 1);
  });

  test('a channel delivers many messages from a native thread in order, text intact', async () => {
    const result = await app.executeAsync(`
      const done = arguments[0];
      const received = [];
      const channel = new window.__KQ_IPC__.Channel((m) => received.push(m));
      window.__KQ_IPC__.invoke('test_stream', { lines: channel, count: 3000, body: '");alert(1)// 书' }).then(
        async (count) => {
          while (received.length < count) await new Promise((r) => setTimeout(r, 10));
          done({ count, inOrder: received.every((m, i) => m === '");alert(1)// 书 ' + i), first: received[0] });
        },
        (e) => done({ error: String(e) }));`);
    assert.deepEqual(result, { count: 3000, inOrder: true, first: '");alert(1)// 书 0' });
  });

  test('a binary reply arrives as an ArrayBuffer, a JSON reply as the value', async () => {
    const result = await app.executeAsync(`
      const done = arguments[0];
      (async () => {
        const bytes = await window.__KQ_IPC__.invoke('test_bytes', { count: 300000 });
        const view = new Uint8Array(bytes);
        const body = 'x'.repeat(1 << 20);
        return { isBuffer: bytes instanceof ArrayBuffer, length: bytes.byteLength,
                 pattern: view.every((b, i) => b === ((i * 31 + 7) & 255)),
                 echoed: await window.__KQ_IPC__.invoke('test_echo', { body }) };
      })().then(done, (e) => done(String(e)));`);
    assert.deepEqual(result, { isBuffer: true, length: 300000, pattern: true, echoed: 1 << 20 });
  });

  test('a binary reply of many megabytes arrives whole; its pieces are refused without the key', async () => {
    const result = await app.executeAsync(`
      const done = arguments[0];
      (async () => {
        const count = 9 * 1024 * 1024 + 5;
        const bytes = await window.__KQ_IPC__.invoke('test_bytes', { count });
        const view = new Uint8Array(bytes);
        let pattern = view.length === count;
        for (let i = 0; pattern && i < view.length; i++) pattern = view[i] === ((i * 31 + 7) & 255);
        const noKey = await fetch('kq://app/__ipc_piece/1/0', { method: 'POST' }).then((r) => r.status);
        const get = await fetch('kq://app/__ipc_piece/1/0').then((r) => r.status);
        return { isBuffer: bytes instanceof ArrayBuffer, pattern, noKey, get };
      })().then(done, (e) => done(String(e)));`);
    assert.deepEqual(result, { isBuffer: true, pattern: true, noKey: 403, get: 405 });
  });

  test('confirm hands back a promise that the user (here the driver) answers', async () => {
    await app.execute(`window.__answer = undefined; window.confirm('删除这本书？').then((v) => { window.__answer = v; });`);
    let text;
    for (let i = 0; i < 50 && text === undefined; i++) {
      try {
        text = await app.session.alertText();
      } catch {
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    assert.equal(text, '删除这本书？');
    await app.session.acceptAlert();
    let answer;
    for (let i = 0; i < 50 && answer === undefined; i++) {
      answer = await app.execute('return window.__answer');
      if (answer === undefined) await new Promise((r) => setTimeout(r, 20));
    }
    assert.equal(answer, true);
  });
});

test('localStorage and IndexedDB survive a restart', async () => {
  const first = await launchApp();
  try {
    const stored = await first.executeAsync(`
      const done = arguments[0];
      localStorage.setItem('folimora.shellTest', '青栞');
      const open = indexedDB.open('shell-test', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('things');
      open.onsuccess = () => {
        const tx = open.result.transaction('things', 'readwrite');
        tx.objectStore('things').put({ title: '书影' }, 'one');
        tx.oncomplete = () => { open.result.close(); done('stored'); };
        tx.onerror = () => done(String(tx.error));
      };
      open.onerror = () => done(String(open.error));`);
    assert.equal(stored, 'stored');
  } finally {
    await first.close({ keepData: true });
  }
  const second = await launchApp({ dataDir: first.dataDir });
  try {
    const read = await second.executeAsync(`
      const done = arguments[0];
      const local = localStorage.getItem('folimora.shellTest');
      const open = indexedDB.open('shell-test', 1);
      open.onsuccess = () => {
        const get = open.result.transaction('things').objectStore('things').get('one');
        get.onsuccess = () => done({ local, record: get.result ?? null });
        get.onerror = () => done({ local, error: String(get.error) });
      };
      open.onerror = () => done({ local, error: String(open.error) });`);
    assert.deepEqual(read, { local: '青栞', record: { title: '书影' } });
  } finally {
    await second.close();
    const { rmSync } = await import('node:fs');
    rmSync(first.dataDir, { recursive: true, force: true });
  }
});
