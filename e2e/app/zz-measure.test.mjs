import { test } from 'node:test';
import { launchApp } from './lib/app.mjs';
const BARE = 'kq://app/__measure__';
const RUN = `
  const [kind, n, done] = arguments;
  const req = (r) => new Promise((res, rej) => { r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
  const txDone = (tx) => new Promise((res, rej) => { tx.oncomplete = res; tx.onerror = tx.onabort = () => rej(tx.error); });
  (async () => {
    const name = 'm-' + kind;
    await req(indexedDB.deleteDatabase(name)); await req(indexedDB.deleteDatabase(name + '-side'));
    const open = indexedDB.open(name, 1);
    open.onupgradeneeded = () => { open.result.createObjectStore('books', { keyPath: 'id' }); open.result.createObjectStore('side'); };
    const db = await req(open);
    let side = db;
    if (kind === 'otherdb') {
      const o2 = indexedDB.open(name + '-side', 1);
      o2.onupgradeneeded = () => o2.result.createObjectStore('side');
      side = await req(o2);
    }
    for (let start = 0; start < n; start += 500) {
      const tx = db.transaction('books', 'readwrite');
      for (let i = start; i < Math.min(n, start + 500); i++) tx.objectStore('books').put({ id: 'id' + String(i).padStart(6, '0'), title: 'book ' + i, author: 'x', addedAt: i, text: { block: 1, frac: 0.5 } });
      await txDone(tx);
      const t2 = side.transaction('side', 'readwrite');
      for (let i = start; i < Math.min(n, start + 500); i++) {
        for (const k of ['c', 'f']) {
          const bytes = new Uint8Array(k === 'c' ? 12000 : 2000).fill(i & 255);
          const v = kind === 'none' ? null : kind === 'buffers' ? bytes.buffer : new Blob([bytes]);
          if (v) t2.objectStore('side').put(v, k + i);
        }
      }
      await txDone(t2);
    }
    const times = [];
    for (let r = 0; r < 5; r++) {
      const t0 = performance.now();
      const tx = db.transaction('books');
      const all = await req(tx.objectStore('books').getAll());
      times.push(performance.now() - t0);
    }
    const t0 = performance.now();
    const tx = side.transaction('side');
    const sideAll = await req(tx.objectStore('side').getAll());
    const sideMs = performance.now() - t0;
    db.close(); if (side !== db) side.close();
    await req(indexedDB.deleteDatabase(name)); await req(indexedDB.deleteDatabase(name + '-side'));
    done({ kind, n, getAll: times.map((x) => Math.round(x)), sideAll: Math.round(sideMs) });
  })().catch((e) => done('error ' + e));`;
test('measure', async () => {
  const app = await launchApp({ navigate: false });
  try {
    await app.session.navigate(BARE);
    for (const n of [1000, 5000]) for (const kind of ['none', 'blobs', 'buffers', 'otherdb']) console.log(JSON.stringify(await app.executeAsync(RUN, kind, n)));
  } finally { await app.close(); }
});
