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
