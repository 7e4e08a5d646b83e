// The two web views a page benchmark compares: the app itself (WebKitGTK, driven through
// WebDriver) and Debian's Chromium showing the same page build served on 127.0.0.1. Both offer
// run(script, ...args) for a script body that returns a promise in the page, reload(), pss() of the
// processes that hold the page, and close(); printTable() prints the figures side by side.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchApp, processTree } from '../../../e2e/app/lib/app.mjs';
import { buildPage, launchChromium, root, serveFiles } from './browser.mjs';

const wrap = (script) =>
  `const done = arguments[arguments.length - 1];
   (function () { ${script} }).apply(null, Array.prototype.slice.call(arguments, 0, -1))
     .then(done, (e) => done({ error: String(e && e.name) + ': ' + String(e && e.message || e) }));`;

const failed = (value) => {
  if (value && typeof value === 'object' && 'error' in value && Object.keys(value).length === 1) throw new Error(value.error);
  return value;
};

// The shelf or its empty state: the library database is open (and made) by then.
const WAIT_FOR_LIBRARY = `return new Promise((resolve) => (function poll() {
  document.querySelector('.library .empty, .library .shelf') ? resolve(true) : setTimeout(poll, 50); })());`;

/** The app with its page, its viewport `width` x `height` CSS pixels. */
export async function appTarget({ width, height }) {
  const app = await launchApp();
  await app.session.setTimeouts({ script: 600_000 });
  const run = async (script, ...args) => failed(await app.executeAsync(wrap(script), ...args));
  await run(WAIT_FOR_LIBRARY);
  // The window's frame and menu bar come on top of the viewport.
  const inner = await app.execute('return [innerWidth, innerHeight]');
  const outer = await app.windowRect();
  await app.setWindowRect({ x: 0, y: 0, width: width + outer.width - inner[0], height: height + outer.height - inner[1] });
  return {
    name: 'app',
    run,
    reload: async () => {
      await app.execute('location.reload()');
      await new Promise((r) => setTimeout(r, 300));
      await run(WAIT_FOR_LIBRARY);
    },
    pss: () => app.webProcessPss(),
    close: () => app.close(),
  };
}

/** Proportional set size of Chromium's renderer processes below this process, in bytes. */
function rendererPss() {
  let total = 0;
  for (const pid of processTree(process.pid)) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const kb = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (kb) total += Number(kb[1]) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

/** Chromium on a production build of the page (built once into build/bench-page). */
export async function chromiumTarget({ width, height }) {
  const outDir = path.join(root, 'build/bench-page');
  await buildPage(outDir);
  const { server, origin } = await serveFiles(outDir);
  const browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width, height } });
  const tab = await context.newPage();
  const run = async (script, ...args) =>
    failed(await tab.evaluate(({ script, args }) => new Function(script).apply(null, args), { script, args }));
  await tab.goto(`${origin}/index.html`);
  await run(WAIT_FOR_LIBRARY);
  return {
    name: 'Chromium',
    run,
    reload: async () => {
      await tab.reload();
      await run(WAIT_FOR_LIBRARY);
    },
    pss: rendererPss,
    close: async () => {
      await browser.close();
      server.close();
    },
  };
}

/** Runs `measure(target)` in the app (when KQ_APP_BINARY is set) and in Chromium, one after the other. */
export async function inBoth(viewport, measure) {
  const results = {};
  const makers = process.env.KQ_APP_BINARY ? [appTarget, chromiumTarget] : [chromiumTarget];
  if (!process.env.KQ_APP_BINARY) console.log('  (KQ_APP_BINARY not set: the app is skipped)');
  for (const make of makers) {
    const target = await make(viewport);
    try {
      results[target.name] = await measure(target);
    } finally {
      await target.close();
    }
  }
  return results;
}

/**
 * Times under this many ms get no ratio: the app's clock moves in 1 ms steps, so a ratio of two
 * such figures (1 ms against 0.2 ms) says more about the clock than about the work.
 */
const RATIO_FLOOR_MS = 5;

/**
 * Prints rows [label, key, unit] of the results of both web views side by side with the ratio
 * app / Chromium; a figure may be a number or a text.
 */
export function printTable(rows, results) {
  const app = results.app ?? {};
  const chromium = results.Chromium ?? {};
  const show = (v, unit) => (v === undefined ? '–' : typeof v === 'number' ? `${v.toFixed(unit === 'MB' ? 0 : 1)} ${unit}` : String(v));
  const lines = rows.map(([label, key, unit]) => {
    const a = app[key];
    const c = chromium[key];
    const numbers = typeof a === 'number' && typeof c === 'number' && c > 0;
    const ratio = !numbers ? '' : unit === 'ms' && Math.min(a, c) < RATIO_FLOOR_MS ? `(under ${RATIO_FLOOR_MS} ms)` : `${(a / c).toFixed(2)}×`;
    return [label, show(a, unit), show(c, unit), ratio];
  });
  const head = ['figure', 'app (WebKitGTK)', 'Chromium', 'app / Chromium'];
  const widths = head.map((h, i) => Math.max(h.length, ...lines.map((l) => l[i].length)));
  const line = (cells) => `  ${cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ')}`;
  console.log(line(head));
  for (const l of lines) console.log(line(l));
}
