// Whether the AI gateway is set up, told where the reader looks: the settings dialog says what to
// set while the relay has no access key (the settings file and its mode, as the relay's own
// message does) and that the gateway is ready once it has one; and a page translation that fails
// for it shows its message over the page, side panel closed, with 重试.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp } from './lib/app.mjs';
import { WAIT_FOR_LIBRARY } from './lib/library.mjs';
import { HELPERS, OPEN_COMIC, STORE_COMIC } from './lib/translation.mjs';
import { cbz } from '../browser/library-fixtures.mjs';
import { startFakeGateway } from '../fakes/gateway.mjs';

const BOOK_ID = '3c2b1a09-8f7e-4d6c-9b5a-4e3d2c1b0a98';

// The gateway part of the settings dialog, opened from the library: its notes' texts.
const GATEWAY_NOTES = `${HELPERS}
  const done = arguments[0];
  poll(() => {
    const dialog = document.querySelector('form.dialog');
    if (!dialog) { byText('button', '设置')?.click(); return false; }
    const note = [...dialog.querySelectorAll('p.dim.small')].find((p) => p.textContent.includes('页面图像会发送到 AI 网关'));
    if (!note || note.textContent.includes('（…）')) return false;
    const problem = dialog.querySelector('.gateway-access');
    // The answer about the key comes on its own: wait for one of the two.
    if (!problem && !note.textContent.startsWith('AI 网关已就绪')) return false;
    const result = { problem: problem ? problem.textContent : null, note: note.textContent };
    byText('button', '取消').click();
    return result;
  }, done, 'the gateway notes');`;

// Presses 翻译本页 with the side panel closed and waits for the notice over the page.
const FAIL_ON_PAGE = `${HELPERS}
  const done = arguments[0];
  let pressed = false;
  poll(() => {
    if (!pressed) {
      const button = byText('button', '翻译本页');
      if (!button || button.disabled) return false;
      button.click();
      pressed = true;
      return false;
    }
    const notice = document.querySelector('.manga-reader .pane .stage-notices .banner.error');
    if (!notice) return false;
    return { panel: document.querySelector('aside.panel') !== null, message: notice.querySelector('.message').textContent,
      retry: [...notice.querySelectorAll('button')].map((b) => b.textContent) };
  }, done, 'the notice on the page');`;

async function withConfig(run) {
  const config = await mkdtemp(join(tmpdir(), 'kq-config-'));
  try {
    await run(config, join(config, 'io.morrowlane.kestalquob', 'gateway.json'));
  } finally {
    await rm(config, { recursive: true, force: true });
  }
}

async function writeSettings(file, settings, mode) {
  await mkdir(join(file, '..'), { recursive: true });
  await writeFile(file, JSON.stringify(settings));
  await chmod(file, mode);
}

test('the settings say what the gateway needs, or that it is ready', async () => {
  const gateway = await startFakeGateway();
  try {
    const cases = [
      ['no key anywhere', null, {}, (file) => [file, 'access_key', '0600', 'KQ_GATEWAY_ACCESS_KEY']],
      ['a key in a file others may read', 0o644, {}, (file) => [file, '0644', 'chmod 600']],
      ['a key in the settings file', 0o600, {}, null],
      ['a key in the environment', null, { KQ_GATEWAY_ACCESS_KEY: 'kq-test-access' }, null],
    ];
    for (const [name, mode, env, names] of cases) {
      await withConfig(async (config, file) => {
        if (mode !== null) await writeSettings(file, { access_key: 'kq-file-access' }, mode);
        const app = await launchApp({
          env: { KQ_GATEWAY_ACCESS_KEY: '', XDG_CONFIG_HOME: config, KQ_GATEWAY_BASE_ADDRESS: gateway.baseAddress, SSL_CERT_FILE: gateway.caFile, ...env },
        });
        try {
          assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
          const notes = await app.executeAsync(GATEWAY_NOTES);
          const host = new URL(gateway.baseAddress).host;
          if (names) {
            assert.ok(notes.problem, `${name}: ${JSON.stringify(notes)}`);
            for (const part of names(file)) assert.ok(notes.problem.includes(part), `${name}: "${part}" in ${notes.problem}`);
            assert.equal(notes.note, `页面图像会发送到 AI 网关（${host}），按你所在的地区交给 Claude 或 DeepSeek 翻译。`);
          } else {
            assert.equal(notes.problem, null, name);
            assert.equal(notes.note, `AI 网关已就绪。页面图像会发送到 AI 网关（${host}），按你所在的地区交给 Claude 或 DeepSeek 翻译。`);
          }
          assert.ok(!JSON.stringify(notes).includes('kq-file-access') && !JSON.stringify(notes).includes('kq-test-access'), 'never the key');
        } finally {
          await app.close();
        }
      });
    }
  } finally {
    await gateway.close();
  }
});

test('a translation that fails for want of the key shows the message over the page, panel closed, with 重试', async () => {
  const gateway = await startFakeGateway();
  await withConfig(async (config, file) => {
    const app = await launchApp({
      env: { KQ_GATEWAY_ACCESS_KEY: '', XDG_CONFIG_HOME: config, KQ_GATEWAY_BASE_ADDRESS: gateway.baseAddress, SSL_CERT_FILE: gateway.caFile },
    });
    try {
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      assert.equal(await app.executeAsync(STORE_COMIC, BOOK_ID, (await cbz(3)).toString('base64'), 3), 'stored');
      await app.session.navigate('kq://app/index.html');
      assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
      assert.equal(await app.executeAsync(OPEN_COMIC), 'open');
      const shown = await app.executeAsync(FAIL_ON_PAGE);
      assert.equal(shown.panel, false, 'the side panel stays closed');
      assert.match(shown.message, /^翻译失败：/);
      assert.ok(shown.message.includes(file) && shown.message.includes('access_key'), shown.message);
      assert.deepEqual(shown.retry, ['重试']);
      assert.equal(gateway.requests.length, 0, 'nothing went out without a key');
      // 重试 asks again (and fails again the same way): the notice goes while it runs, then is back.
      const again = await app.executeAsync(`${HELPERS}
        const done = arguments[0];
        let gone = false;
        const pane = document.querySelector('.manga-reader .pane');
        const watch = new MutationObserver(() => { if (!pane.querySelector('.stage-notices')) gone = true; });
        watch.observe(pane, { childList: true, subtree: true });
        document.querySelector('.stage-notices button').click();
        poll(() => {
          const notice = document.querySelector('.stage-notices .message');
          return gone && notice && notice.textContent;
        }, (value) => { watch.disconnect(); done(value); }, 'the notice again');`);
      assert.equal(again, shown.message);
    } finally {
      await app.close();
      await gateway.close();
    }
  });
});
