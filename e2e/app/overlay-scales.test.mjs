// A translated page at every size it may be shown at, in the real web view: the generated page of
// every kind is translated through the native relay to a fake gateway (boxes only, as without the
// detector), the window is sized so that the page shows at full size and at 0.75, 0.45 and 0.33
// of it, and with the translated text made transparent each source text must be painted out (at
// most 1 % of its ink still visible) while balloon outlines and frame lines stay as drawn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BlobWriter, Uint8ArrayReader, ZipWriter } from '@zip.js/zip.js';
import { launchApp } from './lib/app.mjs';
import { WAIT_FOR_LIBRARY } from './lib/library.mjs';
import { OPEN_COMIC, STORE_COMIC, TRANSLATE } from './lib/translation.mjs';
import { startFakeGateway } from '../fakes/gateway.mjs';
import { overlayTestPage } from '../browser/comic-page-fixtures.mjs';
import { coverage, coverageFaults, HIDE_TEXT, SCALES } from '../browser/overlay-coverage.mjs';
import { decodePng } from '../browser/png-decode.mjs';

const BOOK = '5e1d3c2b-8a9f-4e6d-9c7b-1a2b3c4d5e6f';
const generated = overlayTestPage();

async function comic() {
  const writer = new ZipWriter(new BlobWriter('application/zip'));
  await writer.add('001.png', new Uint8ArrayReader(new Uint8Array(generated.png)));
  return Buffer.from(await (await writer.close()).arrayBuffer()).toString('base64');
}

async function pressKey(app, key) {
  await app.session.command('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
  await app.session.command('DELETE', '/actions');
}

// The page box and stage widths, and whether the page's images (and patches) are all decoded
// with `patches` patches on it.
const STATE = `
  const page = document.querySelector('.stage .page');
  const stage = document.querySelector('.manga-reader .stage');
  const r = page.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, stage: stage.getBoundingClientRect().width, stageHeight: stage.getBoundingClientRect().height, inner: [innerWidth, innerHeight],
    patches: document.querySelectorAll('.stage .patch').length,
    spans: document.querySelectorAll('.stage .bubble span').length,
    ready: [...document.querySelectorAll('.stage .patch, .stage .page > img')].every((i) => i.complete) };`;

async function waitFor(app, check) {
  const started = Date.now();
  for (;;) {
    const state = await app.execute(STATE);
    if (check(state)) return state;
    if (Date.now() - started > 10_000) throw new Error(`timed out: ${JSON.stringify(state)} ${JSON.stringify(await app.windowRect())}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function screenshot(app) {
  await app.settle();
  return decodePng(Buffer.from(await app.session.screenshot(), 'base64'));
}

test('at every size the source texts are painted out, outlines and frames stay', async () => {
  const gateway = await startFakeGateway();
  gateway.answer({ status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify({ text: generated.reply, stop: 'end_turn' }) });
  const app = await launchApp({
    env: { KQ_GATEWAY_BASE_ADDRESS: gateway.baseAddress, KQ_GATEWAY_ACCESS_KEY: 'kq-test-access', SSL_CERT_FILE: gateway.caFile },
  });
  try {
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    assert.equal(await app.executeAsync(STORE_COMIC, BOOK, await comic(), 1), 'stored');
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    assert.equal(await app.executeAsync(OPEN_COMIC), 'open');
    assert.equal(await app.executeAsync(TRANSLATE, '1 / 1'), 'translated');
    await app.execute(HIDE_TEXT);
    const n = generated.entries.length;

    const faults = [];
    for (const scale of SCALES) {
      const want = Math.round(generated.width * scale);
      let width = want + 80;
      const height = Math.round(generated.height * scale) + 260;
      for (let attempt = 0; attempt < 3; attempt++) {
        await app.setWindowRect({ x: 0, y: 0, width, height });
        await app.settle();
        const state = await app.execute(STATE);
        width += want - Math.floor(state.stage);
      }
      await app.setWindowRect({ x: 0, y: 0, width, height });
      const rect = await waitFor(app, (s) => s.ready && s.patches > 0 && s.spans === n && Math.abs(s.width / generated.width - scale) < 0.02);
      const translated = await screenshot(app);
      await pressKey(app, 't');
      await waitFor(app, (s) => s.patches === 0 && s.spans === 0);
      const plain = await screenshot(app);
      await pressKey(app, 't');
      await waitFor(app, (s) => s.ready && s.patches > 0 && s.spans === n);
      const report = coverage(generated, translated, plain, rect);
      console.log(`app at ${report.scale.toFixed(2)}: ${report.entries.map((e) => `${e.original} ${(e.share * 100).toFixed(1)} %`).join(', ')}; outline ${report.outline.changed}/${report.outline.total}, frame ${report.frame.changed}/${report.frame.total}`);
      faults.push(...coverageFaults(report).map((f) => `at ${scale}: ${f}`));
    }
    assert.deepEqual(faults, []);
  } finally {
    await app.close();
    await gateway.close();
  }
});
