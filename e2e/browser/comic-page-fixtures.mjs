// Generated comic pages for the translation overlay's tests and benchmark: a grey page with cream
// balloons, each holding a block of dark strokes where its source text stands, and the record
// entries that point at them (boxes in per mille of the page).
import { deflateSync } from 'node:zlib';

export const GROUND = [150, 150, 150];
export const BALLOON = [250, 246, 232];
export const INK = [25, 25, 25];

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An RGB raster (3 bytes a pixel, row by row) as a PNG file. */
export function rasterPng(width, height, rgb) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const raw = Buffer.alloc((1 + width * 3) * height);
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (1 + width * 3) + 1, y * width * 3, (y + 1) * width * 3);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/**
 * A page of `width` x `height` with the given balloons, each
 * { cx, cy, rx, ry, textWidth, textHeight, kind?, speaker?, original, translation }:
 * an ellipse in BALLOON with lines of INK strokes (2 px high every 5 px) in a text block centred
 * in it. Returns { png, entries, balloons } with the entries in balloon order.
 */
export function comicPage(width, height, balloons) {
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; i++) rgb.set(GROUND, i * 3);
  const put = (x, y, c) => rgb.set(c, (y * width + x) * 3);
  const perMille = (v, size) => Math.round((v / size) * 1000);
  const entries = [];
  for (const b of balloons) {
    for (let y = Math.max(0, b.cy - b.ry); y <= Math.min(height - 1, b.cy + b.ry); y++) {
      for (let x = Math.max(0, b.cx - b.rx); x <= Math.min(width - 1, b.cx + b.rx); x++) {
        if (((x - b.cx) / b.rx) ** 2 + ((y - b.cy) / b.ry) ** 2 <= 1) put(x, y, BALLOON);
      }
    }
    const tx = Math.round(b.cx - b.textWidth / 2);
    const ty = Math.round(b.cy - b.textHeight / 2);
    for (let y = ty; y < ty + b.textHeight; y++) {
      if ((y - ty) % 5 >= 2) continue;
      for (let x = tx; x < tx + b.textWidth; x++) put(x, y, INK);
    }
    entries.push({
      box: [perMille(tx, width), perMille(ty, height), perMille(tx + b.textWidth, width), perMille(ty + b.textHeight, height)],
      bubble: [perMille(b.cx - b.rx, width), perMille(b.cy - b.ry, height), perMille(b.cx + b.rx + 1, width), perMille(b.cy + b.ry + 1, height)],
      kind: b.kind ?? 'dialogue',
      speaker: b.speaker ?? '',
      original: b.original,
      translation: b.translation,
    });
  }
  return { png: rasterPng(width, height, rgb), entries, balloons };
}

/** A record of version 4 with the given entries. */
export const record = (bubbles, summary = '') => ({ version: 4, bubbles, terms: [], summary });

/**
 * A grid of `count` balloons on a page of `width` x `height` (the benchmark's busy page); pages of
 * another `seed` have text blocks of other sizes.
 */
export function busyPage(width, height, count, seed = 0) {
  const columns = Math.ceil(Math.sqrt((count * width) / height));
  const rows = Math.ceil(count / columns);
  const cw = Math.floor(width / columns);
  const ch = Math.floor(height / rows);
  // Text blocks and texts of differing sizes, so that the font-size caps differ from box to box.
  const lines = ['这是一句用来测速的台词，稍微长一点。', '测速台词', '你在说什么？', '那一天，我们第一次见面。', '快跑！'];
  const balloons = Array.from({ length: count }, (_, i) => ({
    cx: Math.round((i % columns) * cw + cw / 2),
    cy: Math.round(Math.floor(i / columns) * ch + ch / 2),
    rx: Math.round(cw * 0.42),
    ry: Math.round(ch * 0.4),
    textWidth: Math.round(cw * (0.35 + (i % 5) * 0.05 + ((seed * 7 + i * 3) % 11) * 0.004)),
    textHeight: Math.round(ch * (0.25 + (i % 3) * 0.06 + ((seed * 5 + i) % 13) * 0.003)),
    kind: i % 7 === 6 ? 'narration' : 'dialogue',
    original: 'これはテストのセリフです'.slice(0, 4 + (i % 9)),
    translation: lines[i % lines.length],
  }));
  return comicPage(width, height, balloons);
}

// ---- A page of the kinds of text a translated page meets, with the generator's own masks ----

