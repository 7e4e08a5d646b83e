// The assistant's two hot paths in the app's web view (WebKitGTK, through WebDriver) and in
// Chromium: drawing a streamed answer again after every piece, and the whole-book search by
// shared terms over a 1-million-character book.
import path from 'node:path';
import { rmSync } from 'node:fs';
import { launchApp } from '../../e2e/app/lib/app.mjs';
import { makeAlignResources } from '../../e2e/app/lib/alignModel.mjs';
import { launchChromium, median, requireFromWeb, root } from './lib/browser.mjs';

const answerChars = Number(process.argv[2] ?? 18000);
const pieces = Number(process.argv[3] ?? 1000);
const bookChars = 1_000_000;
const rounds = 7;

async function bundle() {
  const { build } = await import(requireFromWeb.resolve('vite'));
  const react = (await import(requireFromWeb.resolve('@vitejs/plugin-react'))).default;
  // The entry lies outside web/: its own imports resolve to web's packages.
  const alias = ['react', 'react-dom', 'react-dom/client'].map((name) => ({
    find: new RegExp(`^${name}$`),
    replacement: requireFromWeb.resolve(name),
  }));
  const out = await build({
    configFile: false,
    logLevel: 'error',
    plugins: [react()],
    resolve: { alias },
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      write: false,
      lib: { entry: path.join(root, 'scripts/bench/assistant-entry.ts'), formats: ['iife'], name: 'AssistantBench', cssFileName: 'assistant' },
    },
  });
  const files = (Array.isArray(out) ? out[0] : out).output;
  const css = files.filter((f) => f.fileName.endsWith('.css')).map((f) => f.source).join('\n');
  return { code: files.find((f) => f.type === 'chunk').code, css };
}

const { code, css } = await bundle();
const setup = `${code}
  const style = document.createElement('style');
  style.textContent = ${JSON.stringify(css)};
  document.head.append(style);`;
const renderCall = `${setup}\nreturn AssistantBench.renderAnswer(${answerChars}, ${pieces});`;
const searchCall = `const done = arguments[arguments.length - 1];
  ${setup}
  AssistantBench.search(${bookChars}, ${rounds}).then(done, (e) => done({ error: String(e) }));`;

const results = {};
// In the app the search ranks by sentence vectors of the native service, which needs a model: the
// generated bag-of-tokens encoder stands in (its first round embeds the whole book, later rounds only
// the question). Chromium has no service and ranks by shared terms.
const resources = makeAlignResources('bag.onnx');
try {
  const app = await launchApp({ env: { KQ_RESOURCE_DIR: path.join(resources, 'resources') } });
  try {
    results.app = { render: await app.execute(renderCall), search: await app.executeAsync(searchCall) };
  } finally {
    await app.close();
  }
} finally {
  rmSync(resources, { recursive: true, force: true });
}
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto('about:blank');
  results.Chromium = {
    render: await page.evaluate(`(() => { ${renderCall} })()`),
    search: await page.evaluate(
      `new Promise((resolve) => { (function () { ${searchCall.replace('arguments[arguments.length - 1]', 'resolve')} })(); })`,
    ),
  };
} finally {
  await browser.close();
}

const ms = (n) => `${n.toFixed(2)} ms`;
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
const first = Object.values(results)[0];
console.log(
  `streamed answer: ${first.render.chars} characters in ${pieces} pieces (${first.render.elements} elements at the end), ` +
    'drawn again after each piece (render + layout); target p95 < 16 ms',
);
for (const [name, r] of Object.entries(results)) {
  const t = r.render.times;
  console.log(`  ${name.padEnd(9)} median ${ms(median(t))}, p95 ${ms(p95(t))}, last ${ms(t[t.length - 1])}`);
}
// In the app the search goes by sentence vectors, so without the embedding model it answers with
// the embedding service's error: that column then has no figure, and the benchmark says why.
const searched = Object.values(results).find((r) => !r.search.error)?.search;
console.log(
  `whole-book search: ${searched ? `${searched.chars.toLocaleString('en')} characters in ${searched.blocks} blocks` : `${bookChars.toLocaleString('en')} characters`}, ` +
    `median of ${rounds}; target < 100 ms (app: by vectors, generated bag encoder; Chromium: by shared terms)`,
);
const failures = [];
for (const [name, r] of Object.entries(results)) {
  if (r.search.error) {
    console.log(`  ${name.padEnd(9)} no figure: the search failed (${r.search.error})`);
    failures.push(name);
    continue;
  }
  console.log(`  ${name.padEnd(9)} median ${ms(median(r.search.times))}, first ${ms(r.search.times[0])} (result ${r.search.length} characters)`);
}
if (failures.length) {
  console.error(
    `the whole-book search gave no figure in: ${failures.join(', ')}. In the app it goes by sentence vectors and needs the ` +
      'sentence-embedding model in the resource directory (README: "The sentence-embedding model").',
  );
  process.exit(1);
}
