// embed_texts in the real app with tokenizers of the three kinds (WordPiece, byte-level BPE and
// Unigram after a Precompiled map), each trained by the tokenizer library at test time, and an
// encoder whose vectors are one-hot rows of the ids: each text's vector must be the bag of the
// ids that the library itself gives (cut at 128 tokens as the service cuts), scaled to unit length.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchApp } from './lib/app.mjs';
import { makeAlignResources, SAMPLE } from './lib/alignModel.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const { Tokenizer } = createRequire(join(root, 'web/package.json'))('@anush008/tokenizers');
const KINDS = ['wordpiece-bert.json', 'bpe-roberta.json', 'unigram-bytes.json'];

function bag(ids, depth) {
  const v = new Array(depth).fill(0);
  for (const id of ids) v[id] += 1;
  const norm = Math.hypot(...v);
  return norm === 0 ? v : v.map((x) => x / norm);
}

test('embed_texts gives the bag of the library\'s ids for each kind of tokenizer', async () => {
  const dir = makeAlignResources();
  const generated = join(dir, 'generated');
  const tokenizers = join(dir, 'tokenizers');
  execFileSync('node', [join(root, 'native/tests/align/make_tokenizers.mjs'), join(root, 'web'), SAMPLE,
    join(generated, 'tokenizer.json'), tokenizers]);
  const oracles = Object.fromEntries(KINDS.map((kind) => {
    const t = Tokenizer.fromString(readFileSync(join(tokenizers, kind), 'utf8'));
    t.setTruncation(128);
    return [kind, t];
  }));
  const depth = Math.max(...Object.values(oracles).map((t) => t.getVocabSize(true)));
  const resources = join(dir, 'resources');
  execFileSync('/usr/bin/python3', [join(root, 'native/tests/align/make_one_hot.py'), String(depth),
    join(resources, 'align/onnx/model_quantized.onnx')]);
  const sample = readFileSync(join(root, 'native/tests/fixtures/align/oracle-sample.txt'), 'utf8').split('\n');
  sample.pop();
  const long = sample.join(' ');  // far past 128 tokens
  const app = await launchApp({ env: { KQ_RESOURCE_DIR: resources } });
  try {
    for (const kind of KINDS) {
      cpSync(join(tokenizers, kind), join(resources, 'align/tokenizer.json'));
      assert.deepEqual(await app.invoke('embed_release'), { ok: true, value: null });
      const texts = [...sample, long];
      for (let start = 0; start < texts.length; start += 4) {
        const batch = texts.slice(start, start + 4);
        const reply = await app.invoke('embed_texts', { texts: batch });
        assert.equal(reply.ok, true, `${kind}: ${JSON.stringify(reply).slice(0, 300)}`);
        assert.equal(reply.value.length, batch.length * depth, kind);
        for (let i = 0; i < batch.length; i++) {
          const ids = (await oracles[kind].encode(batch[i])).getIds();
          const expected = bag(ids, depth);
          const row = reply.value.slice(i * depth, (i + 1) * depth);
          const worst = Math.max(...row.map((x, k) => Math.abs(x - expected[k])));
          assert.ok(worst < 1e-6, `${kind}, ${JSON.stringify(batch[i]).slice(0, 80)}: ids ${JSON.stringify(ids)} differ by ${worst}`);
        }
      }
    }
  } finally {
    await app.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
