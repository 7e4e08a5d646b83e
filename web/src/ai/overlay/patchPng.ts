// A patch as a PNG data URL: a four-bit palette image whose pixels hold their level (0 for none,
// else one more than the distance from the text mask). The palette says which levels are painted,
// so the same image data serves every growth: the body (image data and end) is encoded once, and
// a patch for another display size only puts a new head (signature, header, palette) before it.
import { MAX_GROW, type Patch, type PatchPixels, type Rgb } from './analysis';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes: Uint8Array, start: number, end: number): number {
  let c = 0xffffffff;
  for (let i = start; i < end; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function adler32(bytes: Uint8Array): number {
  let a = 1;
  let b = 0;
  for (let i = 0; i < bytes.length; i++) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return ((b << 16) | a) >>> 0;
}

/** A zlib stream of `raw` in stored (uncompressed) blocks. */
function zlib(raw: Uint8Array): Uint8Array {
  const blocks = Math.max(1, Math.ceil(raw.length / 65535));
  const out = new Uint8Array(2 + raw.length + blocks * 5 + 4);
  out[0] = 0x78;
  out[1] = 0x01;
  let pos = 2;
  for (let i = 0; i < blocks; i++) {
    const part = raw.subarray(i * 65535, (i + 1) * 65535);
    out[pos] = i === blocks - 1 ? 1 : 0;
    out[pos + 1] = part.length & 0xff;
    out[pos + 2] = part.length >> 8;
    out[pos + 3] = ~part.length & 0xff;
    out[pos + 4] = (~part.length >> 8) & 0xff;
    out.set(part, pos + 5);
    pos += 5 + part.length;
  }
  new DataView(out.buffer).setUint32(pos, adler32(raw));
  return out;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out, 4, 8 + data.length));
  return out;
}

function base64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let pos = 0;
  for (const p of parts) {
    out.set(p, pos);
    pos += p.length;
  }
  return out;
}

/** A zlib stream of `raw`: compressed where the platform has a compressor, else stored. */
async function deflated(raw: Uint8Array): Promise<Uint8Array> {
  if (typeof CompressionStream !== 'function') return zlib(raw);
  const stream = new Blob([raw as BlobPart]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

const LEVELS = 16;

/** Encodes a patch's levels once; `patchUrl` then gives its image for any growth. */
export async function encodePatch(patch: PatchPixels): Promise<Patch> {
  const { width, height, levels } = patch;
  const stride = 1 + Math.ceil(width / 2);
  const raw = new Uint8Array(stride * height); // each row: filter 0, then two pixels a byte, first high
  for (let y = 0; y < height; y++) {
    const row = y * width;
    for (let x = 0; x < width; x++) {
      const level = levels[row + x];
      if (level) raw[y * stride + 1 + (x >> 1)] |= x & 1 ? level : level << 4;
    }
  }
  const body = concat([chunk('IDAT', await deflated(raw)), chunk('IEND', new Uint8Array(0))]);
  return { rect: patch.rect, colour: patch.colour, canvasWidth: patch.canvasWidth, width, height, body: base64(body) };
}

/** Signature, header, palette, transparency and a filler chunk: a multiple of 3 bytes long. */
function head(width: number, height: number, colour: Rgb, grow: number): Uint8Array {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([4, 3, 0, 0, 0], 8); // four bits per pixel, palette colour
  const palette = new Uint8Array(LEVELS * 3);
  const alpha = new Uint8Array(LEVELS);
  for (let i = 1; i < LEVELS; i++) {
    palette.set(colour, i * 3);
    alpha[i] = i <= grow + 1 ? 255 : 0;
  }
  const parts = [
    new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('PLTE', palette),
    chunk('tRNS', alpha),
  ];
  const length = parts.reduce((n, p) => n + p.length, 0);
  // An ancillary, private chunk that readers skip, sized so that base64 of the head ends cleanly.
  parts.push(chunk('kpAd', new Uint8Array((3 - ((length + 12) % 3)) % 3)));
  return concat(parts);
}

/** The patch's image, its mask grown by `grow` pixels of the analysis canvas (1 to MAX_GROW). */
export function patchUrl(patch: Patch, grow: number): string {
  const g = Math.max(1, Math.min(MAX_GROW, Math.round(grow)));
  return `data:image/png;base64,${base64(head(patch.width, patch.height, patch.colour, g))}${patch.body}`;
}
