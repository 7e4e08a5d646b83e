// The change to the renderer's worker gives the numbers of the renderer's own function, bit for
// bit, run on the renderer's own helpers taken from its pinned worker build.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PATCHED_TEXT_TRANSFORM, RENDERER_TEXT_TRANSFORM, patchPdfWorker } from '../../../pdfWorkerPatch';

const workerSource = readFileSync(join(__dirname, '../../../node_modules/pdfjs-dist/build/pdf.worker.mjs'), 'utf8');

/** A piece of the worker build from `start` to the first line that is exactly `end`. */
function piece(start: string, end: string): string {
  const at = workerSource.indexOf(start);
  expect(at).toBeGreaterThanOrEqual(0);
  return workerSource.slice(at, workerSource.indexOf(`\n${end}\n`, at) + end.length + 1);
}

const helpers = `${piece('function isArrayEqual(arr1, arr2) {', '}')}
const FONT_IDENTITY_MATRIX = [0.001, 0, 0, 0.001, 0, 0];
const Util = { ${piece('  static transform(m1, m2) {', '  }').replace('static ', '')} };`;

type Transform = (textState: unknown) => number[];
const build = (fn: string): Transform =>
  new Function('textState', `${helpers}\n${fn}\nreturn getCurrentTextTransform();`) as Transform;
const original = build(RENDERER_TEXT_TRANSFORM);
const patched = build(PATCHED_TEXT_TRANSFORM);

const plain = { isType3Font: false };
const type3 = { isType3Font: true, isCharBBox: false, bbox: [0, -200, 1000, 800] };
const type3Flat = { isType3Font: true, isCharBBox: true, bbox: [0, 0, 1000, 0] };

function state(font: object, fontSize: number, textHScale: number, textRise: number, textMatrix: number[], ctm: number[], fontMatrix = [0.001, 0, 0, 0.001, 0, 0]) {
  // The text state starts from a Float32Array; a drawn form's matrix is a plain array.
  return { font, fontSize, textHScale, textRise, textMatrix, ctm: new Float32Array(ctm) as ArrayLike<number>, fontMatrix };
}

/** A pseudo-random number in [-500, 500), the same on every run. */
let seed = 7;
const next = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31) * 1000 - 500;

describe('the patched text transform of the renderer\'s worker', () => {
  const I = [1, 0, 0, 1, 0, 0];
  it.each([
    ['identity', state(plain, 12, 1, 0, I, I)],
    ['moved and scaled', state(plain, 10.5, 0.9, 2.25, [1, 0, 0, 1, 72, 700], [0.75, 0, 0, -0.75, 0, 792])],
    ['rotated', state(plain, 9, 1, -1.5, [0, 1, -1, 0, 300, 20], [0.5, 0.5, -0.5, 0.5, 10, 10])],
    ['negative zeros', state(plain, -0, 1, -0, [-0, 0, 0, -0, -0, 0], [1, -0, -0, 1, 0, -0])],
    ['infinities and NaN', state(plain, Infinity, 1, NaN, [1, Infinity, 0, 1, 0, 0], [1, 0, NaN, 1, 0, 0])],
    ['NaN where the font scaling has a zero', state(plain, 12, 1, 0, [1, 0, NaN, 1, 0, 0], I)],
    ['NaN first in the text matrix', state(plain, 12, 1, 2, [NaN, 0, 0, 1, 0, 0], I)],
    ['a zero font size on a mirrored matrix', state(plain, 0, 1, 0, [-1, 0, 1, -1, 0, 0], [-1, 0, 0, 1, 0, 0])],
    ['a small Type 3 font scales by its glyph height', state(type3, 0.5, 1, 1, [2, 0, 0, 2, 5, 5], I, [0.01, 0, 0, 0.02, 0, 0])],
    ['a Type 3 font with a flat box is not scaled', state(type3Flat, 0.5, 1, 1, [2, 0, 0, 2, 5, 5], I, [0.01, 0, 0, 0.02, 0, 0])],
    ['a Type 3 font with the identity font matrix is not scaled', state(type3, 0.5, 1, 1, [2, 0, 0, 2, 5, 5], I)],
  ])('%s', (_, textState) => {
    const expected = original(textState);
    const got = patched(textState);
    expect(got).toHaveLength(6);
    got.forEach((value, i) => expect(Object.is(value, expected[i]), `element ${i}: ${value} / ${expected[i]}`).toBe(true));
  });

  it('gives the same numbers on a thousand random states', () => {
    for (let n = 0; n < 1000; n++) {
      const m = () => [next(), next(), next(), next(), next(), next()];
      const textState = state(n % 5 ? plain : type3, next() / 10, next() / 400, next() / 50, m(), m(), [next() / 1e4, 0, 0, next() / 1e4, 0, 0]);
      if (n % 2) textState.ctm = m();
      expect(patched(textState)).toEqual(original(textState));
    }
  });

  it('applies to the pinned worker build once, and refuses a build without the function', () => {
    const out = patchPdfWorker(workerSource);
    expect(out).toContain(PATCHED_TEXT_TRANSFORM);
    expect(out).not.toContain(RENDERER_TEXT_TRANSFORM);
    expect(() => patchPdfWorker(out)).toThrow(/pdfWorkerPatch/);
    expect(() => patchPdfWorker(workerSource + RENDERER_TEXT_TRANSFORM)).toThrow(/pdfWorkerPatch/);
  });
});
