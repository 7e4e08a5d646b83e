// Builds entry.ts into one classic script (global KQParse) with the web project's own Vite.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const webDir = fileURLToPath(new URL('../../../web/', import.meta.url));
const entry = fileURLToPath(new URL('./entry.ts', import.meta.url));

let cached;
export function parserBundle() {
  cached ??= (async () => {
    const require = createRequire(webDir + 'package.json');
    const { build } = await import(require.resolve('vite'));
    const result = await build({
      configFile: false,
      root: webDir,
      logLevel: 'silent',
      define: { 'process.env.NODE_ENV': '"production"' },
      build: {
        write: false,
        minify: false,
        emptyOutDir: false,
        lib: { entry, formats: ['iife'], name: 'KQParseBundle', fileName: () => 'parse.js' },
      },
    });
    const outputs = Array.isArray(result) ? result : [result];
    const chunk = outputs.flatMap((o) => o.output).find((o) => o.type === 'chunk');
    if (!chunk) throw new Error('the parser bundle has no script');
    return chunk.code;
  })();
  return cached;
}
