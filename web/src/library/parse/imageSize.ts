// Pixel size of an image from its file header only (PNG, GIF, JPEG); null for anything else.

const be16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const le16 = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const be32 = (b: Uint8Array, at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;

function isStartOfFrame(marker: number): boolean {
  return marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
}

export function imageSize(bytes: Uint8Array): [number, number] | null {
  const n = bytes.length;
  if (n > 24 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) {
    return [be32(bytes, 16), be32(bytes, 20)];
  }
  if (n > 10 && bytes[0] === 0x47 && bytes[1] === 0x49 && bytes[2] === 0x46) {
    return [le16(bytes, 6), le16(bytes, 8)];
  }
  if (n > 4 && bytes[0] === 0xff && bytes[1] === 0xd8) {
    let pos = 2;
    while (pos + 9 < n && bytes[pos] === 0xff) {
      const marker = bytes[pos + 1];
      if (isStartOfFrame(marker)) return [be16(bytes, pos + 7), be16(bytes, pos + 5)];
      pos += marker === 0xff ? 1 : 2 + be16(bytes, pos + 2);
    }
  }
  return null;
}
