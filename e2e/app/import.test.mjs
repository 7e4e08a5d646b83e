// The native import path in the real app: files picked in the import panel (Ctrl+O) are announced
// to the page with `import-books`, and the page may read each of them once with `read_import`.
// The page here is a bare document of the app's origin, so that the library does not take the
// files first: the test script itself listens and reads.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp } from './lib/app.mjs';
import { cancelImportPanel, pickAllInFolder } from './import-dialog.mjs';

const BARE_PAGE = 'kq://app/__import-test__';

// One listener for the whole file; each pick starts with an empty list.
const LISTEN = `
  const done = arguments[arguments.length - 1];
  window.__picks = [];
  window.__KQ_IPC__.listen('import-books', (e) => window.__picks.push(e.payload)).then(() => done(true), (e) => done(String(e)));`;
const RESET = 'window.__picks = []; return true;';

const PICKS_AFTER = `
  const [count, ms, done] = arguments;
  const started = Date.now();
  (function poll() {
    if (window.__picks.length >= count || Date.now() - started > ms) return done(window.__picks);
    setTimeout(poll, 50);
  })();`;

let app;
let root;

before(async () => {
  root = await mkdtemp(join(tmpdir(), 'kq-import-'));
  app = await launchApp({ navigate: false });
  await app.session.navigate(BARE_PAGE);
  assert.equal(await app.execute('return typeof window.__KQ_IPC__'), 'object', 'the IPC global is on the bare page');
  assert.equal(await app.executeAsync(LISTEN), true);
});

after(async () => {
  await app?.close();
  if (root) await rm(root, { recursive: true, force: true });
});

async function folderWith(name, files) {
  const dir = join(root, name);
  await mkdir(dir);
  for (const [file, bytes] of Object.entries(files)) await writeFile(join(dir, file), bytes);
  return dir;
}

/** Picks every book of the folder through the real panel; returns the payloads of the events that came. */
async function pick(dir, expectedEvents = 1) {
  assert.equal(await app.execute(RESET), true);
  await pickAllInFolder(app, dir);
  return app.executeAsync(PICKS_AFTER, expectedEvents, 5000);
}

const bytesOf = (reply) => Buffer.from(reply.value.base64, 'base64');

test('two books picked with Ctrl+O reach the page in panel order, each readable once', async () => {
  const first = Buffer.from('PK\x03\x04 第一卷 epub bytes \x00\xff', 'latin1');
  const second = Buffer.from([0x50, 0x4b, 0x03, 0x04, 0, 1, 2, 3, 254, 255]);
  const dir = await folderWith('two', {
    '1-第一卷.epub': first,
    '2-漫画.CBZ': second, // the filter matches extensions in any letter case
    'notes.txt': 'not a book',
  });

  const picks = await pick(dir);
  assert.deepEqual(picks, [[join(dir, '1-第一卷.epub'), join(dir, '2-漫画.CBZ')]]);

  const [a, b] = picks[0];
  const readA = await app.invoke('read_import', { path: a });
  assert.equal(readA.ok, true, readA.error);
  assert.deepEqual(bytesOf(readA), first);
  const readB = await app.invoke('read_import', { path: b });
  assert.equal(readB.value.byteLength, second.length);
  assert.deepEqual(bytesOf(readB), second);

  assert.deepEqual(await app.invoke('read_import', { path: a }), { ok: false, error: '这个文件不是刚挑的', type: 'string' });
});

test('read_import refuses paths that were not picked and malformed arguments', async () => {
  const cases = [
    [{ path: '/etc/passwd' }, '这个文件不是刚挑的'],
    [{ path: join(root, 'two', '1-第一卷.epub') }, '这个文件不是刚挑的'],
    [{}, 'invalid args `path` for command `read_import`: command read_import missing required key path'],
  ];
  for (const [args, error] of cases) {
    assert.deepEqual(await app.invoke('read_import', args), { ok: false, error, type: 'string' }, JSON.stringify(args));
  }
  const typed = await app.invoke('read_import', { path: 7 });
  assert.match(typed.error, /^invalid args `path` for command `read_import`: /);
});

test('an empty picked file reads as an empty ArrayBuffer', async () => {
  const dir = await folderWith('empty', { 'empty.pdf': Buffer.alloc(0) });
  const picks = await pick(dir);
  assert.deepEqual(picks, [[join(dir, 'empty.pdf')]]);
  const reply = await app.executeAsync(
    `const [path, done] = arguments;
     window.__KQ_IPC__.invoke('read_import', { path }).then(
       (v) => done({ isBuffer: v instanceof ArrayBuffer, length: v.byteLength }), (e) => done({ error: String(e) }));`,
    picks[0][0],
  );
  assert.deepEqual(reply, { isBuffer: true, length: 0 });
});

test('a file name full of quotes and script arrives intact and runs nothing', async () => {
  const name = `引号"');alert(1);("<img src=x onerror=alert(2)>\\\${1}\`'.epub`;
  const dir = await folderWith('quotes', { [name]: 'quoted' });
  await app.execute('window.__ran = false; window.alert = () => { window.__ran = true; };');
  const picks = await pick(dir);
  assert.deepEqual(picks, [[join(dir, name)]]);
  const reply = await app.invoke('read_import', { path: picks[0][0] });
  assert.equal(bytesOf(reply).toString(), 'quoted');
  assert.equal(await app.execute('return window.__ran'), false);
});

test('a cancelled panel sends no event', async () => {
  assert.equal(await app.execute(RESET), true);
  await cancelImportPanel(app);
  assert.deepEqual(await app.executeAsync(PICKS_AFTER, 1, 1000), []);
});

test('a pick pointed at another file is refused; a new page cannot read the picks of the old one', async () => {
  const dir = await folderWith('swapped', { 'a.epub': 'picked a', 'b.epub': 'picked b' });
  const secret = join(root, 'secret.txt');
  await writeFile(secret, 'never picked');
  const picks = await pick(dir);
  assert.deepEqual(picks, [[join(dir, 'a.epub'), join(dir, 'b.epub')]]);
  await rm(join(dir, 'a.epub'));
  await symlink(secret, join(dir, 'a.epub'));
  assert.deepEqual(await app.invoke('read_import', { path: join(dir, 'a.epub') }),
    { ok: false, error: '读不了这个文件：挑选之后这个文件被换掉了', type: 'string' });

  await app.session.navigate(BARE_PAGE);
  assert.equal(await app.executeAsync(LISTEN), true);
  assert.deepEqual(await app.invoke('read_import', { path: join(dir, 'b.epub') }),
    { ok: false, error: '这个文件不是刚挑的', type: 'string' });
});
