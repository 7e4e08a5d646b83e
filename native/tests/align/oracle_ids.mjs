// Prints the ids that the independent JavaScript implementation of tokenizer.json gives each line
// of a text file, one JSON array per line (special tokens included, nothing cut).
// Usage: node oracle_ids.mjs WEB_DIR TOKENIZER_JSON LINES_TXT
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [webDir, tokenizerPath, linesPath] = process.argv.slice(2);
const require = createRequire(join(webDir, 'package.json'));
const oracle = await import(pathToFileURL(require.resolve('@huggingface/tokenizers')).href);
const Tokenizer = oracle.Tokenizer ?? oracle.default.Tokenizer;

const tokenizer = new Tokenizer(JSON.parse(readFileSync(tokenizerPath, 'utf8')), {});
const lines = readFileSync(linesPath, 'utf8').split('\n');
if (lines.at(-1) === '') lines.pop();
for (const line of lines) process.stdout.write(`${JSON.stringify(tokenizer.encode(line).ids)}\n`);
