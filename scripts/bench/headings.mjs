// Heading-number alignment in the app's web view (WebKitGTK, through WebDriver) and in Chromium.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { launchApp } from '../../e2e/app/lib/app.mjs';
import { bundleScript, launchChromium, median, mb, root } from './lib/browser.mjs';

const count = Number(process.argv[2] ?? 5000);
const rounds = 7;


// Web processes are started through a sandbox helper, so they are neither the app's children nor
// carry its environment: the app's web process is the one that appears with its launch.
function webProcesses() {
  return new Set(readdirSync('/proc').filter((d) => {
    try {
      // The kernel keeps only the first 15 characters of the name.
      return /^\d+$/.test(d) && readFileSync(`/proc/${d}/comm`, 'utf8').startsWith('WebKitWebProc');
    } catch {
      return false;
    }
  }));
}

/** Resident and peak memory of a process, or null once it is gone. */
function memoryOf(pid) {
  let status;
  try {
    status = readFileSync(`/proc/${pid}/status`, 'utf8');
  } catch {
    return null;
  }
  const bytes = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)?.[1] ?? 0) * 1024;
  return { rss: bytes('VmRSS'), peak: bytes('VmHWM') };
}

const code = await bundleScript(path.join(root, 'scripts/bench/headings-entry.ts'), 'HeadingsBench');
const call = `${code}\nreturn HeadingsBench.run(${count}, ${rounds});`;

const earlier = webProcesses();
const app = await launchApp();
let appResult;
let appPeak;
try {
  // The app may start a spare web process too: the figure is the one that grew most.
  const started = [...webProcesses()].filter((p) => !earlier.has(p));
  const before = new Map(started.map((p) => [p, memoryOf(p)?.rss ?? 0]));
  appResult = await app.execute(call);
  appPeak = Math.max(0, ...started.map((p) => (memoryOf(p)?.peak ?? 0) - before.get(p)));
} finally {
  await app.close();
}

const browser = await launchChromium(['--enable-precise-memory-info']);
let chromiumResult;
try {
  const page = await browser.newPage();
  await page.goto('about:blank');
  chromiumResult = await page.evaluate(`(() => { ${call} })()`);
} finally {
  await browser.close();
}

const row = (name, r) => `${name.padEnd(10)} ${median(r.times).toFixed(1).padStart(8)} ms   (min ${Math.min(...r.times).toFixed(1)}; ` +
  `labels ${median(r.stages.map((s) => s.labels)).toFixed(1)} ms, pairing ${median(r.stages.map((s) => s.pairing)).toFixed(1)} ms; anchors ${r.anchors})`;
console.log(`alignByHeadings, ${count} numbered chapters per book, median of ${rounds}`);
console.log(row('app', appResult));
console.log(row('Chromium', chromiumResult));
console.log(`ratio app/Chromium ${(median(appResult.times) / median(chromiumResult.times)).toFixed(2)}`);
console.log(`app web process: peak memory above its level before the runs ${mb(appPeak)}`);
