import { describe, expect, it } from 'vitest';
import {
  analysePixels,
  analysisSize,
  balloonLayout,
  entryLayout,
  fallbackLayout,
  makePatch,
  MAX_GROW,
  patchGrowth,
  plainLayout,
  toPixelRect,
  type PageAnalysis,
  type Rect,
  type Rgb,
} from './analysis';
import { layoutTranslations, settledLayouts } from './layoutTranslations';
import { encodePatch, patchUrl } from './patchPng';
import { inflateSync } from 'node:zlib';
import type { TranslationEntry } from '../../library/records';

/** A page drawn in the test: W x H pixels of one colour, with shapes painted on. */
class TestPage {
  rgba: Uint8ClampedArray;
  constructor(
    readonly W: number,
    readonly H: number,
    ground: Rgb,
  ) {
    this.rgba = new Uint8ClampedArray(W * H * 4);
    this.fill({ x1: 0, y1: 0, x2: W, y2: H }, () => ground);
  }
  fill(r: Rect, colour: (x: number, y: number) => Rgb | null) {
    for (let y = r.y1; y < r.y2; y++) {
      for (let x = r.x1; x < r.x2; x++) {
        const c = colour(x, y);
        if (!c) continue;
        const j = (y * this.W + x) * 4;
        this.rgba.set([...c, 255], j);
      }
    }
    return this;
  }
  ellipse(cx: number, cy: number, rx: number, ry: number, c: Rgb) {
    return this.fill({ x1: cx - rx, y1: cy - ry, x2: cx + rx + 1, y2: cy + ry + 1 }, (x, y) =>
      ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1 ? c : null,
    );
  }
  /** Horizontal strokes two pixels high every four rows, standing in for lines of glyphs. */
  text(r: Rect, c: Rgb) {
    return this.fill(r, (_x, y) => ((y - r.y1) % 4 < 2 ? c : null));
  }
  analyse(): PageAnalysis {
    return analysePixels(this.rgba, this.W, this.H);
  }
}

/** RGBA of a patch's pixel at local position (x, y), its mask grown by `grow` pixels. */
const patchPixel = (patch: { width: number; height: number; levels: Uint8Array; colour: Rgb }, x: number, y: number, grow = 1) => {
  if (x < 0 || y < 0 || x >= patch.width || y >= patch.height) return [0, 0, 0, 0];
  const level = patch.levels[y * patch.width + x];
  return level && level <= grow + 1 ? [...patch.colour, 255] : [0, 0, 0, 0];
};

const WHITE: Rgb = [255, 255, 255];
const BLACK: Rgb = [0, 0, 0];
const perMille = (r: Rect, W: number, H: number): [number, number, number, number] => [
  (r.x1 / W) * 1000,
  (r.y1 / H) * 1000,
  (r.x2 / W) * 1000,
  (r.y2 / H) * 1000,
];

describe('page analysis', () => {
  it.each([
    ['a white page with black text', new TestPage(100, 100, WHITE).text({ x1: 10, y1: 10, x2: 90, y2: 40 }, BLACK), 204, 132.6],
    ['a dark page where no tenth reaches level 125', new TestPage(50, 50, [60, 60, 60]).fill({ x1: 0, y1: 0, x2: 50, y2: 4 }, () => [120, 120, 120]), 100, 65],
    ['a mid-grey page', new TestPage(40, 40, [200, 200, 200]), 160, 104],
  ])('%s: lightAt %d, inkAt %d', (_name, page, lightAt, inkAt) => {
    const a = page.analyse();
    expect(a.lightAt).toBeCloseTo(lightAt, 6);
    expect(a.inkAt).toBeCloseTo(inkAt, 6);
  });

  it('sizes the canvas at most 1600 px on the longer side, with defaults for an unknown size', () => {
    expect(analysisSize(3200, 2000)).toEqual({ W: 1600, H: 1000 });
    expect(analysisSize(800, 1200)).toEqual({ W: 800, H: 1200 });
    expect(analysisSize(0, 0)).toEqual({ W: 1000, H: 1400 });
  });

  it('turns per-mille boxes into half-open pixel rectangles of at least one pixel inside the canvas', () => {
    expect(toPixelRect([100, 200, 300, 400], 200, 100)).toEqual({ x1: 20, y1: 20, x2: 60, y2: 40 });
    expect(toPixelRect([1000, 1000, 1000, 1000], 200, 100)).toEqual({ x1: 199, y1: 99, x2: 200, y2: 100 });
    expect(toPixelRect([500, 500, 500, 500], 200, 100)).toEqual({ x1: 100, y1: 50, x2: 101, y2: 51 });
  });

  it('a patch grows its mask by one pixel, within its rectangle', () => {
    const mask = new Uint8Array(5 * 4);
    mask[0] = 1; // corner
    mask[2 * 5 + 3] = 1;
    const patch = makePatch(mask, null, { x1: 10, y1: 20, x2: 15, y2: 24 }, [1, 2, 3], 100, 100);
    const opaque: string[] = [];
    for (let y = 0; y < 4; y++) for (let x = 0; x < 5; x++) if (patchPixel(patch, x, y)[3]) opaque.push(`${x},${y}`);
    expect(opaque.sort()).toEqual(['0,0', '0,1', '1,0', '1,1', '2,1', '2,2', '2,3', '3,1', '3,2', '3,3', '4,1', '4,2', '4,3'].sort());
    expect(patchPixel(patch, 0, 0)).toEqual([1, 2, 3, 255]);
    expect(patch.rect).toEqual([0.1, 0.2, 0.05, 0.04]);
  });
});

