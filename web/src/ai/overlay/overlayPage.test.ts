// The analysis over a generated page of every kind of text it meets (balloons of vertical and
// horizontal text, a black balloon, a framed caption, sound effects on a flat grey and on a
// screentone): against the generator's own masks, each patch covers all of its source ink, grown
// for a page shown at a third of its size, and paints no pixel of an outline or a frame line.
import { describe, expect, it } from 'vitest';
import { overlayTestPage } from '../../../../e2e/browser/comic-page-fixtures.mjs';
import { analysePixels, entryLayout, MAX_GROW, patchGrowth, type DraftLayout } from './analysis';

const page = overlayTestPage();
const { width: W, height: H } = page;
const rgba = new Uint8ClampedArray(W * H * 4);
for (let i = 0; i < W * H; i++) rgba.set([page.rgb[i * 3], page.rgb[i * 3 + 1], page.rgb[i * 3 + 2], 255], i * 4);
const analysis = analysePixels(rgba, W, H);
// Both ways a record comes: boxes from the model alone (the plain method), and the detector's
// text boxes with their balloons (the balloon method where it can).
const ways = [
  ['boxes from the model', page.entries.map((e) => entryLayout(analysis, e))],
  ["the detector's balloons", page.detected.map((e) => entryLayout(analysis, e))],
] as const;
const layouts: DraftLayout[] = ways[0][1];

/** Whether the entry's patch paints page pixel p when grown by `grow`. */
function paints(layout: DraftLayout, p: number, grow: number): boolean {
  const patch = layout.patch;
  if (!patch) return false;
  const x = (p % W) - Math.round(patch.rect[0] * W);
  const y = Math.floor(p / W) - Math.round(patch.rect[1] * H);
  if (x < 0 || y < 0 || x >= patch.width || y >= patch.height) return false;
  const level = patch.levels[y * patch.width + x];
  return level > 0 && level <= grow + 1;
}

/** Whether the entry's backdrop box (its area and the ring of 3 px) covers page pixel p. */
function boxed(layout: DraftLayout, p: number): boolean {
  if (!layout.backdrop) return false;
  const [l, t, w, h] = layout.area;
  const x = p % W;
  const y = Math.floor(p / W);
  return x >= l * W - 3 && x < (l + w) * W + 3 && y >= t * H - 3 && y < (t + h) * H + 3;
}

describe('a generated page of every kind', () => {
  it('lays out each kind with its method: patches on light and dark grounds, boxes on grey and tone', () => {
    expect(layouts.map((l) => (l.patch ? `patch ${l.patch.colour.join(',')}` : 'box'))).toEqual([
      'patch 255,255,255',
      'patch 255,255,255',
      'patch 10,10,10',
      'patch 255,255,255',
      'box',
      'box',
    ]);
  });

  describe.each(ways)('with %s', (_way, laid) => {
    it.each(page.entries.map((e, i) => [e.original, i] as const))('%s: every source ink pixel is painted out at every growth', (_name, i) => {
      for (const grow of [1, patchGrowth(W, W / 3), MAX_GROW]) {
        const left = page.masks.ink[i].filter((p) => !paints(laid[i], p, grow) && !boxed(laid[i], p));
        expect(left.length, `grown by ${grow}`).toBe(0);
      }
    });

    it('no patch paints an outline or a frame line, even grown for a third of the size', () => {
      const grow = patchGrowth(W, W / 3);
      for (const [name, pixels] of [['outline', page.masks.outline], ['frame', page.masks.frame]] as const) {
        const painted = pixels.filter((p) => laid.some((l) => paints(l, p, grow)));
        expect(painted.length, name).toBe(0);
      }
    });
  });
});
