/** Background and text colour of a cover placeholder, by index 0 to 7. */
export const coverColours: readonly (readonly [background: string, text: string])[] = [
  ['#6e2a24', '#f1e3c8'],
  ['#f1eee4', '#23221f'],
  ['#2f4a52', '#e6eceb'],
  ['#1f1f22', '#d9c48f'],
  ['#c9b68a', '#2c2414'],
  ['#3b3f57', '#e3e4ee'],
  ['#4b5a3c', '#eceed9'],
  ['#7a6a55', '#f3ead9'],
];

/** h = h * 31 + c over the title's Unicode code points, kept to 32 unsigned bits. */
export function titleHash(title: string): number {
  let h = 0;
  for (const ch of title) h = (Math.imul(h, 31) + ch.codePointAt(0)!) >>> 0;
  return h;
}

/** The placeholder colour pair of a title. */
export function coverColoursFor(title: string): readonly [string, string] {
  return coverColours[titleHash(title) % coverColours.length];
}
