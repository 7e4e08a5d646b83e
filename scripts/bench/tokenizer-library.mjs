// The tokenizer library's own throughput (its Rust build through Node) on a tokenizer.json: every
// line of the sample encoded alone, one after another, as tokenizer_bench does; and the whole
// sample in one encodeBatch call (TOKENIZERS_PARALLELISM=false keeps that to one thread).
// Usage: node tokenizer-library.mjs WEB_DIR TOKENIZER_JSON LINES_TXT
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';

const [webDir, tokenizerPath, linesPath] = process.argv.slice(2);
const { Tokenizer } = createRequire(resolve(webDir, 'package.json'))('@anush008/tokenizers');
const tokenizer = Tokenizer.fromString(readFileSync(tokenizerPath, 'utf8'));
const lines = readFileSync(linesPath, 'utf8').split('\n');
if (lines.at(-1) === '') lines.pop();
const median = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)];

for (const line of lines) await tokenizer.encode(line);  // warm up
const single = [];
const batch = [];
for (let round = 0; round < 15; round++) {
  let start = process.hrtime.bigint();
  for (const line of lines) await tokenizer.encode(line);
  single.push(lines.length / (Number(process.hrtime.bigint() - start) / 1e9));
  start = process.hrtime.bigint();
  await tokenizer.encodeBatch(lines);
  batch.push(lines.length / (Number(process.hrtime.bigint() - start) / 1e9));
}
console.log(`${median(single).toFixed(0)} lines/s one by one, ${median(batch).toFixed(0)} lines/s in one batch`
  + ` (medians of ${single.length} rounds of ${lines.length} lines)`);
