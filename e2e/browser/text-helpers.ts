// The text harness served from its sources by a Vite dev server of the test worker's own, and
// books put into Chromium's real IndexedDB through the library database module.
import { expect, type Page } from '@playwright/test';
import { createServer, type ViteDevServer } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export async function startHarness(): Promise<{ server: ViteDevServer; origin: string }> {
  const repo = fileURLToPath(new URL('../..', import.meta.url));
  const server = await createServer({
    configFile: false,
    root: path.join(repo, 'e2e/browser/text-harness'),
    cacheDir: path.join(repo, 'build', `vite-text-harness-${process.pid}`),
    plugins: [react()],
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, fs: { allow: [repo] }, hmr: false },
    optimizeDeps: { include: ['react', 'react-dom', 'react-dom/client', 'react/jsx-dev-runtime', 'idb', '@zip.js/zip.js'] },
  });
  await server.listen();
  return { server, origin: server.resolvedUrls!.local[0].replace(/\/$/, '') };
}

export async function openHarness(page: Page, origin: string) {
  await page.goto(`${origin}/index.html`);
  await expect(page.locator('body[data-ready="1"]')).toBeAttached({ timeout: 30_000 });
}

export async function addBook(page: Page, id: string, title: string, bytes: Buffer, text?: object) {
  await page.evaluate(
    ([id, title, b64, text]) => window.harness.addBook(id as string, title as string, b64 as string, text as never),
    [id, title, bytes.toString('base64'), text ?? null] as const,
  );
}

/** The stored text state of a book. */
export async function storedText(page: Page, id: string) {
  return page.evaluate(async (id) => (await window.harness.book(id))?.text ?? null, id);
}
