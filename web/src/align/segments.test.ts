import { describe, expect, test, vi } from 'vitest';
import type { Block } from '../library/parse/types';
import { textParagraphs } from './paragraphs';
import { alignSegments, linksToAnchors, segmentWeight } from './segments';

vi.mock('../lib/ipc', () => ({ inApp: false, callCommand: vi.fn() }));
const align = vi.hoisted(() => vi.fn());
vi.mock('./queue', async (original) => ({ ...(await original<typeof import('./queue')>()), alignInWorker: align }));
const { alignEditions } = await import('./editions');

function blocks(texts: (string | { image: true } | { aside: string } | { heading: string })[]): Block[] {
  let at = 0;
  return texts.map((t) => {
    if (typeof t === 'string' || 'heading' in t) {
      const text = typeof t === 'string' ? t : t.heading;
      const b: Block = { kind: typeof t === 'string' ? 'para' : 'heading', runs: [text], start: at, length: text.length };
      at += text.length;
      return b;
    }
    if ('image' in t) return { kind: 'image', path: 'p.png', start: at, length: 0 };
    return { kind: 'para', runs: [t.aside], start: at, length: 0, aside: 'note' };
  });
}

const han = (n: number) => '字'.repeat(n);

describe('segments', () => {
  test('paragraphs skip images, asides and empty blocks', () => {
    expect(textParagraphs(blocks(['a', { image: true }, '  ', { aside: 'n' }, ' b ']))).toEqual([
      { index: 0, text: 'a' }, { index: 4, text: 'b' },
    ]);
  });

  test('weights: 20 Han characters are not short, 19 are', () => {
    expect(segmentWeight(han(20))).toBe(60);
    expect(segmentWeight(han(19))).toBe(57);
    expect(segmentWeight('ab')).toBe(2);
  });

  test('short paragraphs merge only in books of more than 8,000 mostly short paragraphs', () => {
    expect(alignSegments(blocks(Array(8000).fill(han(5))))).toHaveLength(8000);
    const merged = alignSegments(blocks(Array(8001).fill(han(5))));
    // 15 + 16 × … : each merged text stops growing once it weighs 160 or more.
    expect(merged[0]).toMatchObject({ index: 0, end: 10 });
    expect(segmentWeight(merged[0].text)).toBeGreaterThanOrEqual(160);
    expect(merged[1].index).toBe(11);
  });

  test('images, asides and headings break the runs of short paragraphs', () => {
    const texts: Parameters<typeof blocks>[0] = Array(8001).fill(han(5));
    texts[1] = { image: true };
    texts[3] = { heading: han(5) };
    const segments = alignSegments(blocks(texts));
    expect(segments.slice(0, 3).map((s) => [s.index, s.end])).toEqual([[0, 0], [2, 2], [3, 3]]);
  });
});

describe('linksToAnchors', () => {
  const book = blocks(Array.from({ length: 10 }, (_, i) => `p${i}`.padEnd(10, '.')));
  const link = (a: number, b: number, score: number) => ({ a: [a, a + 1] as [number, number], b: [b, b + 1] as [number, number], score });

  test('a link under 0.12 makes no anchor and leaves its segments unlinked', () => {
    const r = linksToAnchors(book, book, [link(0, 0, 0.5), link(1, 1, 0.11), link(5, 5, 0.12)]);
    expect(r.anchors).toEqual([[0, 0], [10, 10], [50, 50], [60, 60]]);
    // 1–4 unlinked (four segments) is a gap; 6–9 too.
    expect(r.gaps[0]).toEqual([1, 2, 3, 4, 6, 7, 8, 9]);
  });

  test('two unlinked segments make no gap, three do; a shared end is added once', () => {
    const r = linksToAnchors(book, book, [link(0, 0, 0.5), link(1, 1, 0.5), link(4, 4, 0.5), link(8, 8, 0.5), link(9, 9, 0.5)]);
    expect(r.anchors.slice(0, 3)).toEqual([[0, 0], [10, 10], [20, 20]]);
    expect(r.gaps[0]).toEqual([5, 6, 7]);
  });
});

describe('alignEditions', () => {
  const book = blocks(Array.from({ length: 100 }, (_, i) => `p${i}`.padEnd(100, '.')));

  test('pins cut the books into pieces; anchors that cross a pin are dropped; pins are anchors', async () => {
    align.mockReset();
    align.mockImplementation(async (a: string[], b: string[]) =>
      a.slice(0, Math.min(a.length, b.length)).map((_, i) => ({ a: [i, i + 1], b: [i, i + 1], score: 0.5 })));
    const r = await alignEditions(book, book, [[5000, 5200]]);
    expect(align.mock.calls.map(([a, b]) => [a.length, b.length])).toEqual([[50, 52], [50, 48]]);
    expect(r.anchors).not.toContainEqual([4000, 5300]);
    expect(r.anchors).toContainEqual([5000, 5200]);
    for (let k = 1; k < r.anchors.length; k++) expect(r.anchors[k][0]).toBeGreaterThanOrEqual(r.anchors[k - 1][0]);
    expect(r.anchors.every(([x, y]) => (x === 5000 && y === 5200) || (x - 5000) * (y - 5200) > 0)).toBe(true);
  });

  test('a pin at the start leaves an empty first piece, which is skipped', async () => {
    align.mockReset();
    align.mockResolvedValue([]);
    const r = await alignEditions(book, book, [[0, 0]]);
    expect(align).toHaveBeenCalledTimes(1);
    expect(r.anchors).toEqual([[0, 0]]);
  });
});
