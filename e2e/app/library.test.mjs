// The library in the real app: books picked with Ctrl+O while a reader is open, and book files
// dropped on the window from another application, both land on the shelf; covers are shown
// untagged, in their own colours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchApp } from './lib/app.mjs';
import { pickAllInFolder } from './import-dialog.mjs';
import { cbz, epub } from '../browser/library-fixtures.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });

// Resolves with the shelf's titles once every wanted title is there (or after 20 s).
const SHELF_TITLES = `
  const [wanted, done] = [arguments[0], arguments[arguments.length - 1]];
  const started = Date.now();
  (function poll() {
    const lib = document.querySelector('.library');
    const titles = lib ? [...lib.querySelectorAll('.shelf > .book .book-title')].map((e) => e.textContent) : null;
    if ((titles && wanted.every((w) => titles.some((t) => t.includes(w)))) || Date.now() - started > 20000) {
      return done({ titles, banner: document.querySelector('.banner.error')?.textContent ?? null, page: lib ? null : document.body.innerText.slice(0, 200) });
    }
    setTimeout(poll, 100);
  })();`;

const WAIT_FOR = `
  const [selector, done] = [arguments[0], arguments[arguments.length - 1]];
  const started = Date.now();
  (function poll() {
    if (document.querySelector(selector)) return done(true);
    if (Date.now() - started > 15000) return done(false);
    setTimeout(poll, 100);
  })();`;

async function writeBooks(dir) {
  const comic = join(dir, '窗外的漫画.cbz');
  const novel = join(dir, 'novel.epub');
  await writeFile(comic, await cbz(2));
  await writeFile(novel, await epub('拖进来的小说'));
  return [comic, novel];
}

test('Ctrl+O with two picked files while a reader is open closes the reader and shelves both books', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'kq-library-pick-'));
  // A desktop data folder of its own: the panel's "Recent" list must not offer other tests' files.
  const desktopData = await mkdtemp(join(tmpdir(), 'kq-library-xdg-'));
  const app = await launchApp({ env: { XDG_DATA_HOME: desktopData } });
  try {
    await writeBooks(dir);
    assert.equal(await app.executeAsync(WAIT_FOR, '.library'), true, 'the library is shown');
    // Open a book so that a reader is showing when the files come in.
    const chosen = await app.executeAsync(
      `const [bytes, done] = arguments;
       const input = document.querySelector('.library input[type=file]');
       const dt = new DataTransfer();
       dt.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], '先打开的.cbz'));
       input.files = dt.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));
       done(true);`,
      (await cbz(2, [30, 90, 200])).toString('base64'),
    );
    assert.equal(chosen, true);
    assert.deepEqual((await app.executeAsync(SHELF_TITLES, ['先打开的'])).titles, ['先打开的']);
    await app.execute(`document.querySelector('.shelf > .book').click()`);
    assert.equal(await app.executeAsync(WAIT_FOR, 'body:not(:has(.library))'), true, 'a reader is open');

    await pickAllInFolder(app, dir);

    const shelf = await app.executeAsync(SHELF_TITLES, ['窗外的漫画', '拖进来的小说', '先打开的']);
    assert.ok(shelf.titles, `the reader was closed and the library shown: ${JSON.stringify(shelf)}`);
    assert.equal(shelf.banner, null);
    assert.equal(shelf.titles.length, 3);
  } finally {
    await app.close();
    await rm(dir, { recursive: true, force: true });
    await rm(desktopData, { recursive: true, force: true });
  }
});

// Drags `files` from a drag source window beside the app (as a file manager offers them) to the
// middle of the app's window and lets go; resolves once the source saw the drag end.
async function dragFromAnotherProgram(rect, files) {
  const sx = rect.x + rect.width + 40;
  const sy = rect.y + 40;
  const source = spawn('/usr/bin/python3', [fileURLToPath(new URL('./library-drag-source.py', import.meta.url)), sx, sy, ...files], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    let said = '';
    source.stdout.on('data', (d) => (said += d));
    for (let i = 0; i < 100 && !said.includes('ready'); i++) await sleep(100);
    assert.ok(said.includes('ready'), 'the drag source is shown');
    xdotool('mousemove', sx + 80, sy + 80);
    await sleep(100);
    xdotool('mousedown', 1);
    for (let i = 1; i <= 5; i++) {
      xdotool('mousemove', sx + 80 - i * 4, sy + 80);
      await sleep(40);
    }
    const tx = rect.x + Math.round(rect.width / 2);
    const ty = rect.y + Math.round(rect.height / 2);
    for (let i = 1; i <= 12; i++) {
      xdotool('mousemove', Math.round(sx + ((tx - sx) * i) / 12), Math.round(sy + 80 + ((ty - sy - 80) * i) / 12));
      await sleep(50);
    }
    await sleep(300);
    xdotool('mouseup', 1);
    for (let i = 0; i < 50 && !said.includes('dropped'); i++) await sleep(100);
    assert.ok(said.includes('dropped'), 'the drag ended');
  } finally {
    source.kill();
  }
}