describe('patch images', () => {
  /** The chunks of a data URL's PNG, by type. */
  const chunks = (url: string) => {
    expect(url.startsWith('data:image/png;base64,')).toBe(true);
    const file = Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
    const found = new Map<string, Buffer>();
    for (let pos = 8; pos < file.length; pos += 12 + file.readUInt32BE(pos)) {
      found.set(file.toString('latin1', pos + 4, pos + 8), file.subarray(pos + 8, pos + 8 + file.readUInt32BE(pos)));
    }
    return found;
  };

  it('are four-bit palette PNGs of the levels; the growth only changes which levels are opaque', async () => {
    const levels = new Uint8Array(5 * 2);
    levels.set([1, 2, 3, 0, 15, 0, 0, 4, 5, 1]);
    const patch = await encodePatch({ width: 5, height: 2, levels, colour: [12, 34, 56], rect: [0, 0, 0, 0], canvasWidth: 100 });
    const one = chunks(patchUrl(patch, 1));
    expect([...one.keys()]).toEqual(['IHDR', 'PLTE', 'tRNS', 'kpAd', 'IDAT', 'IEND']);
    expect([...one.get('IHDR')!]).toEqual([0, 0, 0, 5, 0, 0, 0, 2, 4, 3, 0, 0, 0]);
    expect([...one.get('PLTE')!.subarray(0, 6)]).toEqual([0, 0, 0, 12, 34, 56]);
    // Rows of a filter byte and three bytes of two pixels, the first pixel in the high half.
    expect([...inflateSync(one.get('IDAT')!)]).toEqual([0, 0x12, 0x30, 0xf0, 0, 0x00, 0x45, 0x10]);
    expect([...one.get('tRNS')!]).toEqual([0, 255, 255, ...Array(13).fill(0)]);
    const three = chunks(patchUrl(patch, 3));
    expect([...three.get('tRNS')!]).toEqual([0, 255, 255, 255, 255, ...Array(11).fill(0)]);
    expect(three.get('IDAT')).toEqual(one.get('IDAT'));
  });

  it('the growth follows the ratio of the analysis canvas to the shown page, one pixel more', () => {
    expect([1600, 1200, 800, 533, 400, 50].map((shown) => patchGrowth(1600, shown))).toEqual([1, 3, 3, 5, 5, 14]);
  });

  it('grown by g, a patch covers every pixel within g of its mask, but never crosses a pixel it may not paint', () => {
    // A wall down column 4 with a gap at the bottom row; the mask is one pixel left of it.
    const w = 9;
    const h = 5;
    const mask = new Uint8Array(w * h);
    mask[2 * w + 3] = 1;
    const allowed = new Uint8Array(w * h).fill(1);
    for (let y = 0; y < h - 1; y++) allowed[y * w + 4] = 0;
    const patch = makePatch(mask, allowed, { x1: 0, y1: 0, x2: w, y2: h }, [9, 9, 9], 100, 100);
    const painted = (grow: number) =>
      Array.from({ length: h }, (_, y) => Array.from({ length: w }, (_, x) => (patchPixel(patch, x, y, grow)[3] ? '#' : '.')).join(''));
    expect(painted(1)).toEqual(['.........', '..##.....', '..##.....', '..##.....', '.........']);
    // Around the wall through the gap: down past its end, then up the far side.
    expect(painted(3)).toEqual(['####.....', '####.....', '####.....', '####.#...', '######...']);
  });
});

