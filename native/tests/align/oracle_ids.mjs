// Prints the ids that the tokenizer library (its Rust build) gives each line of a text file, one
// JSON array per line (special tokens included, nothing cut).
// Usage: node oracle_ids.mjs WEB_DIR TOKENIZER_JSON LINES_TXT
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const [webDir, tokenizerPath, linesPath] = process.argv.slice(2);
const require = createRequire(resolve(webDir, 'package.json'));
const { Tokenizer } = require('@anush008/tokenizers');

const tokenizer = Tokenizer.fromString(readFileSync(tokenizerPath, 'utf8'));
const lines = readFileSync(linesPath, 'utf8').split('\n');
if (lines.at(-1) === '') lines.pop();
const out = [];
for (const line of lines) out.push(JSON.stringify((await tokenizer.encode(line)).getIds()));
process.stdout.write(`${out.join('\n')}\n`);