test('book files dropped on the window from another program land on the shelf; other drops stay with the page', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'kq-library-drop-'));
  const app = await launchApp();
  try {
    const books = await writeBooks(dir);
    const notes = join(dir, 'notes.txt');
    await writeFile(notes, 'not a book');
    assert.equal(await app.executeAsync(WAIT_FOR, '.library'), true, 'the library is shown');
    await app.setWindowRect({ x: 0, y: 0, width: 1000, height: 760 });
    const rect = await app.windowRect();
    await app.execute(`window.__drops = [];
      window.addEventListener('drop', (e) => window.__drops.push([...e.dataTransfer.types]), true);`);

    // Two books (in upper-case and lower-case endings) and a text file: the window takes the
    // books, the text file is left out.
    const upper = join(dir, 'LOUD.CBZ');
    await writeFile(upper, await cbz(1));
    await dragFromAnotherProgram(rect, [books[0], notes, upper]);
    const shelf = await app.executeAsync(SHELF_TITLES, ['窗外的漫画', 'LOUD']);
    assert.equal(shelf.titles?.length, 2, `only the two books: ${JSON.stringify(shelf)}`);
    assert.equal(shelf.banner, null);
    assert.deepEqual(await app.execute('return window.__drops'), [], 'the page did not get the drop');
    // Each dropped path was read once: it has left the picked set.
    assert.equal((await app.invoke('read_import', { path: books[0] })).error, '这个文件不是刚挑的');

    // A drop without any book goes on to the page as before, and the next book drop still works.
    await dragFromAnotherProgram(rect, [notes]);
    const drops = await app.execute('return window.__drops');
    assert.equal(drops.length, 1, 'the page got the drop of the text file');
    assert.ok(drops[0].includes('text/uri-list'), `types: ${drops[0]}`);
    await dragFromAnotherProgram(rect, [books[1]]);
    const after = await app.executeAsync(SHELF_TITLES, ['窗外的漫画', 'LOUD', '拖进来的小说']);
    assert.equal(after.titles?.length, 3, `shelf: ${JSON.stringify(after)}`);
    assert.equal(after.banner, null);
  } finally {
    await app.close();
    await rm(dir, { recursive: true, force: true });
  }
});

// The shelf's cover image as shown: whether its bytes carry an ICC profile, and its middle pixel.
const SHOWN_COVER = `
  const done = arguments[arguments.length - 1];
  const started = Date.now();
  (async function poll() {
    const img = document.querySelector('.library:not([aria-busy="true"]) .shelf img.cover-image');
    if (!img || !img.complete || !img.naturalWidth) {
      if (Date.now() - started > 15000) return done({ error: 'no cover image shown' });
      return setTimeout(poll, 100);
    }
    const shown = new Uint8Array(await (await fetch(img.src)).arrayBuffer());
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const pixel = [...g.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data.slice(0, 3)];
    done({ tagged: new TextDecoder('latin1').decode(shown).includes('ICC_PROFILE'), pixel });
  })();`;

test('a shelf cover is shown without the colour profile the encoder wrote, in its own colours', async () => {
  const app = await launchApp();
  try {
    assert.equal(await app.executeAsync(WAIT_FOR, '.library'), true, 'the library is shown');
    const rgb = [30, 90, 200];
    await app.executeAsync(
      `const [bytes, done] = arguments;
       const input = document.querySelector('.library input[type=file]');
       const dt = new DataTransfer();
       dt.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], '蓝色封面.cbz'));
       input.files = dt.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));
       done(true);`,
      (await cbz(2, rgb)).toString('base64'),
    );
    assert.deepEqual((await app.executeAsync(SHELF_TITLES, ['蓝色封面'])).titles, ['蓝色封面']);
    // WebKit builds a colour transform for every tagged image it loads (about 2 ms each).
    const shown = await app.executeAsync(SHOWN_COVER);
    assert.equal(shown.error, undefined, shown.error);
    assert.equal(shown.tagged, false, 'the shown cover carries no ICC profile');
    shown.pixel.forEach((v, i) => assert.ok(Math.abs(v - rgb[i]) <= 6, `cover colour ${shown.pixel} against ${rgb}`));
  } finally {
    await app.close();
  }
});