describe('the balloon method', () => {
  // A white balloon on a grey screentone, two lines of black text in it.
  const W = 400;
  const H = 300;
  const tone = (x: number, y: number): Rgb => ((x + y) % 2 ? [90, 90, 90] : [170, 170, 170]);
  const balloonPage = () =>
    new TestPage(W, H, WHITE)
      .fill({ x1: 0, y1: 0, x2: W, y2: H }, tone)
      .ellipse(200, 150, 110, 80, [250, 248, 240])
      .text({ x1: 160, y1: 130, x2: 240, y2: 170 }, [20, 20, 30]);
  const text: Rect = { x1: 155, y1: 125, x2: 245, y2: 175 };
  const balloon: Rect = { x1: 90, y1: 70, x2: 311, y2: 231 };

  it('paints the text out in the balloon colour and sets the translation inside the balloon', () => {
    const a = balloonPage().analyse();
    const layout = balloonLayout(a, text, balloon)!;
    expect(layout).not.toBeNull();
    expect(layout.backdrop).toBeNull();
    expect(layout.color).toBe('rgb(20, 20, 30)');
    // Ink bounds: the strokes exactly (the last stroke is rows 166 and 167).
    expect(layout.ink.map((v, i) => Math.round(v * (i % 2 ? H : W)))).toEqual([160, 130, 80, 38]);
    // The area grows past the text but stays within the balloon.
    const [left, top, width, height] = layout.area;
    expect(left * W).toBeLessThan(160);
    expect(left * W).toBeGreaterThan(90);
    expect((left + width) * W).toBeLessThan(311);
    expect(top * H).toBeGreaterThan(70);
    expect((top + height) * H).toBeLessThan(231);
    // The patch covers every stroke pixel, in the balloon's colour, and nothing of the screentone.
    const patch = layout.patch!;
    const px = (x: number, y: number) => {
      const ox = Math.round(patch.rect[0] * W);
      const oy = Math.round(patch.rect[1] * H);
      return patchPixel(patch, x - ox, y - oy);
    };
    expect(px(200, 130)).toEqual([250, 248, 240, 255]);
    expect(px(239, 167)).toEqual([250, 248, 240, 255]);
    expect(px(200, 150)[3]).toBe(255); // between strokes, inside the grown mask
    expect(px(95, 75)[3]).toBe(0); // screentone beyond the balloon
    // However far it grows (for a page shown small), it stays inside the balloon.
    for (let y = 0; y < patch.height; y++) {
      for (let x = 0; x < patch.width; x++) {
        const gx = Math.round(patch.rect[0] * W) + x;
        const gy = Math.round(patch.rect[1] * H) + y;
        if (((gx - 200) / 111) ** 2 + ((gy - 150) / 81) ** 2 > 1) expect(patchPixel(patch, x, y, MAX_GROW)[3], `${gx}, ${gy}`).toBe(0);
      }
    }
  });

  it.each([
    // A light text box walled in by a black ring: the fill cannot leave it and covers under a quarter.
    [
      'fill under 25 %',
      () =>
        new TestPage(W, H, WHITE)
          .fill({ x1: 140, y1: 110, x2: 260, y2: 190 }, () => BLACK)
          .fill({ x1: 150, y1: 120, x2: 250, y2: 180 }, () => WHITE)
          .text({ x1: 170, y1: 135, x2: 230, y2: 165 }, BLACK),
      { x1: 150, y1: 120, x2: 250, y2: 180 },
    ],
    // A blank balloon: nothing becomes text.
    ['under 8 text pixels', () => new TestPage(W, H, [120, 120, 120]).ellipse(200, 150, 110, 80, WHITE), text],
  ])('gives up (%s) and the plain method lays the entry out', (_name, draw, t) => {
    const a = draw().analyse();
    expect(balloonLayout(a, t, balloon)).toBeNull();
    const entry = { box: perMille(t, W, H), bubble: perMille(balloon, W, H) };
    expect(entryLayout(a, entry)).toEqual({ ...plainLayout(a, toPixelRect(entry.box, W, H)), vertical: false });
  });
});

