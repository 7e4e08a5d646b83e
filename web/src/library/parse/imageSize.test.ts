import { describe, expect, it } from 'vitest';
import { imageSize } from './imageSize';
// @ts-expect-error the generator is plain JavaScript
import { jpegHeader, png } from '../../../../scripts/fixtures/make-books.mjs';

const bytes = (...b: number[]) => new Uint8Array(b);
const pngHeader = (w: number, h: number) => {
  const b = new Uint8Array(33);
  b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(b.buffer).setUint32(16, w);
  new DataView(b.buffer).setUint32(20, h);
  return b;
};
const gif = (w: number, h: number) => bytes(0x47, 0x49, 0x46, 0x38, 0x39, 0x61, w & 255, w >> 8, h & 255, h >> 8, 0, 0);
// SOI, then fill bytes, a DHT segment (0xC4, not a frame), then SOF0.
const jpegWithFillAndDht = bytes(
  0xff, 0xd8, 0xff, 0xff, 0xff, 0xc4, 0x00, 0x04, 0x00, 0x00,
  0xff, 0xc0, 0x00, 0x11, 0x08, 0x01, 0x2c, 0x00, 0xc8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0,
);
const jpegWithoutFrame = bytes(0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 0, 0, 0xff, 0xd9, 0, 0, 0, 0, 0, 0);
const webp = bytes(...new TextEncoder().encode('RIFF\x24\x00\x00\x00WEBPVP8 '), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

describe('imageSize', () => {
  it.each([
    ['PNG header', pngHeader(3000, 2000), [3000, 2000]],
    ['a real PNG', png(7, 5, [1, 2, 3]), [7, 5]],
    ['PNG of exactly 24 bytes is too short', pngHeader(10, 10).slice(0, 24), null],
    ['GIF', gif(320, 258), [320, 258]],
    ['GIF of 10 bytes is too short', gif(1, 1).slice(0, 10), null],
    ['JPEG baseline after APP0 and DQT', jpegHeader(1234, 567, 0xc0), [1234, 567]],
    ['JPEG progressive (SOF2)', jpegHeader(800, 1200, 0xc2), [800, 1200]],
    ['JPEG with fill bytes and a DHT segment first', jpegWithFillAndDht, [200, 300]],
    ['JPEG without a frame', jpegWithoutFrame, null],
    ['JPEG truncated inside the frame header', jpegHeader(800, 1200).slice(0, 30), null],
    ['JPEG of 4 bytes', bytes(0xff, 0xd8, 0xff, 0xc0), null],
    ['WebP is not measured', webp, null],
    ['empty', bytes(), null],
    ['garbage', bytes(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26), null],
  ])('%s', (_name, input, size) => expect(imageSize(input as Uint8Array)).toEqual(size));
});
