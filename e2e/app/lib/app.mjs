// Launches the real application under WebKitWebDriver for app tests.
// Needs a display (scripts/test provides Xvfb; by hand use xvfb-run -a).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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

/**
 * Starts the app: { session, dataDir, execute, executeAsync, invoke, windowRect, setWindowRect, close }.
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