describe('the plain method', () => {
  it('a white caption box: a patch in the light colour, text in the ink colour', () => {
    const a = new TestPage(200, 200, [120, 120, 120])
      .fill({ x1: 40, y1: 40, x2: 160, y2: 100 }, () => [250, 250, 250])
      .text({ x1: 60, y1: 60, x2: 140, y2: 70 }, [10, 10, 10])
      .analyse();
    const layout = plainLayout(a, { x1: 50, y1: 50, x2: 150, y2: 90 });
    expect(layout.backdrop).toBeNull();
    expect(layout.color).toBe('rgb(10, 10, 10)');
    expect(layout.area).toEqual([0.25, 0.25, 0.5, 0.2]);
    expect(layout.ink).toEqual([0.3, 0.3, 0.4, 0.05]);
    const patch = layout.patch!;
    // G = T grown by 2 (6 % of 40, rounded), and the patch 14 more, room for its growth; its
    // first pixel is white ground: transparent.
    expect(patch.rect).toEqual([0.17, 0.17, 0.66, 0.36]);
    expect(patchPixel(patch, 0, 0)[3]).toBe(0);
    expect(patchPixel(patch, 60 - 34, 60 - 34)).toEqual([250, 250, 250, 255]);
  });

  it('a frame line crossing the grown box is no text: it stays, and the patch does not grow over it', () => {
    // A white panel with a black border line two pixels high running across the text box.
    const a = new TestPage(200, 200, WHITE)
      .fill({ x1: 0, y1: 79, x2: 200, y2: 81 }, () => [15, 15, 15])
      .text({ x1: 60, y1: 60, x2: 140, y2: 78 }, [10, 10, 10])
      .text({ x1: 60, y1: 84, x2: 140, y2: 100 }, [10, 10, 10])
      .analyse();
    const layout = plainLayout(a, { x1: 50, y1: 50, x2: 150, y2: 110 });
    const patch = layout.patch!;
    const at = (x: number, y: number, grow = 1) => patchPixel(patch, x - Math.round(patch.rect[0] * 200), y - Math.round(patch.rect[1] * 200), grow);
    for (const x of [40, 60, 100, 139, 160]) for (const y of [79, 80]) expect(at(x, y, MAX_GROW)[3], `${x}, ${y}`).toBe(0);
    expect(at(100, 60)).toEqual([255, 255, 255, 255]); // the text on either side is painted out
    expect(at(100, 84)).toEqual([255, 255, 255, 255]);
    expect(layout.ink).toEqual([0.3, 0.3, 0.4, 0.19]); // the ink bounds are the text's, not the line's
  });

  it('white text on a black caption: a black patch and the light text colour', () => {
    const a = new TestPage(200, 200, WHITE)
      .fill({ x1: 40, y1: 40, x2: 160, y2: 100 }, () => BLACK)
      .text({ x1: 60, y1: 60, x2: 140, y2: 70 }, [240, 240, 240])
      .analyse();
    const layout = plainLayout(a, { x1: 50, y1: 50, x2: 150, y2: 90 });
    expect(layout.color).toBe('rgb(240, 240, 240)');
    expect(layout.ink).toEqual([0.3, 0.3, 0.4, 0.05]);
    expect(patchPixel(layout.patch!, 60 - 34, 60 - 34)).toEqual([0, 0, 0, 255]);
  });

  it.each([
    ['a light screentone', [230, 230, 230] as Rgb, [120, 120, 120] as Rgb, 'rgb(175, 175, 175)', '#111'],
    ['a dark screentone', [30, 30, 30] as Rgb, [140, 140, 140] as Rgb, 'rgb(85, 85, 85)', '#fff'],
  ])('text on %s: a solid backdrop in the mean colour', (_name, even, odd, backdrop, color) => {
    // White page margins keep the light level at 255; the box lies on the tone.
    const a = new TestPage(200, 200, WHITE)
      .fill({ x1: 20, y1: 20, x2: 180, y2: 180 }, (x, y) => ((x + y) % 2 ? odd : even))
      .analyse();
    const layout = plainLayout(a, { x1: 50, y1: 50, x2: 150, y2: 150 });
    expect(layout).toEqual({ area: [0.25, 0.25, 0.5, 0.5], ink: [0.25, 0.25, 0.5, 0.5], patch: null, backdrop, color });
  });

  it('a text box is vertical from 0.9 of its width in height', () => {
    const a = new TestPage(1000, 1000, WHITE).analyse();
    expect(entryLayout(a, { box: [0, 0, 100, 90], bubble: null }).vertical).toBe(true);
    expect(entryLayout(a, { box: [0, 0, 101, 90], bubble: null }).vertical).toBe(false);
  });
});

describe('when the page cannot be analysed', () => {
  const entry = (box: [number, number, number, number]): TranslationEntry => ({
    box,
    bubble: null,
    kind: 'dialogue',
    speaker: '',
    original: '',
    translation: '',
  });

  it('every entry becomes a white box with dark text over its box', () => {
    expect(fallbackLayout(entry([100, 200, 300, 600]))).toEqual({
      area: [0.1, 0.2, 0.2, 0.4],
      ink: [0.1, 0.2, 0.2, 0.4],
      patch: null,
      backdrop: '#fff',
      color: '#111',
      vertical: true,
    });
    expect(fallbackLayout(entry([0, 0, 300, 200])).vertical).toBe(false);
  });

  it('an image that cannot be loaded fails the layout, and its settled layouts are the fallback ones', async () => {
    const entries = [entry([100, 100, 200, 150]), entry([500, 500, 600, 900])];
    await expect(layoutTranslations('blob:nothing-here', entries)).rejects.toThrow();
    expect(settledLayouts('blob:nothing-here', entries)).toEqual(entries.map(fallbackLayout));
    expect(settledLayouts('blob:nothing-here', [...entries])).toBeNull(); // another record: not this one's
  });
});
