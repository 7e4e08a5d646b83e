// The embedding commands in the real app, on a tiny tokenizer and encoder generated for the test:
// embed_texts answers one unit row per text through IPC, embed_release empties the model slot, and
// a missing model folder is reported in the service's own words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp } from './lib/app.mjs';
import { makeAlignResources } from './lib/alignModel.mjs';

test('embed_texts gives unit rows for four texts; release and a missing model folder', async () => {
  const dir = makeAlignResources();
  const resources = join(dir, 'resources');
  const app = await launchApp({ env: { KQ_RESOURCE_DIR: resources } });
  try {
    const texts = ['春天来了，院子里的桃花都开了。', '春が来て、庭の桜が咲き始めた。',
      'The spring has come.', 'Весна пришла.'];
    const reply = await app.invoke('embed_texts', { texts });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const flat = reply.value;
    assert.ok(Array.isArray(flat) && flat.length > 0 && flat.length % 4 === 0, `length ${flat?.length}`);
    const h = flat.length / 4;
    for (let i = 0; i < 4; i++) {
      const row = flat.slice(i * h, (i + 1) * h);
      assert.ok(row.every((x) => typeof x === 'number' && Number.isFinite(x)));
      const norm = Math.hypot(...row);
      assert.ok(Math.abs(norm - 1) < 1e-5, `row ${i} has norm ${norm}`);
    }
    const again = await app.invoke('embed_texts', { texts: [texts[2]] });
    const alone = flat.slice(2 * h, 3 * h);
    assert.ok(again.value.every((x, k) => Math.abs(x - alone[k]) < 1e-6), 'a text alone gives its row of the batch');
    assert.deepEqual(await app.invoke('embed_texts', { texts: [] }), { ok: true, value: [] });

    assert.deepEqual(await app.invoke('embed_release'), { ok: true, value: null });
    assert.deepEqual(await app.invoke('embed_release'), { ok: true, value: null }, 'an empty slot too');
    renameSync(join(resources, 'align'), join(resources, 'moved'));
    const missing = await app.invoke('embed_texts', { texts });
    assert.deepEqual(missing, {
      ok: false, type: 'string', error: `读不了分词表：没有文件 ${join(resources, 'align/tokenizer.json')}`,
    });
    renameSync(join(resources, 'moved'), join(resources, 'align'));
    const restored = await app.invoke('embed_texts', { texts });
    assert.deepEqual(restored.value, flat, 'the next call loads the model again');
  } finally {
    await app.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('embed_texts with lone surrogates among the texts answers a row for each', async () => {
  const dir = makeAlignResources();
  const app = await launchApp({ env: { KQ_RESOURCE_DIR: join(dir, 'resources') } });
  try {
    // JSON.stringify writes a lone surrogate as a \ud800-style escape: the service reads it as U+FFFD.
    const texts = ['春天来了。', 'a\uD800b', '\uDC00结尾', 'The spring has come.'];
    const reply = await app.invoke('embed_texts', { texts });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const h = reply.value.length / texts.length;
    assert.ok(Number.isInteger(h) && h > 0, `length ${reply.value.length}`);
    const replaced = await app.invoke('embed_texts', { texts: ['a\uFFFDb', '\uFFFD结尾'] });
    assert.deepEqual(reply.value.slice(h, 3 * h), replaced.value, 'each lone half reads as U+FFFD');
  } finally {
    await app.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
