// The fallbacks of edition alignment in the real app, with no sentence model to hand: editions
// with numbered chapters follow each other by their chapter numbers, and editions with unnumbered
// titles by the AI gateway's pairing of their tables of contents (a fake HTTPS gateway here).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakeGateway } from '../fakes/gateway.mjs';
import { launchApp } from './lib/app.mjs';
import { OPEN_FROM_SHELF, STORED_PAIR_WITH, STORE_TEXT_BOOKS, WAIT_FOR_LIBRARY } from './lib/library.mjs';
import { paragraph, textEpub } from '../browser/text-fixtures.mjs';

const MAIN = '3b5d7f91-2c4e-4a6b-8d0f-1e2f3a4b5c6d';
const OTHER = '8f7e6d5c-4b3a-4291-80f1-e2d3c4b5a697';

/** Chapters of three 400-character paragraphs under the given titles. */
const book = (title, titles) =>
  textEpub({ title, chapters: titles.map((t, c) => `<h1>${t}</h1>${[0, 1, 2].map((i) => paragraph(c * 3 + i, 400)).join('')}`) });

describe('alignment fallbacks in the app', () => {
  let gateway;
  before(async () => {
    gateway = await startFakeGateway();
  });
  after(async () => {
    await gateway?.close();
  });

  async function openPair(titlesA, titlesB) {
    const app = await launchApp({
      env: { KQ_GATEWAY_BASE_ADDRESS: gateway.baseAddress, KQ_GATEWAY_ACCESS_KEY: 'kqg_AlignFallbackTest0123456789', SSL_CERT_FILE: gateway.caFile },
    });
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    const books = [
      { id: MAIN, title: '原著', addedAt: 2, base64: (await book('原著', titlesA)).toString('base64'), text: { block: 0, frac: 0, progress: 0, open: [OTHER] } },
      { id: OTHER, title: '译本', addedAt: 1, base64: (await book('译本', titlesB)).toString('base64'), text: { block: 0, frac: 0, progress: 0 } },
    ];
    assert.equal(await app.executeAsync(STORE_TEXT_BOOKS, books), 'stored');
    await app.session.navigate('kq://app/index.html');
    assert.equal(await app.executeAsync(WAIT_FOR_LIBRARY), true);
    assert.equal(await app.executeAsync(OPEN_FROM_SHELF, '原著'), true);
    return { app, pair: await app.executeAsync(STORED_PAIR_WITH, MAIN, OTHER, 'linked') };
  }

  test('numbered chapters align by their numbers', async () => {
    gateway.reset();
    const { app, pair } = await openPair(
      ['第一章 雨夜', '第二章 归途', '第三章 重逢', '第四章 离别'],
      ['Preface', 'Chapter 1', 'Chapter 2', 'Chapter 3', 'Chapter 4'],
    );
    try {
      assert.ok(pair?.linked && pair.auto, JSON.stringify(pair));
      assert.equal(pair.anchors.length, 4);
      assert.equal(gateway.requests.length, 0, 'no AI request was needed');
    } finally {
      await app.close();
    }
  });

  test('unnumbered titles align through the AI pairing of the two tables of contents', async () => {
    gateway.reset();
    gateway.setDefault({ status: 200, headers: { 'content-type': 'application/json' }, body: '{"text":"{\\"pairs\\":[[1,0],[2,1],[3,2],[4,3]]}","stop":"end_turn"}' });
    const { app, pair } = await openPair(
      ['译者序', '雨夜', '归途', '重逢', '离别'],
      // One title fewer, so that pairing the headings in order does not apply.
      ['Rainy Night', 'The Way Home', 'Meeting Again', 'Farewell'],
    );
    try {
      assert.ok(pair?.linked && pair.auto, JSON.stringify(pair));
      assert.equal(pair.anchors.length, 4);
      assert.equal(gateway.requests.length, 1);
      const sent = JSON.parse(gateway.requests[0].body);
      assert.equal(sent.max_tokens, 4000);
      assert.equal(sent.effort, 'low');
      assert.match(sent.messages[0].content, /^A:\n0 \| 0% \| 译者序\n1 \| \d+% \| 雨夜/);
      assert.match(sent.system, /^You align the tables of contents of two editions/);
    } finally {
      await app.close();
    }
  });
});
