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
  // The panel may still be filling itself in when it is first shown: if the keys went nowhere,
  // type them again (the folder holds only the files to pick, so a repeat picks the same ones).
  for (let attempt = 0; ; attempt++) {
    await sleep(attempt === 0 ? 700 : 1000);
    await xdotool('key', 'ctrl+l');
    await sleep(200);
    await xdotool('type', '--delay', 15, `${folder}/`);
    // Let the entry's completion settle first, else it swallows the Return.
    await sleep(1500);
    await xdotool('key', 'Return');
    await sleep(1000);
    // The folder's list has the focus now: select everything there and press 打开(_O).
    await xdotool('key', 'ctrl+a');
    await sleep(300);
    await xdotool('key', 'alt+o');
    try {
      await waitFor('the import panel to close', async () => (await panelWindows()).length === 0, 5000);
      return;
    } catch (error) {
      if (attempt >= 2) throw error;
    }
  }
}

/** Opens the panel and cancels it with Escape. */
export async function cancelImportPanel(app) {
  await openImportPanel(app);
  await xdotool('key', 'Escape');
  await waitFor('the import panel to close', async () => (await panelWindows()).length === 0);
}
