// Drives the real import panel of the app under X (xdotool): Ctrl+O, go to a folder, select
// every file in it, open. Needs a display (scripts/test provides Xvfb).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = async (...args) => (await run('xdotool', args.map(String), { timeout: 15_000 })).stdout;

export const PANEL_TITLE = '导入书籍';

async function panelWindows() {
  try {
    return (await xdotool('search', '--onlyvisible', '--name', `^${PANEL_TITLE}$`)).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

async function waitFor(what, check, timeout = 15_000) {
  const started = Date.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() - started > timeout) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Presses Ctrl+O over the app's window and waits for the panel; returns its X window id. */
export async function openImportPanel(app) {
  const rect = await app.windowRect();
  // Without a window manager the keyboard follows the pointer.
  await xdotool('mousemove', rect.x + Math.round(rect.width / 2), rect.y + Math.round(rect.height / 2));
  await sleep(100);
  await xdotool('key', '--clearmodifiers', 'ctrl+o');
  const [id] = await waitFor('the import panel', async () => (await panelWindows()).slice(-1)[0] && (await panelWindows()));
  await xdotool('mousemove', '--window', id, 40, 40);
  await xdotool('windowfocus', '--sync', id).catch(() => {});
  await sleep(300);
  return id;
}

/** Picks every file of `folder` in the panel and waits until the panel has closed. */
export async function pickAllInFolder(app, folder) {
  await openImportPanel(app);
  await xdotool('key', 'ctrl+l');
  await sleep(150);
  await xdotool('type', '--delay', 15, `${folder}/`);
  await xdotool('key', 'Return');
  await sleep(700);
  // Into the file list, select everything there, open.
  await xdotool('key', 'Tab');
  await sleep(150);
  await xdotool('key', 'ctrl+a');
  await sleep(150);
  await xdotool('key', 'Return');
  await waitFor('the import panel to close', async () => (await panelWindows()).length === 0);
}

/** Opens the panel and cancels it with Escape. */
export async function cancelImportPanel(app) {
  await openImportPanel(app);
  await xdotool('key', 'Escape');
  await waitFor('the import panel to close', async () => (await panelWindows()).length === 0);
}
