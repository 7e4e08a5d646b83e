// The shell's trust boundary in the real app: what page scripts, frames and workers can reach,
// page-supplied input that must not crash the app, and secrets that stay in the app's process.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { launchApp } from './lib/app.mjs';
import { makeUrlRecorder } from './lib/url_recorder.mjs';

const ACCESS_KEY = 'kqg_TrustBoundary0123456789abcdefXY';

// Every process whose environment names this launch's data folder, with its program name.
function launchProcesses(dataDir) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (!environ.split('\0').includes(`KQ_DATA_DIR=${dataDir}`)) continue;
      found.push({ pid, name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), environ });
    } catch {
      // gone, or not ours
    }
  }
  return found;
}

describe('trust boundary', () => {
  let app;
  let recorder;

  before(async () => {
    recorder = makeUrlRecorder();
    app = await launchApp({ env: { ...recorder.env, KQ_TEST_COMMANDS: '1', KQ_GATEWAY_ACCESS_KEY: ACCESS_KEY } });
  });
  after(async () => {
    await app?.close();
    recorder?.remove();
  });

  test('the gateway access key is in no environment of the app, its web view processes or a URL handler', async () => {
    assert.deepEqual(await app.invoke('open_url', { url: 'https://handler.example/' }), { ok: true, value: null });
    assert.ok(await recorder.waitFor('https://handler.example/'));
    assert.match(recorder.environments(), /XDG_DATA_HOME=/, 'the handler recorded its environment');
    assert.ok(!recorder.environments().includes(ACCESS_KEY), 'the URL handler inherited the key');

    // The driver was given the key (it starts the app); everything the app started must not hold it.
    const processes = launchProcesses(app.dataDir).filter((p) => p.name !== 'WebKitWebDriver');
    const names = processes.map((p) => p.name);
    assert.ok(names.includes('KestalQuob') && names.some((n) => n.startsWith('WebKitWebProc'))
      && names.some((n) => n.startsWith('WebKitNetwork')), names.join(', '));
    for (const p of processes) assert.ok(!p.environ.includes(ACCESS_KEY), `${p.name} (${p.pid}) holds the key`);
  });

  test('inherited getters never see the IPC key; frames and workers cannot get a command run', async () => {
    const result = await app.executeAsync(`
      const done = arguments[0];
      (async () => {
        // Every member fetch may look up on its init or headers, plus the headers' iterator.
        const names = ['signal', 'window', 'mode', 'cache', 'priority', 'credentials', 'redirect', 'referrer',
          'referrerPolicy', 'integrity', 'keepalive', 'duplex', 'method', 'headers', 'body', Symbol.iterator];
        const seen = [];
        const look = (value, depth = 0) => {
          if (typeof value === 'string') seen.push(value);
          else if (value && typeof value === 'object' && depth < 3) {
            for (const key of Reflect.ownKeys(value)) {
              if (typeof key === 'string') seen.push(key);
              try { look(value[key], depth + 1); } catch {}
            }
          }
        };
        const calls = [];
        for (const name of names) {
          Object.defineProperty(Object.prototype, name, {
            configurable: true,
            get() { calls.push(String(name)); look(this); return undefined; },
          });
        }
        let echoed;
        try {
          echoed = await window.__KQ_IPC__.invoke('test_echo', { body: 'abc' });
        } finally {
          for (const name of names) delete Object.prototype[name];
        }
        const keys = [...new Set(seen.filter((s) => typeof s === 'string' && s.length === 20))];
        const sawKeyHeader = seen.some((s) => /x-kq-key/i.test(s));

        // A worker made from a blob and an about:blank frame try what they could take.
        const tries = [...keys, 'none'];
        const workerSource = 'onmessage = async (e) => { const out = []; for (const key of e.data) {' +
          ' try { const r = await fetch("kq://app/__ipc/open_url", { method: "POST", headers: { "X-KQ-Key": key },' +
          ' body: JSON.stringify({ url: "https://worker.example/" }) }); out.push(r.status); }' +
          ' catch (error) { out.push(String(error)); } } postMessage(out); };';
        const worker = new Worker(URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' })));
        const fromWorker = await new Promise((resolve) => {
          worker.onmessage = (e) => resolve(e.data);
          worker.onerror = (e) => resolve(['error ' + e.message]);
          worker.postMessage(tries);
        });
        worker.terminate();
        const frame = document.createElement('iframe');
        document.body.append(frame);
        const frameWindow = frame.contentWindow;
        const fromFrame = [];
        for (const key of tries) {
          const r = await frameWindow.fetch('kq://app/__ipc/open_url', { method: 'POST', headers: { 'X-KQ-Key': key },
            body: JSON.stringify({ url: 'https://frame.example/' }) });
          fromFrame.push(r.status);
        }
        const frameHasIpc = '__KQ_IPC__' in frameWindow;
        frame.remove();
        return { echoed, called: calls.length > 0, sawKeyHeader, keys: keys.length, fromWorker, fromFrame, frameHasIpc,
                 after: await window.__KQ_IPC__.invoke('test_echo', { body: 'abcd' }) };
      })().then(done, (e) => done(String(e)));`);
    assert.equal(typeof result, 'object', String(result));
    const { fromWorker, fromFrame, ...rest } = result;
    assert.deepEqual(rest, { echoed: 3, called: false, sawKeyHeader: false, keys: 0, frameHasIpc: false, after: 4 });
    assert.ok(fromWorker.every((s) => s === 403), JSON.stringify(fromWorker));
    assert.ok(fromFrame.every((s) => s === 403), JSON.stringify(fromFrame));
    assert.ok(!recorder.urls().some((u) => /worker|frame/.test(u)), recorder.urls().join('\n'));
  });
});
