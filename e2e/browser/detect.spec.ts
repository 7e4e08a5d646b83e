// Page preparation with the real detector runtime in Chromium, on a generated model that scores
// each quarter of the page by its red, green and blue (a wrong channel order, interleaved pixels or
// swapped axes would move or lose the detections).
import { copyFileSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, expect, type Page } from '@playwright/test';
import { makeDetectorModels, type DetectorModels } from '../fakes/detector-models.mjs';
import { ortEntry, pageAssets } from '../../web/pageAssets.ts';
import { serveHarness, type HarnessServer } from './harness-server';

let models: DetectorModels;
let modelsDir: string;
let server: HarnessServer;

test.beforeAll(async () => {
  models = makeDetectorModels();
  modelsDir = mkdtempSync(join(tmpdir(), 'kq-models-'));
  mkdirSync(modelsDir, { recursive: true });
  copyFileSync(models.quadrants, join(modelsDir, 'detector-v4-s_int8.onnx'));
  server = await serveHarness('detect-harness', [], { plugins: [pageAssets(modelsDir)], alias: { 'onnxruntime-web/wasm': ortEntry } });
});

test.afterAll(async () => {
  await server?.close();
  models?.remove();
  rmSync(modelsDir, { recursive: true, force: true });
});

async function prepare(page: Page, width: number, height: number, colours: string[], probes: [number, number][] = []) {
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => 'harness' in window);
  return page.evaluate(
    ([w, h, c, p]) => (window as any).harness.prepare(w, h, c, p),
    [width, height, colours, probes] as const,
  );
}

test('a page with a red, a green and a blue quarter gets three numbered marks in order', async ({ page }) => {
  // Probes: just inside the lone balloon's frame (top-left quarter shrunk by 18%) and the page centre.
  const result = await prepare(page, 1200, 800, ['#f00', '#0f0', '#00f', '#000'], [[0.0905, 0.25], [0.25, 0.25]]);
  expect([result.width, result.height]).toEqual([1200, 800]); // never enlarged
  expect(result.marks).toEqual([
    { box: [500, 0, 1000, 500], bubble: null }, // green: text, top edge 0
    { box: [90, 90, 410, 410], bubble: [0, 0, 500, 500] }, // red: a lone balloon, shrunk
    { box: [0, 500, 500, 1000], bubble: null }, // blue: text
  ]);
  expect(result.warnings).toEqual([]);
  expect(result.clean.colours[0][0]).toBeGreaterThan(200); // red page, no frame
  expect(result.marked).not.toBeNull();
  const [frame, inside] = result.marked!.colours;
  expect(frame[0]).toBeGreaterThan(180); // "#e11" frame line
  expect(frame[1] + frame[2]).toBeGreaterThan(20);
  expect(inside).toEqual(result.clean.colours[1]);
});

test('a page where nothing reaches the threshold has no marks and no marked copy', async ({ page }) => {
  const result = await prepare(page, 3136, 2000, ['#000', '#222', '#111', '#000']);
  expect([result.width, result.height]).toEqual([1568, 1000]);
  expect(result.marks).toEqual([]);
  expect(result.marked).toBeNull();
  expect(result.clean.width).toBe(1568);
});
