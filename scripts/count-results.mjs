// Sums the per-suite counts that scripts/test-suites leaves behind and prints the final line.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
let passed = 0;
let failed = 0;
for (const name of readdirSync(dir).filter((n) => n.endsWith('.counts')).sort()) {
  const [p, f] = readFileSync(join(dir, name), 'utf8').trim().split(/\s+/).map(Number);
  console.log(`${name.replace(/\.counts$/, '')}: ${p} passed, ${f} failed`);
  passed += p;
  failed += f;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
