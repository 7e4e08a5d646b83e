import { describe, expect, it } from 'vitest';
import { coverColoursFor, titleHash } from './coverColours';

describe('cover placeholder colours', () => {
  // Expected hashes worked out by hand from h = (h * 31 + code point) mod 2^32.
  it.each([
    ['', 0, ['#6e2a24', '#f1e3c8']],
    ['abc', 96354, ['#2f4a52', '#e6eceb']],
    ['a', 97, ['#f1eee4', '#23221f']],
    // CJK: 书 U+4E66 = 20070, 影 U+5F71 = 24433 → 20070 * 31 + 24433
    ['书影', 646603, ['#1f1f22', '#d9c48f']],
    // A code point outside the BMP counts once, not as two UTF-16 halves: 😀 U+1F600 = 128512
    ['😀', 128512, ['#6e2a24', '#f1e3c8']],
  ] as const)('%j hashes to %i', (title, hash, colours) => {
    expect(titleHash(title)).toBe(hash);
    expect(coverColoursFor(title)).toEqual(colours);
  });

  it('wraps at 2^32 instead of losing precision on long titles', () => {
    const title = 'The Very Long Title Of A Book That Overflows Thirty-Two Bits';
    let expected = 0n;
    for (const ch of title) expected = (expected * 31n + BigInt(ch.codePointAt(0)!)) % 2n ** 32n;
    expect(titleHash(title)).toBe(Number(expected));
  });
});
