// The runtime in Node on generated models with the detector's inputs and outputs.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { makeDetectorModels, type DetectorModels } from '../../../../e2e/fakes/detector-models.mjs';
import { createDetector, detectorThreads, planarInput, runDetector } from './detector';

let models: DetectorModels;
beforeAll(() => {
  models = makeDetectorModels();
});
afterAll(() => models?.remove());

/** 640 × 640 RGBA with each quarter in one colour (top-left, top-right, bottom-left, bottom-right). */
function quarters(colours: [number, number, number][]): Uint8ClampedArray {
  const rgba = new Uint8ClampedArray(640 * 640 * 4);
  for (let y = 0; y < 640; y++) {
    for (let x = 0; x < 640; x++) {
      const colour = colours[(y < 320 ? 0 : 2) + (x < 320 ? 0 : 1)];
      rgba.set([...colour, 255], (y * 640 + x) * 4);
    }
  }
  return rgba;
}

describe('the detector runtime', () => {
  test('planar red, green and blue planes in row-major order, each byte / 255, alpha ignored', () => {
    const rgba = new Uint8ClampedArray(640 * 640 * 4);
    rgba.set([255, 51, 0, 7], 0);
    rgba.set([0, 0, 102, 9], (1 * 640 + 2) * 4); // row 1, column 2
    const input = planarInput(rgba);
    expect(input).toHaveLength(3 * 409_600);
    expect([input[0], input[409_600], input[819_200]]).toEqual([1, Math.fround(0.2), 0]);
    expect(input[819_200 + 642]).toBeCloseTo(0.4, 6);
  });

  test('the quadrant model finds each colour where it is, with the sizes passed as 64-bit integers', async () => {
    const detector = await createDetector(new Uint8Array(readFileSync(models.quadrants)));
    // red top-left (label 0: a balloon), green top-right (label 1), blue bottom-left (label 2), black bottom-right
    const regions = await runDetector(detector, planarInput(quarters([[255, 0, 0], [0, 255, 0], [0, 0, 255], [0, 0, 0]])));
    expect(regions).toEqual({ bubbles: [[0, 0, 500, 500]], texts: [[500, 0, 1000, 500], [0, 500, 500, 1000]] });
    const none = await runDetector(detector, planarInput(quarters([[0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0]])));
    expect(none).toEqual({ bubbles: [], texts: [] });
  });

  test('a file that is not a model fails to load', async () => {
    await expect(createDetector(new Uint8Array(readFileSync(models.broken)))).rejects.toThrow();
  });

  test.each([
    [false, 8, 1],
    [true, 8, 4],
    [true, 2, 2],
    [true, undefined, 1],
  ])('isolated %s with %s processors runs %i threads', (isolated, processors, threads) => {
    expect(detectorThreads(isolated, processors)).toBe(threads);
  });
});

describe('the shared detector', () => {
  test('callers during a load share it; a failed load is forgotten and the next call tries again', async () => {
    const { sharedDetector } = await import('./detector');
    const model = readFileSync(models.quadrants);
    const answers = [new Response('missing', { status: 404 }), new Response(model)];
    const asked: string[] = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = (async (url: string) => {
      asked.push(String(url));
      return answers.shift()!;
    }) as typeof fetch;
    try {
      const [a, b] = [sharedDetector(), sharedDetector()];
      expect(a).toBe(b);
      await expect(a).rejects.toThrow('检测模型 /models/detector-v4-s_int8.onnx 读取失败（404）');
      const loaded = await sharedDetector();
      expect(await sharedDetector()).toBe(loaded);
      expect(asked).toEqual(['/models/detector-v4-s_int8.onnx', '/models/detector-v4-s_int8.onnx']);
    } finally {
      globalThis.fetch = realFetch;
    }
  });
});
