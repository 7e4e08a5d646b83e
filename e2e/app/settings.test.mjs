// The user's API keys live in the system keyring, never in the web view's storage: they are saved
// from the settings dialog, come back after a restart, are removed when cleared, and a key left in
// local storage by an older version is moved into the keyring.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp } from './lib/app.mjs';
import { keyringEntry } from './lib/keyring.mjs';
import { PAGE_HELPERS } from './lib/translation.mjs';

async function waitFor(what, check, timeout = 10_000) {
  const started = Date.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() - started > timeout) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Every file under dir that holds the text, in UTF-8 or UTF-16 (the web view keeps both). */
async function filesHolding(dir, text) {
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  const found = [];
  for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath ?? entry.path, entry.name);
    const bytes = await readFile(path).catch(() => null);
    if (bytes && needles.some((n) => bytes.includes(n))) found.push(path);
  }
  return found;
}

/** Opens the dialog from the library and waits until the saved keys are in it; returns the Claude key shown. */
const OPEN_DIALOG = `${PAGE_HELPERS}
  const done = arguments[arguments.length - 1];
  const started = Date.now();
  (function poll() {
    if (Date.now() - started > 15000) return done({ error: 'no settings dialog' });
    const dialog = document.querySelector('form.dialog');
    if (!dialog) { const b = byText('button', '设置'); if (b) b.click(); return setTimeout(poll, 100); }
    if (!dialog.querySelector('.segmented .active') || byText('button', '保存').disabled) return setTimeout(poll, 100);
    if (byText('button', '内置 AI（推荐）').classList.contains('active')) byText('button', '自带 API Key（高级）').click();
    const key = field('API Key');
    if (!key || key.disabled) return setTimeout(poll, 100);
    done({ key: key.value });
  })();`;

const SET_CLAUDE_KEY_AND_SAVE = `${PAGE_HELPERS}
  const [value, done] = arguments;
  type(field('API Key'), value);
  requestAnimationFrame(() => {
    byText('button', '保存').click();
    requestAnimationFrame(() => done(document.querySelector('form.dialog') === null ? 'closed' : 'open'));
  });`;

const STORED_SETTINGS = `return localStorage.getItem('folimora.settings');`;

async function clearKeyring(app) {
  for (const name of ['anthropic', 'openai']) {
    const reply = await app.invoke('secret_write', { name, value: '' });
    assert.ok(reply.ok, `keyring available: ${reply.error}`);
  }
}

test('a Claude key saved in the dialog lives in the keyring only, survives a restart and goes when cleared', async () => {
  const dataDir = await mkdtemp(join(tmpdir(), 'kq-settings-'));
    const key = `sk-ant-e2e-${Date.now().toString(36)}-密钥`;
  try {
    let app = await launchApp({ dataDir });
    try {
      await clearKeyring(app);
      assert.deepEqual(await app.executeAsync(OPEN_DIALOG), { key: '' });
      assert.equal(await app.executeAsync(SET_CLAUDE_KEY_AND_SAVE, key), 'closed');
      await waitFor('the keyring entry', async () => (await keyringEntry('anthropic')) === key);
      const stored = JSON.parse(await app.execute(STORED_SETTINGS));
      assert.equal(stored.provider, 'anthropic');
      assert.equal(stored.anthropic.apiKey, '');
    } finally {
      await app.close();
    }
    assert.notDeepEqual(await filesHolding(dataDir, 'folimora.settings'), [], 'the page storage is under the data folder');
    assert.deepEqual(await filesHolding(dataDir, key), [], 'the key is nowhere in the web view data');

    app = await launchApp({ dataDir });
    try {
      assert.deepEqual(await app.executeAsync(OPEN_DIALOG), { key }, 'the dialog shows the saved key after a restart');
      assert.equal(await app.executeAsync(SET_CLAUDE_KEY_AND_SAVE, ''), 'closed');
      await waitFor('the entry to go', async () => (await keyringEntry('anthropic')) === null);
    } finally {
      await app.close();
    }
    assert.deepEqual(await filesHolding(dataDir, key), []);
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});

test('a key left in local storage by an older version moves into the keyring', async () => {
  const dataDir = await mkdtemp(join(tmpdir(), 'kq-settings-'));
    const key = `sk-ant-old-${Date.now().toString(36)}`;
  try {
    let app = await launchApp({ dataDir });
    try {
      await clearKeyring(app);
      await app.execute(
        `localStorage.setItem('folimora.settings', JSON.stringify({ provider: 'anthropic', anthropic: { apiKey: arguments[0] }, targetLang: 'English' }));`,
        key,
      );
    } finally {
      await app.close();
    }

    app = await launchApp({ dataDir });
    try {
      await waitFor('the keyring entry', async () => (await keyringEntry('anthropic')) === key);
      const stored = await waitFor('the stored key to be blanked', async () => {
        const s = JSON.parse(await app.execute(STORED_SETTINGS));
        return s.anthropic.apiKey === '' && s;
      });
      assert.equal(stored.targetLang, 'English');
      assert.equal(stored.provider, 'anthropic');
      assert.deepEqual(await app.executeAsync(OPEN_DIALOG), { key });
      await clearKeyring(app);
    } finally {
      await app.close();
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});

test('with no keyring reachable, a saved key stays in use for the session and the settings are still saved', async () => {
  const key = `sk-ant-nostore-${Date.now().toString(36)}`;
  const app = await launchApp({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/kq-bus' } });
  try {
    const refused = await app.invoke('secret_write', { name: 'anthropic', value: 'x' });
    assert.equal(refused.ok, false, 'the keyring is out of reach');
    assert.equal(refused.type, 'string');

    assert.deepEqual(await app.executeAsync(OPEN_DIALOG), { key: '' });
    assert.equal(await app.executeAsync(SET_CLAUDE_KEY_AND_SAVE, key), 'closed');
    const stored = await waitFor('the saved settings', async () => app.execute(STORED_SETTINGS));
    assert.equal(JSON.parse(stored).provider, 'anthropic');
    assert.ok(!stored.includes(key), 'the key did not go to local storage instead');
    assert.deepEqual(await app.executeAsync(OPEN_DIALOG), { key }, 'the dialog still has the key');
    assert.equal(await keyringEntry('anthropic'), null);
  } finally {
    await app.close();
  }
});
