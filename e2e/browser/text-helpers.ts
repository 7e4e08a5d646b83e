// The text harness served from its sources by a Vite dev server of the test worker's own, and
// books put into Chromium's real IndexedDB through the library database module.
import { expect, type Page } from '@playwright/test';
import { serveHarness, type HarnessServer } from './harness-server';

export async function startHarness(): Promise<{ server: HarnessServer; origin: string }> {
  const server = await serveHarness('text-harness', ['idb', '@zip.js/zip.js']);
  return { server, origin: server.origin };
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
