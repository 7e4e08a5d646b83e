import { describe, expect, it } from 'vitest';
import { withoutSrgbProfile } from './coverBytes';

// An 8 x 8 cover as WebKit's canvas encodes it (toBlob 'image/jpeg'): JFIF, then its sRGB ICC
// profile in one APP2 segment of 474 bytes, then the image.
const WEBKIT_COVER =
  '/9j/4AAQSkZJRgABAQAAAQABAAD/4gHYSUNDX1BST0ZJTEUAAQEAAAHIAAAAAAQwAABtbnRyUkdCIFhZWiAH4AABAAEAAAAAAABhY3NwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQAA9tYAAQAAAADTLQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAlkZXNjAAAA8AAAACRyWFlaAAABFAAAABRnWFlaAAABKAAAABRiWFlaAAABPAAAABR3dHB0AAABUAAAABRyVFJDAAABZAAAAChnVFJDAAABZAAAAChiVFJDAAABZAAAAChjcHJ0AAABjAAAADxtbHVjAAAAAAAAAAEAAAAMZW5VUwAAAAgAAAAcAHMAUgBHAEJYWVogAAAAAAAAb6IAADj1AAADkFhZWiAAAAAAAABimQAAt4UAABjaWFlaIAAAAAAAACSgAAAPhAAAts9YWVogAAAAAAAA9tYAAQAAAADTLXBhcmEAAAAAAAQAAAACZmYAAPKnAAANWQAAE9AAAApbAAAAAAAAAABtbHVjAAAAAAAAAAEAAAAMZW5VUwAAACAAAAAcAEcAbwBvAGcAbABlACAASQBuAGMALgAgADIAMAAxADb/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAIAAgDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAf/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAABAX/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCXAFJ7/9k=';

const fromBase64 = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];

/** The markers before the scan, as "e0", "e2", …. */
function markers(bytes: Uint8Array): string[] {
  const out: string[] = [];
  for (let at = 2; bytes[at] === 0xff && bytes[at + 1] !== 0xda; at += 2 + ((bytes[at + 2]! << 8) | bytes[at + 3]!)) {
    out.push(bytes[at + 1]!.toString(16));
  }
  return out;
}

/** A minimal ICC profile: header with its colour space, one description tag (v2 'desc' or v4 'mluc'). */
function profile(space: string, text: string, kind: 'desc' | 'mluc'): number[] {
  const tag =
    kind === 'desc'
      ? [...ascii('desc'), 0, 0, 0, 0, ...be32(text.length + 1), ...ascii(text), 0]
      : [...ascii('mluc'), 0, 0, 0, 0, ...be32(1), ...be32(12), ...ascii('enUS'), ...be32(text.length * 2), ...be32(28),
         ...[...text].flatMap((c) => [0, c.charCodeAt(0)])];
  const header = new Array<number>(128).fill(0);
  header.splice(16, 4, ...ascii(space));
  return [...header, ...be32(1), ...ascii('desc'), ...be32(144), ...be32(tag.length), ...tag];
}

const segment = (marker: number, body: number[]) => [0xff, marker, ...be32(body.length + 2).slice(2), ...body];
const iccSegment = (body: number[], n = 1, of = 1) => segment(0xe2, [...ascii('ICC_PROFILE'), 0, n, of, ...body]);
const JFIF = segment(0xe0, [...ascii('JFIF'), 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]);
const QUANT = segment(0xdb, new Array(65).fill(1));
const SCAN = [...segment(0xda, [1, 1, 0, 0, 63, 0]), 0x12, 0x34, 0xff, 0xd9];
const jpeg = (...segments: number[][]) => Uint8Array.from([0xff, 0xd8, ...segments.flat(), ...SCAN]);

describe('covers without their sRGB profile', () => {
  it("drops the profile WebKit's encoder writes and keeps every other byte", () => {
    const cover = fromBase64(WEBKIT_COVER);
    const out = withoutSrgbProfile(cover.buffer);
    expect(markers(cover)).toEqual(['e0', 'e2', 'db', 'db', 'c0', 'c4', 'c4', 'c4', 'c4']);
    expect(markers(out)).toEqual(['e0', 'db', 'db', 'c0', 'c4', 'c4', 'c4', 'c4']);
    expect(out.length).toBe(cover.length - 474);
    expect([...out.subarray(0, 20)]).toEqual([...cover.subarray(0, 20)]);
    expect([...out.subarray(20)]).toEqual([...cover.subarray(20 + 474)]);
  });

  it.each([
    ['a v2 sRGB description', jpeg(JFIF, iccSegment(profile('RGB ', 'sRGB IEC61966-2.1', 'desc')), QUANT), ['e0', 'db']],
    ['an sRGB profile in two chunks, given out of order', (() => {
      const p = profile('RGB ', 'sRGB', 'mluc');
      return jpeg(JFIF, iccSegment(p.slice(100), 2, 2), QUANT, iccSegment(p.slice(0, 100), 1, 2));
    })(), ['e0', 'db']],
    ['a Display P3 profile', jpeg(JFIF, iccSegment(profile('RGB ', 'Display P3', 'mluc')), QUANT), ['e0', 'e2', 'db']],
    ['a grey profile named sRGB', jpeg(iccSegment(profile('GRAY', 'sRGB', 'desc')), QUANT), ['e2', 'db']],
    ['a name that only begins with sRGB', jpeg(iccSegment(profile('RGB ', 'sRGBish wide', 'desc')), QUANT), ['e2', 'db']],
    ['no profile', jpeg(JFIF, QUANT), ['e0', 'db']],
    ['another APP2 segment', jpeg(segment(0xe2, ascii('MPF\0 data')), QUANT), ['e2', 'db']],
  ])('%s', (_, bytes, left) => {
    const out = withoutSrgbProfile(bytes.buffer);
    expect(markers(out)).toEqual(left);
    expect([...out.subarray(out.length - SCAN.length)]).toEqual(SCAN);
    if (left.includes('e2') || !markers(bytes).includes('e2')) expect(out.buffer).toBe(bytes.buffer);
  });

  it.each([
    ['not a JPEG', Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0])],
    ['a segment running past the end', jpeg(iccSegment(profile('RGB ', 'sRGB', 'desc'))).subarray(0, 60)],
    ['no scan after the headers', Uint8Array.from([0xff, 0xd8, ...iccSegment(profile('RGB ', 'sRGB', 'desc'))])],
    ['empty', new Uint8Array(0)],
  ])('leaves bytes it cannot follow as they are: %s', (_, bytes) => {
    const copy = bytes.slice();
    const out = withoutSrgbProfile(copy.buffer);
    expect(out.buffer).toBe(copy.buffer);
    expect([...out]).toEqual([...bytes]);
  });
});
