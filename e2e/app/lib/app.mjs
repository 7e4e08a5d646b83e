// Launches the real application under WebKitWebDriver for app tests.
// Needs a display (scripts/test provides Xvfb; by hand use xvfb-run -a).
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { Session } from './webdriver.mjs';

export const APP_URL = 'kq://app/index.html';

export function appBinary() {
  const binary = process.env.KQ_APP_BINARY;
  if (!binary) throw new Error('KQ_APP_BINARY must name the built KestalQuob binary');
  return binary;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(base, driver) {
  for (let i = 0; i < 100; i++) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
    try {
      const response = await fetch(`${base}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start');
}

/** The ids of `root` and of every process below it. */
export function processTree(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The parent id is the second field after the command's closing parenthesis.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // the process ended meanwhile
    }
  }
  const out = [];
  for (const queue = [root]; queue.length; ) {
    const pid = queue.pop();
    out.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return out;
}

/** Proportional set size in bytes of the named processes below `root`, summed. */
export function pssOf(root, name) {
  let total = 0;
  for (const pid of processTree(root)) {
    try {
      // The kernel keeps the first 15 characters of a command's name.
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== name.slice(0, 15)) continue;
      const kb = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (kb) total += Number(kb[1]) * 1024;
    } catch {
      // gone, or not ours to read
    }
  }
  return total;
}

/**
 * Starts the app: { session, dataDir, execute, executeAsync, invoke, webProcessPss, windowRect, setWindowRect,
 * settle, close }.
 * `dataDir` keeps the web view's storage; pass the same one to a second launch to see it again.
 * `env` adds environment variables of the app (the driver passes its own environment on).
 * `navigate: false` leaves the view empty (the app never loads its page by itself under WebDriver).
 */
export async function launchApp({ dataDir, env = {}, navigate = true } = {}) {
  const ownDataDir = !dataDir;
  const dir = dataDir ?? mkdtempSync(join(tmpdir(), 'kq-app-'));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, KQ_DATA_DIR: dir, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (chunk) => {
    driverLog += chunk;
  });
  const stopDriver = () => {
    if (driver.exitCode === null) driver.kill('SIGTERM');
  };
  let session;
  try {
    await waitForDriver(base, driver);
    session = await Session.create(base, {
      'webkitgtk:browserOptions': { binary: appBinary(), args: ['--automation'] },
    });
    await session.setTimeouts({ script: 30_000 });
    if (navigate) await session.navigate(APP_URL);
  } catch (error) {
    stopDriver();
    if (ownDataDir) rmSync(dir, { recursive: true, force: true });
    error.message += driverLog ? `\n${driverLog}` : '';
    throw error;
  }

  const app = {
    session,
    dataDir: dir,
    execute: (script, ...args) => session.execute(script, ...args),
    executeAsync: (script, ...args) => session.executeAsync(script, ...args),
    /** Calls a command through the page's IPC global: { ok, value } or { ok: false, error }. */
    invoke: (name, args = {}) =>
      session.executeAsync(
        `const [name, args, done] = arguments;
         const encode = (v) => v instanceof ArrayBuffer
           ? { byteLength: v.byteLength, base64: btoa(String.fromCharCode(...new Uint8Array(v).slice(0, 65536))) }
           : v;
         window.__KQ_IPC__.invoke(name, args).then(
           (value) => done({ ok: true, value: encode(value) }),
           (error) => done({ ok: false, error: encode(error), type: typeof error }));`,
        name,
        args,
      ),
    /** What the driver and the app wrote to standard error so far. */
    stderr: () => driverLog,
    /** The web process's proportional set size in bytes (what the page holds). */
    webProcessPss: () => pssOf(driver.pid, 'WebKitWebProcess'),
    /** The app's own process's proportional set size in bytes (the shell, the relay). */
    shellPss: () => pssOf(driver.pid, basename(appBinary())),
    /** The driver's process id: the app and its web processes run below it. */
    driverPid: driver.pid,
    windowRect: () => session.windowRect(),
    setWindowRect: (rect) => session.setWindowRect(rect),
    /** Waits two animation frames (before a screenshot). */
    settle: () =>
      session.executeAsync(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
      ),
    async close({ keepData = false } = {}) {
      try {
        await session.delete();
      } catch {
        // the app may be gone already
      }
      stopDriver();
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.once('exit', r)));
      if (ownDataDir && !keepData) rmSync(dir, { recursive: true, force: true });
    },
  };
  return app;
}
