// How each translated text is painted over its page, worked out from the page's pixels: the area
// the translation is set in, the bounds of the source text, and a patch that paints the source
// text out in the balloon's colour (or else a solid box). Pure: runs on the page or in a worker.
//
// Pixel rectangles are half-open (x1 <= x < x2, y1 <= y < y2) in pixels of the analysis canvas.
import type { Box, TranslationEntry } from '../../library/records';

/** Longer side of the analysis canvas at most. */
export const ANALYSIS_MAX_SIDE = 1600;

export interface PageAnalysis {
  W: number;
  H: number;
  rgba: Uint8ClampedArray;
  lum: Uint8Array;
  /** Luminance at or above which a pixel counts as light. */
  lightAt: number;
  /** Luminance below which a pixel counts as ink. */
  inkAt: number;
}

export interface Rect {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

/** [left, top, width, height] as fractions of the page. */
export type Fractions = [number, number, number, number];

export type Rgb = [number, number, number];

/**
 * Most pixels of the analysis canvas a patch grows its text mask by. The page may be shown far
 * smaller than it was analysed, and then one shown pixel blends several analysed ones: the mask
 * must grow by about that ratio, or the scaled-down strokes show around the scaled-down patch.
 */
export const MAX_GROW = 14;

/**
 * A patch before it is encoded, over its rectangle (row by row): for every pixel, 0 when no
 * growth paints it, else 1 + its distance from the text mask (in steps to any of the eight
 * neighbours, never through a pixel the patch may not paint, such as a balloon's outline), up to
 * MAX_GROW. Grown by g, the patch paints in `colour` every pixel whose distance is at most g.
 */
export interface PatchPixels {
  width: number;
  height: number;
  levels: Uint8Array;
  colour: Rgb;
  rect: Fractions;
  /** Width of the analysis canvas, to which the growth is relative. */
  canvasWidth: number;
}

/** An encoded patch: a PNG whose pixels hold their levels, so any growth is a change of palette. */
export interface Patch {
  rect: Fractions;
  colour: Rgb;
  canvasWidth: number;
  width: number;
  height: number;
  /** Base64 of the PNG after its palette chunks (image data and end); see patchPng. */
  body: string;
}

export interface BubbleLayout {
  area: Fractions;
  ink: Fractions;
  patch: Patch | null;
  backdrop: string | null;
  color: string;
  vertical: boolean;
}

/** A layout whose patch is still raw pixels (what the analysis itself produces). */
export type DraftLayout = Omit<BubbleLayout, 'patch'> & { patch: PatchPixels | null };

const WHITE: Rgb = [255, 255, 255];
const BLACK: Rgb = [0, 0, 0];
const DARK_TEXT: Rgb = [17, 17, 17];

const LABEL_NONE = 0;
const LABEL_BALLOON = 1;
const LABEL_OUTSIDE = 2;
const LABEL_TEXT = 3;

/** Size of the analysis canvas for an image of the given natural size (0: unknown). */
export function analysisSize(naturalWidth: number, naturalHeight: number): { W: number; H: number } {
  const w = naturalWidth || 1000;
  const h = naturalHeight || 1400;
  const scale = Math.min(1, ANALYSIS_MAX_SIDE / Math.max(w, h, 1));
  return { W: Math.max(1, Math.round(w * scale)), H: Math.max(1, Math.round(h * scale)) };
}

export const luminance = (r: number, g: number, b: number) => (77 * r + 150 * g + 29 * b) >> 8;

/** Luminance, its light level and the two thresholds of a W x H page of RGBA pixels. */
export function analysePixels(rgba: Uint8ClampedArray, W: number, H: number): PageAnalysis {
  const n = W * H;
  const lum = new Uint8Array(n);
  const histogram = new Uint32Array(256);
  for (let i = 0, j = 0; i < n; i++, j += 4) {
    const l = (77 * rgba[j] + 150 * rgba[j + 1] + 29 * rgba[j + 2]) >> 8;
    lum[i] = l;
    histogram[l]++;
  }
  // The highest level such that more than a tenth of the page is at least that bright.
  let light = 0;
  let running = 0;
  for (let level = 255; level > 0; level--) {
    running += histogram[level];
    if (running > 0.1 * n) {
      light = level;
      break;
    }
  }
  const lightAt = Math.max(100, 0.8 * light);
  return { W, H, rgba, lum, lightAt, inkAt: 0.65 * lightAt };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A per-mille box as a pixel rectangle of at least one pixel inside the canvas. */
export function toPixelRect(box: Box, W: number, H: number): Rect {
  const x1 = clamp(Math.round((box[0] / 1000) * W), 0, W - 1);
  const y1 = clamp(Math.round((box[1] / 1000) * H), 0, H - 1);
  const x2 = Math.max(x1 + 1, Math.min(W, Math.round((box[2] / 1000) * W)));
  const y2 = Math.max(y1 + 1, Math.min(H, Math.round((box[3] / 1000) * H)));
  return { x1, y1, x2, y2 };
}

export function toFractions(r: Rect, W: number, H: number): Fractions {
  return [r.x1 / W, r.y1 / H, (r.x2 - r.x1) / W, (r.y2 - r.y1) / H];
}

/** Running channel sums of a set of pixels, for their mean colour. */
class ColourSum {
  r = 0;
  g = 0;
  b = 0;
  count = 0;
  add(rgba: Uint8ClampedArray, pixel: number) {
    const j = pixel * 4;
    this.r += rgba[j];
    this.g += rgba[j + 1];
    this.b += rgba[j + 2];
    this.count++;
  }
}

/** The mean colour of the pixels summed, each channel rounded; none for an empty set. */
export function meanColour(sum: ColourSum): Rgb | null {
  if (!sum.count) return null;
  return [Math.round(sum.r / sum.count), Math.round(sum.g / sum.count), Math.round(sum.b / sum.count)];
}

export const rgbText = ([r, g, b]: Rgb) => `rgb(${r}, ${g}, ${b})`;

/** The most common luminance level among the pixels summed, and the mean colour of the pixels at it. */
class GroundColour {
  private counts = new Uint32Array(256);
  private sums = new Float64Array(256 * 3);
  count = 0;
  add(rgba: Uint8ClampedArray, lum: Uint8Array, pixel: number) {
    const l = lum[pixel];
    const j = pixel * 4;
    this.counts[l]++;
    this.sums[l * 3] += rgba[j];
    this.sums[l * 3 + 1] += rgba[j + 1];
    this.sums[l * 3 + 2] += rgba[j + 2];
    this.count++;
  }
  /**
   * The ground of a balloon or box: its most common level, so that anti-aliased edges and stray
   * grey pixels do not pull the patch colour away from the paper's own.
   */
  colour(): Rgb | null {
    if (!this.count) return null;
    let best = 0;
    for (let l = 1; l < 256; l++) if (this.counts[l] > this.counts[best]) best = l;
    const n = this.counts[best];
    return [Math.round(this.sums[best * 3] / n), Math.round(this.sums[best * 3 + 1] / n), Math.round(this.sums[best * 3 + 2] / n)];
  }
}

/**
 * The patch over rectangle `q` (mask and `allowed` row by row over q): each pixel's level is its
 * distance from the mask, stepping to any of the eight neighbours through allowed pixels only
 * (all of q when `allowed` is null). Grown by one, the mask pixels and their eight neighbours
 * are painted.
 */
export function makePatch(mask: Uint8Array, allowed: Uint8Array | null, q: Rect, colour: Rgb, W: number, H: number): PatchPixels {
  const w = q.x2 - q.x1;
  const h = q.y2 - q.y1;
  const n = w * h;
  const levels = new Uint8Array(n);
  const queue = new Int32Array(n);
  let tail = 0;
  for (let i = 0; i < n; i++) {
    if (!mask[i]) continue;
    levels[i] = 1;
    queue[tail++] = i;
  }
  // Breadth first: every pixel is reached first at its least distance.
  for (let head = 0; head < tail; head++) {
    const p = queue[head];
    const level = levels[p];
    if (level > MAX_GROW) continue;
    const x = p % w;
    const y = (p - x) / w;
    for (let dy = -1; dy <= 1; dy++) {
      const ny = y + dy;
      if (ny < 0 || ny >= h) continue;
      for (let dx = -1; dx <= 1; dx++) {
        const nx = x + dx;
        if (nx < 0 || nx >= w) continue;
        const np = ny * w + nx;
        if (levels[np] || (allowed && !allowed[np])) continue;
        levels[np] = level + 1;
        queue[tail++] = np;
      }
    }
  }
  return { width: w, height: h, levels, colour, rect: toFractions(q, W, H), canvasWidth: W };
}

/**
 * How far a patch grows its mask (in pixels of the analysis canvas) when the page is shown
 * `shownWidth` device pixels wide: one pixel at full size or larger, else one pixel
 * more than the analysed pixels that one shown pixel blends.
 */
export function patchGrowth(canvasWidth: number, shownWidth: number): number {
  const ratio = canvasWidth / Math.max(shownWidth, 1);
  if (!(ratio > 1)) return 1;
  return Math.min(MAX_GROW, Math.ceil(ratio) + 1);
}

/** Bounds that grow pixel by pixel; empty until the first pixel. */
class Bounds {
  x1 = Infinity;
  y1 = Infinity;
  x2 = -Infinity;
  y2 = -Infinity;
  add(x: number, y: number) {
    if (x < this.x1) this.x1 = x;
    if (y < this.y1) this.y1 = y;
    if (x + 1 > this.x2) this.x2 = x + 1;
    if (y + 1 > this.y2) this.y2 = y + 1;
  }
  get empty() {
    return this.x2 < this.x1;
  }
  rect(): Rect {
    return { x1: this.x1, y1: this.y1, x2: this.x2, y2: this.y2 };
  }
}

/**
 * The balloon method: flood-fills the balloon's inside from the core of the text rectangle `t`,
 * takes what the fill encloses near the text as the source text, and grows the largest free area
 * around it inside the balloon. Nothing when the balloon cannot be made out.
 */
export function balloonLayout(a: PageAnalysis, t: Rect, b: Rect): Omit<DraftLayout, 'vertical'> | null {
  const { W, H, lum, rgba, lightAt, inkAt } = a;
  const o: Rect = {
    x1: Math.max(0, Math.min(t.x1, b.x1) - 2),
    y1: Math.max(0, Math.min(t.y1, b.y1) - 2),
    x2: Math.min(W, Math.max(t.x2, b.x2) + 2),
    y2: Math.min(H, Math.max(t.y2, b.y2) + 2),
  };
  const ow = o.x2 - o.x1;
  const oh = o.y2 - o.y1;
  const labels = new Uint8Array(ow * oh);

  // Polarity from the text rectangle: a light balloon when at least half of it is light.
  let lightCount = 0;
  for (let y = t.y1; y < t.y2; y++) for (let x = t.x1; x < t.x2; x++) if (lum[y * W + x] >= lightAt) lightCount++;
  const lightBalloon = lightCount >= ((t.x2 - t.x1) * (t.y2 - t.y1)) / 2;
  // Background-like: light in a light balloon, not light in a dark one (one byte per pixel of O).
  const background = new Uint8Array(ow * oh);
  for (let r = 0; r < oh; r++) {
    const row = (o.y1 + r) * W + o.x1;
    for (let c = 0; c < ow; c++) if (lum[row + c] >= lightAt === lightBalloon) background[r * ow + c] = 1;
  }

  // Seeds: the background-like pixels of the text rectangle's core.
  const stack = new Int32Array(ow * oh);
  let top = 0;
  const sx = Math.floor(0.15 * (t.x2 - t.x1));
  const sy = Math.floor(0.15 * (t.y2 - t.y1));
  for (let y = t.y1 + sy; y < t.y2 - sy; y++) {
    for (let x = t.x1 + sx; x < t.x2 - sx; x++) {
      const local = (y - o.y1) * ow + (x - o.x1);
      if (!background[local]) continue;
      labels[local] = LABEL_BALLOON;
      stack[top++] = local;
    }
  }
  let balloonPixels = top;
  const size = ow * oh;
  while (top > 0) {
    const p = stack[--top];
    const c = p % ow;
    let q = p - 1;
    if (c > 0 && labels[q] === LABEL_NONE && background[q]) {
      labels[q] = LABEL_BALLOON;
      stack[top++] = q;
      balloonPixels++;
    }
    q = p + 1;
    if (c < ow - 1 && labels[q] === LABEL_NONE && background[q]) {
      labels[q] = LABEL_BALLOON;
      stack[top++] = q;
      balloonPixels++;
    }
    q = p - ow;
    if (q >= 0 && labels[q] === LABEL_NONE && background[q]) {
      labels[q] = LABEL_BALLOON;
      stack[top++] = q;
      balloonPixels++;
    }
    q = p + ow;
    if (q < size && labels[q] === LABEL_NONE && background[q]) {
      labels[q] = LABEL_BALLOON;
      stack[top++] = q;
      balloonPixels++;
    }
  }
  if (balloonPixels < 0.25 * ow * oh) return null;

  // Outside: whatever the border of the work box reaches without crossing the balloon.
  const pushOutside = (q: number) => {
    if (labels[q] === LABEL_NONE) {
      labels[q] = LABEL_OUTSIDE;
      stack[top++] = q;
    }
  };
  for (let c = 0; c < ow; c++) {
    pushOutside(c);
    pushOutside((oh - 1) * ow + c);
  }
  for (let r = 0; r < oh; r++) {
    pushOutside(r * ow);
    pushOutside(r * ow + ow - 1);
  }
  while (top > 0) {
    const p = stack[--top];
    const c = p % ow;
    if (c > 0) pushOutside(p - 1);
    if (c < ow - 1) pushOutside(p + 1);
    if (p >= ow) pushOutside(p - ow);
    if (p + ow < size) pushOutside(p + ow);
  }

  // Classify: balloon samples, the text mask with its ink bounds and ink samples.
  const mx = Math.max(4, 0.2 * (t.x2 - t.x1));
  const my = Math.max(4, 0.2 * (t.y2 - t.y1));
  const mask = new Uint8Array(ow * oh);
  const balloonGround = new GroundColour();
  const inkSum = new ColourSum();
  const ink = new Bounds();
  let textPixels = 0;
  for (let r = 0; r < oh; r++) {
    const y = o.y1 + r;
    for (let c = 0; c < ow; c++) {
      const x = o.x1 + c;
      const local = r * ow + c;
      const pixel = y * W + x;
      const label = labels[local];
      if (label === LABEL_BALLOON) {
        if (balloonGround.count < 4000 && (c + r) % 3 === 0) balloonGround.add(rgba, lum, pixel);
        continue;
      }
      if (label === LABEL_OUTSIDE) {
        const deepInText = x >= t.x1 + 2 && x < t.x2 - 2 && y >= t.y1 + 2 && y < t.y2 - 2;
        if (!deepInText || background[local]) continue;
      } else if (x < t.x1 - mx || x >= t.x2 + mx || y < t.y1 - my || y >= t.y2 + my) {
        labels[local] = LABEL_OUTSIDE;
        continue;
      }
      labels[local] = LABEL_TEXT;
      mask[local] = 1;
      textPixels++;
      ink.add(x, y);
      const isInk = lightBalloon ? lum[pixel] < inkAt : lum[pixel] >= lightAt;
      if (isInk) inkSum.add(rgba, pixel);
    }
  }
  if (textPixels < 8) return null;
  const inkRect = ink.rect();

  // Summed-area table of the outside pixels: whether a rectangle holds one, in four lookups.
  const sw = ow + 1;
  const sat = new Int32Array(sw * (oh + 1));
  for (let r = 0; r < oh; r++) {
    let row = 0;
    for (let c = 0; c < ow; c++) {
      if (labels[r * ow + c] === LABEL_OUTSIDE) row++;
      sat[(r + 1) * sw + c + 1] = sat[r * sw + c + 1] + row;
    }
  }
  const holdsOutside = (x1: number, y1: number, x2: number, y2: number) =>
    sat[y2 * sw + x2] - sat[y1 * sw + x2] - sat[y2 * sw + x1] + sat[y1 * sw + x1] > 0;

  let area: Rect;
  const rr = { x1: inkRect.x1 - o.x1, y1: inkRect.y1 - o.y1, x2: inkRect.x2 - o.x1, y2: inkRect.y2 - o.y1 };
  if (holdsOutside(rr.x1, rr.y1, rr.x2, rr.y2)) {
    const cx = Math.floor((rr.x1 + rr.x2) / 2);
    const cy = Math.floor((rr.y1 + rr.y2) / 2);
    rr.x1 = cx;
    rr.x2 = cx + 1;
    rr.y1 = cy;
    rr.y2 = cy + 1;
  }
  if (!holdsOutside(rr.x1, rr.y1, rr.x2, rr.y2)) {
    // Grow the free rectangle greedily, sides in turn, at rates that follow the work box's shape.
    const longer = Math.max(ow, oh);
    const hRate = ow / longer;
    const vRate = oh / longer;
    let hAcc = 0;
    let vAcc = 0;
    for (let step = ow + oh; step > 0; step--) {
      hAcc += hRate;
      vAcc += vRate;
      if (hAcc >= 1) {
        hAcc -= 1;
        if (rr.x1 > 0 && !holdsOutside(rr.x1 - 1, rr.y1, rr.x1, rr.y2)) rr.x1--;
        if (rr.x2 < ow && !holdsOutside(rr.x2, rr.y1, rr.x2 + 1, rr.y2)) rr.x2++;
      }
      if (vAcc >= 1) {
        vAcc -= 1;
        if (rr.y1 > 0 && !holdsOutside(rr.x1, rr.y1 - 1, rr.x2, rr.y1)) rr.y1--;
        if (rr.y2 < oh && !holdsOutside(rr.x1, rr.y2, rr.x2, rr.y2 + 1)) rr.y2++;
      }
    }
    const inset = Math.max(2, Math.round(0.06 * Math.min(rr.x2 - rr.x1, rr.y2 - rr.y1)));
    area = {
      x1: Math.min(inkRect.x1, o.x1 + rr.x1 + inset),
      y1: Math.min(inkRect.y1, o.y1 + rr.y1 + inset),
      x2: Math.max(inkRect.x2, o.x1 + rr.x2 - inset),
      y2: Math.max(inkRect.y2, o.y1 + rr.y2 - inset),
    };
  } else {
    area = inkRect;
  }

  const patchColour = balloonGround.colour() ?? (lightBalloon ? WHITE : BLACK);
  const textColour = meanColour(inkSum) ?? (lightBalloon ? DARK_TEXT : WHITE);
  // The patch grows inside the balloon only: its outline and what lies beyond stay as drawn.
  const allowed = new Uint8Array(ow * oh);
  for (let i = 0; i < allowed.length; i++) allowed[i] = labels[i] === LABEL_OUTSIDE ? 0 : 1;
  return {
    area: toFractions(area, W, H),
    ink: toFractions(inkRect, W, H),
    patch: makePatch(mask, allowed, o, patchColour, W, H),
    backdrop: null,
    color: rgbText(textColour),
  };
}

const G_NONE = 0;
const G_INSIDE = 1;
const G_OUTSIDE = 2;
const G_FRAME = 3;

/**
 * The plain method's mask over box `g` on a light (or dark) ground: every pixel that is not
 * ground, but not
 * - frame lines: straight runs of non-ground pixels from an edge of the box over at least half
 *   of it (panel and caption borders that the box happens to cross), and
 * - what lies beyond a balloon's or a caption's outline when the box reaches it: the ground
 *   around the text is flood-filled from the middle of the text box, as the balloon method does,
 *   and whatever the box's edges reach without crossing that fill is outside.
 * The patch may grow over neither. Its rectangle reaches MAX_GROW past the box where nothing
 * walls it in, so that the grown mask is not cut off at the box's edge.
 */
function groundMask(a: PageAnalysis, t: Rect, g: Rect, lightGround: boolean) {
  const { W, H, lum, rgba, lightAt, inkAt } = a;
  const gw = g.x2 - g.x1;
  const gh = g.y2 - g.y1;
  const n = gw * gh;
  const isGround = lightGround ? (l: number) => l >= lightAt : (l: number) => l < inkAt;
  const isStrong = lightGround ? (l: number) => l < inkAt : (l: number) => l >= lightAt;
  const labels = new Uint8Array(n);
  const groundAt = new Uint8Array(n);
  for (let r = 0; r < gh; r++) {
    const row = (g.y1 + r) * W + g.x1;
    for (let c = 0; c < gw; c++) if (isGround(lum[row + c])) groundAt[r * gw + c] = 1;
  }

  // Frame lines, along the rows and down the columns.
  const rowRun = Math.max(8, 0.5 * gw);
  for (let r = 0; r < gh; r++) {
    for (let c = 0; c < gw; ) {
      if (groundAt[r * gw + c]) {
        c++;
        continue;
      }
      let end = c;
      while (end < gw && !groundAt[r * gw + end]) end++;
      if ((c === 0 || end === gw) && end - c >= rowRun) for (let k = c; k < end; k++) labels[r * gw + k] = G_FRAME;
      c = end;
    }
  }
  const columnRun = Math.max(8, 0.5 * gh);
  for (let c = 0; c < gw; c++) {
    for (let r = 0; r < gh; ) {
      if (groundAt[r * gw + c]) {
        r++;
        continue;
      }
      let end = r;
      while (end < gh && !groundAt[end * gw + c]) end++;
      if ((r === 0 || end === gh) && end - r >= columnRun) for (let k = r; k < end; k++) labels[k * gw + c] = G_FRAME;
      r = end;
    }
  }

  // The ground around the text: filled from the core of the text box.
  const stack = new Int32Array(n);
  let top = 0;
  const sx = Math.floor(0.15 * (t.x2 - t.x1));
  const sy = Math.floor(0.15 * (t.y2 - t.y1));
  for (let y = t.y1 + sy; y < t.y2 - sy; y++) {
    for (let x = t.x1 + sx; x < t.x2 - sx; x++) {
      const local = (y - g.y1) * gw + (x - g.x1);
      if (!groundAt[local] || labels[local] !== G_NONE) continue;
      labels[local] = G_INSIDE;
      stack[top++] = local;
    }
  }
  let inside = top;
  /** Spreads `label` from the stacked pixels to their four neighbours with no label (ground ones only when asked). */
  const spread = (label: number, groundOnly: boolean) => {
    let count = 0;
    const visit = (q: number) => {
      if (labels[q] !== G_NONE || (groundOnly && !groundAt[q])) return;
      labels[q] = label;
      stack[top++] = q;
      count++;
    };
    while (top > 0) {
      const p = stack[--top];
      const c = p % gw;
      if (c > 0) visit(p - 1);
      if (c < gw - 1) visit(p + 1);
      if (p >= gw) visit(p - gw);
      if (p + gw < n) visit(p + gw);
    }
    return count;
  };
  inside += spread(G_INSIDE, true);

  // Outside: from the box's edges, starting at every pixel that is not ink (ground cut off from
  // the text's, a grey or a tone beyond an outline), and from the frame lines, spreading through
  // all that is not filled.
  const startOutside = (q: number) => {
    if (labels[q] !== G_NONE) return;
    if (isStrong(lum[(g.y1 + Math.floor(q / gw)) * W + g.x1 + (q % gw)])) return;
    labels[q] = G_OUTSIDE;
    stack[top++] = q;
  };
  for (let c = 0; c < gw; c++) {
    startOutside(c);
    startOutside((gh - 1) * gw + c);
  }
  for (let r = 0; r < gh; r++) {
    startOutside(r * gw);
    startOutside(r * gw + gw - 1);
  }
  // Frame lines lead outside as well (what they fence off from the text is beyond them).
  for (let i = 0; i < n; i++) if (labels[i] === G_FRAME) stack[top++] = i;
  let outside = top;
  outside += spread(G_OUTSIDE, false);
  // A few stray pixels at the edge are no outline; a fill that could not spread found no balloon.
  const clipped = inside >= 0.25 * n && outside >= Math.max(16, 0.02 * n);

  const grow = clipped ? 0 : MAX_GROW;
  const q: Rect = {
    x1: Math.max(0, g.x1 - grow),
    y1: Math.max(0, g.y1 - grow),
    x2: Math.min(W, g.x2 + grow),
    y2: Math.min(H, g.y2 + grow),
  };
  const qw = q.x2 - q.x1;
  const mask = new Uint8Array(qw * (q.y2 - q.y1));
  const allowed = new Uint8Array(mask.length).fill(1);
  const ground = new GroundColour();
  const ink = new Bounds();
  let interior = 0;
  for (let r = 0; r < gh; r++) {
    const y = g.y1 + r;
    for (let c = 0; c < gw; c++) {
      const x = g.x1 + c;
      const local = r * gw + c;
      const label = labels[local];
      const at = (y - q.y1) * qw + (x - q.x1);
      const pixel = y * W + x;
      if (label === G_FRAME || (clipped && label === G_OUTSIDE)) {
        allowed[at] = 0;
        continue;
      }
      interior++;
      if (groundAt[local]) {
        if (!clipped || label === G_INSIDE) ground.add(rgba, lum, pixel);
        continue;
      }
      mask[at] = 1;
      if (isStrong(lum[pixel])) ink.add(x, y);
    }
  }
  return { mask, allowed, q, ground, ink, clipped, interior };
}

/**
 * The plain method: over the text rectangle with a small margin, a ground that is mostly light or
 * mostly dark is patched in its own colour where the text is; a mixed ground gets a solid box.
 */
export function plainLayout(a: PageAnalysis, t: Rect): Omit<DraftLayout, 'vertical'> {
  const { W, H, lum, rgba, lightAt, inkAt } = a;
  const m = Math.max(2, Math.round(0.06 * Math.min(t.x2 - t.x1, t.y2 - t.y1)));
  const g: Rect = { x1: Math.max(0, t.x1 - m), y1: Math.max(0, t.y1 - m), x2: Math.min(W, t.x2 + m), y2: Math.min(H, t.y2 + m) };
  const gw = g.x2 - g.x1;
  const gh = g.y2 - g.y1;
  const lightSum = new ColourSum();
  const inkSum = new ColourSum();
  const allSum = new ColourSum();
  for (let y = g.y1; y < g.y2; y++) {
    for (let x = g.x1; x < g.x2; x++) {
      const pixel = y * W + x;
      allSum.add(rgba, pixel);
      if (lum[pixel] >= lightAt) lightSum.add(rgba, pixel);
      else if (lum[pixel] < inkAt) inkSum.add(rgba, pixel);
    }
  }
  const total = gw * gh;
  const lightGround = lightSum.count >= 0.6 * total;
  const darkGround = !lightGround && inkSum.count >= 0.6 * total;
  const textRect = toFractions(t, W, H);

  // A box round a whole balloon or caption is mixed only for what lies beyond its outline: inside
  // the outline (found from the middle of the text box as the balloon method does) the ground may
  // still be plain. The text box's polarity says which ground to look for, as in the balloon method.
  let found = lightGround || darkGround ? groundMask(a, t, g, lightGround) : null;
  let light = lightGround;
  if (!found) {
    let lightInText = 0;
    for (let y = t.y1; y < t.y2; y++) for (let x = t.x1; x < t.x2; x++) if (lum[y * W + x] >= lightAt) lightInText++;
    light = lightInText >= ((t.x2 - t.x1) * (t.y2 - t.y1)) / 2;
    const inner = groundMask(a, t, g, light);
    if (inner.clipped && inner.ground.count >= 0.6 * inner.interior) found = inner;
  }

  if (found) {
    const { mask, allowed, q, ground, ink } = found;
    const patchColour = ground.colour() ?? WHITE;
    const textColour = meanColour(light ? inkSum : lightSum) ?? (light ? DARK_TEXT : WHITE);
    return {
      area: textRect,
      ink: ink.empty ? textRect : toFractions(ink.rect(), W, H),
      patch: makePatch(mask, allowed, q, patchColour, W, H),
      backdrop: null,
      color: rgbText(textColour),
    };
  }

  const backdrop = meanColour(allSum) ?? WHITE;
  return {
    area: textRect,
    ink: textRect,
    patch: null,
    backdrop: rgbText(backdrop),
    color: luminance(...backdrop) >= 128 ? '#111' : '#fff',
  };
}

/** The layout of one entry over an analysed page: the balloon method where it can, else the plain one. */
export function entryLayout(a: PageAnalysis, entry: Pick<TranslationEntry, 'box' | 'bubble'>): DraftLayout {
  const t = toPixelRect(entry.box, a.W, a.H);
  const method = (entry.bubble && balloonLayout(a, t, toPixelRect(entry.bubble, a.W, a.H))) || plainLayout(a, t);
  return { ...method, vertical: t.y2 - t.y1 >= 0.9 * (t.x2 - t.x1) };
}

/** What every entry becomes when the page cannot be analysed: a white box with dark text over its box. */
export function fallbackLayout(entry: Pick<TranslationEntry, 'box'>): BubbleLayout {
  const [x1, y1, x2, y2] = entry.box;
  const rect: Fractions = [x1 / 1000, y1 / 1000, (x2 - x1) / 1000, (y2 - y1) / 1000];
  return { area: rect, ink: [...rect], patch: null, backdrop: '#fff', color: '#111', vertical: y2 - y1 >= x2 - x1 };
}
