// Heading-number alignment in the app's web view (WebKitGTK, through WebDriver) and in Chromium.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { launchApp } from '../../e2e/app/lib/app.mjs';
import { launchChromium, median, mb, requireFromWeb, root } from './lib/browser.mjs';

const count = Number(process.argv[2] ?? 5000);
const rounds = 7;

async function bundle() {
  const { build } = await import(requireFromWeb.resolve('vite'));
  const out = await build({
    configFile: false,
    logLevel: 'error',
    build: {
      write: false,
      minify: false,
      lib: { entry: path.join(root, 'scripts/bench/headings-entry.ts'), formats: ['iife'], name: 'HeadingsBench' },
    },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code;
}

// The app's web process: a WebKitWebProcess whose environment names this launch's data folder.
function webProcessOf(dataDir) {
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readFileSync(`/proc/${d}/comm`, 'utf8').trim() !== 'WebKitWebProcess') continue;
      if (readFileSync(`/proc/${d}/environ`, 'utf8').split('\0').includes(`KQ_DATA_DIR=${dataDir}`)) return d;
    } catch {
      // gone, or not ours
    }
  }
  throw new Error('the app\'s web process was not found');
}

function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const bytes = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)[1]) * 1024;
  return { rss: bytes('VmRSS'), peak: bytes('VmHWM') };
}

const code = await bundle();
const call = `${code}\nreturn HeadingsBench.run(${count}, ${rounds});`;

const app = await launchApp();
let appResult;
let appPeak;
try {
  const pid = webProcessOf(app.dataDir);
  const before = memoryOf(pid);
  appResult = await app.execute(call);
  const after = memoryOf(pid);
  appPeak = Math.max(0, after.peak - before.rss);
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

const row = (name, r) => `${name.padEnd(10)} ${median(r.times).toFixed(1).padStart(8)} ms   (min ${Math.min(...r.times).toFixed(1)}, anchors ${r.anchors})`;
console.log(`alignByHeadings, ${count} numbered chapters per book, median of ${rounds}`);
console.log(row('app', appResult));
console.log(row('Chromium', chromiumResult));
console.log(`ratio app/Chromium ${(median(appResult.times) / median(chromiumResult.times)).toFixed(2)}`);
console.log(`app web process: peak memory above its level before the runs ${mb(appPeak)}`);
