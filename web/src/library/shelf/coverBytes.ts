// Cover thumbnails are JPEGs from the web view's own canvas encoder, which tags them with an sRGB
// ICC profile. WebKit builds a colour transform for every tagged image it loads (about 1.8 ms of
// the page's thread per cover, whatever its size; an untagged one takes 0.1 ms), so a shelf that
// shows twenty covers stalls for 40 ms and every row scrolled into view costs a frame. An untagged
// JPEG is taken as sRGB by every engine, so dropping an sRGB profile changes no colour.

const SOI = 0xd8;
const SOS = 0xda;
const APP2 = 0xe2;
/** "ICC_PROFILE\0", then the chunk's number and the number of chunks. */
const ICC_ID = [0x49, 0x43, 0x43, 0x5f, 0x50, 0x52, 0x4f, 0x46, 0x49, 0x4c, 0x45, 0x00];
const ICC_HEADER = ICC_ID.length + 2;

interface Segment {
  start: number;
  end: number;
}

/**
 * The JPEG's bytes without its ICC profile when that profile is sRGB; otherwise (another
 * profile, none, or bytes that are not a JPEG as expected) the bytes as they are.
 */
export function withoutSrgbProfile(bytes: ArrayBuffer): Uint8Array<ArrayBuffer> {
  const data = new Uint8Array(bytes);
  const chunks = iccChunks(data);
  if (chunks.length === 0 || !isSrgb(profileOf(data, chunks))) return data;
  const out = new Uint8Array(data.length - chunks.reduce((n, c) => n + (c.end - c.start), 0));
  let from = 0;
  let to = 0;
  for (const c of chunks) {
    out.set(data.subarray(from, c.start), to);
    to += c.start - from;
    from = c.end;
  }
  out.set(data.subarray(from), to);
  return out;
}

/** The APP2 segments holding the ICC profile, in file order; none when the header is not as expected. */
function iccChunks(data: Uint8Array<ArrayBuffer>): Segment[] {
  if (data.length < 4 || data[0] !== 0xff || data[1] !== SOI) return [];
  const found: Segment[] = [];
  let at = 2;
  while (at + 4 <= data.length) {
    if (data[at] !== 0xff) return [];
    const marker = data[at + 1]!;
    if (marker === 0xff) {
      at += 1; // fill byte
      continue;
    }
    if (marker === SOS) return found;
    const length = (data[at + 2]! << 8) | data[at + 3]!;
    if (length < 2 || at + 2 + length > data.length) return [];
    if (marker === APP2 && length >= 2 + ICC_HEADER && ICC_ID.every((b, i) => data[at + 4 + i] === b)) {
      found.push({ start: at, end: at + 2 + length });
    }
    at += 2 + length;
  }
  return [];
}

/** The profile's bytes, its chunks joined in their numbered order. */
function profileOf(data: Uint8Array<ArrayBuffer>, chunks: Segment[]): Uint8Array {
  const numbered = chunks.map((c) => ({ n: data[c.start + 4 + ICC_ID.length]!, body: data.subarray(c.start + 4 + ICC_HEADER, c.end) }));
  numbered.sort((a, b) => a.n - b.n);
  const out = new Uint8Array(numbered.reduce((n, c) => n + c.body.length, 0));
  let to = 0;
  for (const c of numbered) {
    out.set(c.body, to);
    to += c.body.length;
  }
  return out;
}

const text4 = (p: Uint8Array, at: number) => String.fromCharCode(p[at]!, p[at + 1]!, p[at + 2]!, p[at + 3]!);
const u32 = (p: Uint8Array, at: number) => ((p[at]! << 24) | (p[at + 1]! << 16) | (p[at + 2]! << 8) | p[at + 3]!) >>> 0;

/** An RGB profile whose description names it sRGB ("sRGB", "sRGB IEC61966-2.1", …). */
function isSrgb(p: Uint8Array): boolean {
  if (p.length < 132 || text4(p, 16) !== 'RGB ') return false;
  const count = u32(p, 128);
  for (let i = 0; i < count && 132 + 12 * (i + 1) <= p.length; i++) {
    const entry = 132 + 12 * i;
    if (text4(p, entry) !== 'desc') continue;
    const at = u32(p, entry + 4);
    const size = u32(p, entry + 8);
    if (at + size > p.length || size < 12) return false;
    return /^sRGB\b/.test(description(p.subarray(at, at + size)));
  }
  return false;
}

/** The text of a 'desc' (ASCII) or 'mluc' (first record, UTF-16BE) tag. */
function description(tag: Uint8Array): string {
  const type = text4(tag, 0);
  if (type === 'desc') {
    const n = u32(tag, 8);
    if (12 + n > tag.length) return '';
    return String.fromCharCode(...tag.subarray(12, 12 + n)).replace(/\0.*$/s, '');
  }
  if (type === 'mluc' && tag.length >= 28 && u32(tag, 8) > 0) {
    const length = u32(tag, 20);
    const at = u32(tag, 24);
    if (at + length > tag.length) return '';
    let s = '';
    for (let i = at; i + 1 < at + length; i += 2) s += String.fromCharCode((tag[i]! << 8) | tag[i + 1]!);
    return s;
  }
  return '';
}
