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
});
