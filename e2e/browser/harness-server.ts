// A test harness page (a folder under e2e/browser with its index.html) served from its sources
// by a Vite dev server of the test worker's own, with a dependency cache removed on close.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

export interface HarnessServer {
  origin: string;
  close(): Promise<void>;
}

const repo = fileURLToPath(new URL('../..', import.meta.url));

/**
 * Serves e2e/browser/<folder>; `deps` are the packages to pre-bundle besides React, `plugins` and
 * `alias` are added to the server's.
 */
export async function serveHarness(
  folder: string,
  deps: string[] = [],
  { plugins = [], alias = {} }: { plugins?: Plugin[]; alias?: Record<string, string> } = {},
): Promise<HarnessServer> {
  const cacheDir = await mkdtemp(path.join(tmpdir(), `kq-${folder}-`));
  const server = await createServer({
    configFile: false,
    root: path.join(repo, 'e2e/browser', folder),
    cacheDir,
    plugins: [react(), ...plugins],
    resolve: { alias },
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, fs: { allow: [repo] }, hmr: false },
    optimizeDeps: { include: ['react', 'react-dom', 'react-dom/client', 'react/jsx-dev-runtime', ...deps] },
  });
  await server.listen();
  return {
    origin: server.resolvedUrls!.local[0].replace(/\/$/, ''),
    async close() {
      await server.close();
      await rm(cacheDir, { recursive: true, force: true });
    },
  };
}