/**
 * A white page of 1400 x 900 in one panel frame: on a flat grey area a white balloon of vertical
 * text (its box tight round the text) and a white balloon of horizontal text (its box spanning the
 * whole balloon, outline and grey corners included, as a model without the detector gives it); a
 * black balloon of white text; a white caption box with a black frame (its box reaching over the
 * frame); a sound effect on the flat grey and one on a screentone. Shapes are anti-aliased.
 * Returns { png, rgb, width, height, entries, detected, reply, masks } (`rgb` the raster, 3 bytes
 * a pixel) where `entries` are the record's boxes in per mille with their texts, `detected` the
 * same entries as a detector gives them (each text's own box and the balloon or caption round
 * it), `reply` the model's reply naming `entries` (no marks: the build has no detector), and `masks` the pixels (index y * width + x) of each entry's source ink
 * (`masks.ink[i]`), of the balloons' outlines (`masks.outline`) and of the frame lines
 * (`masks.frame`: the caption's and the panel's), each holding the pixels at least half covered.
 */
export function overlayTestPage() {
  const width = 1400;
  const height = 900;
  const rgb = new Float64Array(width * height * 3).fill(255);
  const owner = new Int16Array(width * height).fill(-1); // which entry's ink a pixel is (-1: none)
  const outline = new Uint8Array(width * height);
  const frame = new Uint8Array(width * height);
  /** Paints `colour` over pixel (x, y) with the given coverage (0..1). */
  const paint = (x, y, colour, cover) => {
    if (x < 0 || y < 0 || x >= width || y >= height || cover <= 0) return;
    const a = Math.min(1, cover);
    const j = (y * width + x) * 3;
    for (let k = 0; k < 3; k++) rgb[j + k] = rgb[j + k] * (1 - a) + colour[k] * a;
  };
  /** A rectangle with fractional edges, anti-aliased; `mark(x, y, cover)` sees every pixel it touches. */
  const rect = (x1, y1, x2, y2, colour, mark) => {
    for (let y = Math.floor(y1); y < Math.ceil(y2); y++) {
      const cy = Math.min(y + 1, y2) - Math.max(y, y1);
      for (let x = Math.floor(x1); x < Math.ceil(x2); x++) {
        const cover = cy * (Math.min(x + 1, x2) - Math.max(x, x1));
        paint(x, y, colour, cover);
        mark?.(x, y, cover);
      }
    }
  };
  /** An ellipse filled with `fill` and ringed by `ring` (`thickness` px), coverage by 4 x 4 samples. */
  const ellipse = (cx, cy, rx, ry, fill, ring, thickness) => {
    for (let y = Math.floor(cy - ry - 2); y <= Math.ceil(cy + ry + 2); y++) {
      for (let x = Math.floor(cx - rx - 2); x <= Math.ceil(cx + rx + 2); x++) {
        let inner = 0;
        let outer = 0;
        for (let sy = 0; sy < 4; sy++) {
          for (let sx = 0; sx < 4; sx++) {
            const u = (x + (sx + 0.5) / 4 - cx) / rx;
            const v = (y + (sy + 0.5) / 4 - cy) / ry;
            const d = Math.hypot(u, v);
            if (d <= 1) outer++;
            if (d <= 1 - thickness / Math.min(rx, ry)) inner++;
          }
        }
        paint(x, y, ring, outer / 16);
        paint(x, y, fill, inner / 16);
        if ((outer - inner) / 16 >= 0.5) outline[y * width + x] = 1;
      }
    }
  };
  const BLACKISH = [20, 20, 20];
  const WHITE = [255, 255, 255];
  const GREY = [150, 150, 150];
  /** Glyph-like strokes in cells of `cell` px, columns right to left when `vertical`. */
  const text = (entry, x1, y1, columns, rows, cell, colour, vertical) => {
    let seed = entry * 977 + 13;
    const random = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
    const mark = (x, y, cover) => {
      if (cover >= 0.5) owner[y * width + x] = entry;
    };
    for (let c = 0; c < columns; c++) {
      for (let r = 0; r < rows; r++) {
        const gx = vertical ? x1 + (columns - 1 - c) * cell : x1 + r * cell;
        const gy = vertical ? y1 + r * cell : y1 + c * cell;
        const s = cell * 0.09; // stroke width
        const pad = cell * 0.15;
        const span = cell - 2 * pad;
        for (let k = 0; k < 2; k++) {
          const hy = gy + pad + random() * (span - s) + 0.3;
          rect(gx + pad + 0.4, hy, gx + pad + span * (0.6 + 0.4 * random()), hy + s, colour, mark);
          const vx = gx + pad + random() * (span - s) + 0.6;
          rect(vx, gy + pad + 0.2, vx + s, gy + pad + span * (0.55 + 0.45 * random()), colour, mark);
        }
      }
    }
    return { x1, y1, x2: x1 + (vertical ? columns : rows) * cell, y2: y1 + (vertical ? rows : columns) * cell };
  };
  const frameMark = (x, y, cover) => {
    if (cover >= 0.5) frame[y * width + x] = 1;
  };
  /** A frame of lines `t` px wide round the rectangle (outer edges given). */
  const framed = (x1, y1, x2, y2, t) => {
    rect(x1, y1, x2, y1 + t, BLACKISH, frameMark);
    rect(x1, y2 - t, x2, y2, BLACKISH, frameMark);
    rect(x1, y1, x1 + t, y2, BLACKISH, frameMark);
    rect(x2 - t, y1, x2, y2, BLACKISH, frameMark);
  };

  // The panel: a flat grey area on the left, a screentone at the bottom right.
  rect(40, 40, 760, 860, GREY);
  for (let y = 600; y < 860; y++) for (let x = 980; x < 1360; x++) paint(x, y, (x % 4 < 2) !== (y % 4 < 2) ? [140, 140, 140] : [235, 235, 235], 1);
  framed(30.5, 30.5, 1369.5, 869.5, 3);

  const boxes = [];
  const around = (cx, cy, rx, ry) => ({ x1: cx - rx - 1, y1: cy - ry - 1, x2: cx + rx + 2, y2: cy + ry + 2 });
  ellipse(230, 300, 150, 210, WHITE, BLACKISH, 3.5);
  boxes.push({ rect: text(0, 160, 180, 4, 7, 34, BLACKISH, true), balloon: around(230, 300, 150, 210), kind: 'dialogue', original: 'もう二度と戻らない', translation: '再也不会回来了' });
  ellipse(560, 250, 170, 110, WHITE, BLACKISH, 3);
  const spoken = text(1, 435.4, 200.3, 3, 7, 36, BLACKISH, false);
  boxes.push({ rect: { x1: 387, y1: 137, x2: 734, y2: 364 }, text: spoken, balloon: around(560, 250, 170, 110), kind: 'dialogue', original: 'どこへ行くの？', translation: '你要去哪儿？' });
  ellipse(1060, 230, 190, 130, [10, 10, 10], [10, 10, 10], 2);
  boxes.push({ rect: text(2, 925.2, 170.6, 3, 8, 34, [250, 250, 250], false), balloon: around(1060, 230, 190, 130), kind: 'thought', original: '港へ行こう', translation: '去港口' });
  rect(880.5, 420.5, 1300.5, 560.5, WHITE);
  framed(880.5, 420.5, 1300.5, 560.5, 3);
  const told = text(3, 910.3, 445.7, 2, 11, 34, BLACKISH, false);
  boxes.push({ rect: { x1: 878, y1: 418, x2: 1303, y2: 563 }, text: told, balloon: { x1: 880, y1: 420, x2: 1301, y2: 561 }, kind: 'narration', original: 'そのころ、港町では', translation: '那时候，港口小镇上' });
  boxes.push({ rect: text(4, 460.5, 560.5, 1, 4, 56, BLACKISH, false), kind: 'sfx', original: 'ドドド', translation: '咚咚咚' });
  boxes.push({ rect: text(5, 1030.5, 680.5, 1, 4, 60, BLACKISH, false), kind: 'sfx', original: 'ゴゴゴ', translation: '轰隆隆' });

  const bytes = Buffer.alloc(width * height * 3);
  for (let i = 0; i < bytes.length; i++) bytes[i] = Math.round(rgb[i]);
  const pixels = (test) => {
    const list = [];
    for (let i = 0; i < width * height; i++) if (test(i)) list.push(i);
    return list;
  };
  const perMille = (v, size, round) => round((v / size) * 1000);
  const pixelsToPerMille = (r) => [perMille(r.x1, width, Math.floor), perMille(r.y1, height, Math.floor), perMille(r.x2, width, Math.ceil), perMille(r.y2, height, Math.ceil)];
  const entries = boxes.map((b) => ({
    box: pixelsToPerMille(b.rect),
    bubble: null,
    kind: b.kind,
    speaker: '',
    original: b.original,
    translation: b.translation,
  }));
  // As the detector finds them: each text's own box, and the balloon (or caption) round it.
  const detected = boxes.map((b, i) => ({
    ...entries[i],
    box: pixelsToPerMille(b.text ?? b.rect),
    bubble: b.balloon ? pixelsToPerMille(b.balloon) : null,
  }));
  const reply = JSON.stringify({
    image_size: { width: 1000, height: 1000 },
    bubbles: entries.map((e) => ({ box: { x1: e.box[0], y1: e.box[1], x2: e.box[2], y2: e.box[3] }, kind: e.kind, speaker: '', original: e.original, translation: e.translation })),
    terms: [],
    summary: '',
  });
  return {
    png: rasterPng(width, height, bytes),
    rgb: bytes,
    width,
    height,
    entries,
    detected,
    reply,
    masks: {
      ink: boxes.map((_, i) => pixels((p) => owner[p] === i)),
      outline: pixels((p) => outline[p] === 1),
      frame: pixels((p) => frame[p] === 1),
    },
  };
}
