import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BookRecord, TextState } from '../../library/records';
import { openText, readTextSize, stepTextSize, textRecord, ThrottledSaver } from './textState';

const book = (id: string, text?: TextState): BookRecord => ({
  id,
  title: id,
  author: '',
  fileName: `${id}.epub`,
  rtl: false,
  pageCount: 0,
  lastPage: 0,
  addedAt: 1,
  cover: null,
  ...(text ? { text } : {}),
});
const C = book('c');
const D = book('d');

describe('opening the stored state', () => {
  const pair = { pos: { block: 7, frac: 0.5 }, anchors: [[1, 2]] as [number, number][], auto: true, linked: true, pins: [[1, 2]] as [number, number][], gaps: [[1], [2]] as [number[], number[]], chars: [10, 20] as [number, number] };

  it.each([
    ['written at import (no parser)', { block: 3, frac: 0.2, progress: 0.4 }, { progress: 0.4 }],
    ['parser 1', { block: 3, frac: 0.2, progress: 0.4, parser: 1 }, { progress: 0.4 }],
    ['parser 2', { block: 3, frac: 0.2, progress: 0.4, parser: 2 }, { block: 3, frac: 0.2 }],
  ])('%s', (_name, text, mainStart) => {
    expect(openText(book('m', text), []).mainStart).toEqual(mainStart);
  });

  it('an older extraction drops places and gaps but keeps anchors, pins and links', () => {
    const opened = openText(book('m', { block: 0, frac: 0, progress: 0.3, parser: 1, pairs: { c: pair } }), [C]);
    expect(opened.record.text!.pairs!.c).toEqual({ anchors: [[1, 2]], auto: true, linked: true, pins: [[1, 2]], chars: [10, 20] });
    expect(opened.companions[0]).toMatchObject({ start: { progress: 0.3 }, anchors: [[1, 2]], pins: [[1, 2]], linked: true, pending: 'sync' });
    expect(opened.companions[0].gaps).toBeUndefined();
  });

  it.each([
    ['stored linked pair', { c: pair }, 'sync'],
    ['stored unlinked pair', { c: { ...pair, linked: false } }, undefined],
    ['never opened together', {}, 'align'],
  ])('pending for a %s', (_name, pairs, pending) => {
    const opened = openText(book('m', { block: 0, frac: 0, progress: 0, parser: 2, pairs }), [C]);
    expect(opened.companions[0].pending).toBe(pending);
  });

  it.each([
    ['parser 2: the old field becomes the pair', 2, { start: { block: 4, frac: 0 }, anchors: [[5, 6]], linked: true, pending: 'sync' }],
    ['older parser: progress start, no anchors, still linked', 1, { start: { progress: 0.6 }, anchors: [], linked: true, pending: 'sync' }],
  ])('the old single companion, %s', (_name, parser, expected) => {
    const compare = { bookId: 'c', open: true, locked: true, anchors: [[5, 6]] as [number, number][], pos: { block: 4, frac: 0 } };
    const opened = openText(book('m', { block: 0, frac: 0, progress: 0.6, parser, compare }), [C, D]);
    expect(opened.companions[0]).toMatchObject(expected);
    expect(opened.companions[1]).toMatchObject({ linked: false, pending: 'align', start: { progress: 0.6 } });
  });

  it('a pair without a link takes it from the old field', () => {
    const { linked: _l, ...unlinked } = pair;
    const compare = { bookId: 'c', open: true, locked: true };
    const opened = openText(book('m', { block: 0, frac: 0, progress: 0, parser: 2, pairs: { c: unlinked as never }, compare }), [C]);
    expect(opened.pairs.c.linked).toBe(true);
    expect(opened.companions[0].pending).toBe('sync');
  });
});

describe('the record to write', () => {
  const reading = (chars: number) => ({ chars, pos: { block: 2, frac: 0.5 }, offset: chars / 4 });

  it('nothing while the main pane has no characters', () => {
    expect(textRecord(book('m'), reading(0), [], () => null, {})).toBeNull();
    expect(textRecord(book('m'), null, [], () => null, {})).toBeNull();
  });

  it('parser 2, progress, open companions; unparsed and closed ones keep their stored pairs', () => {
    const stored = { anchors: [[1, 1]] as [number, number][], auto: false, linked: false, pos: { block: 1, frac: 0 } };
    const pairs = { c: stored, x: stored };
    const open = openText(book('m', { block: 0, frac: 0, progress: 0, parser: 2, pairs }), [C, D]).companions;
    const waiting = { ...open[1], pending: 'align' as const, chars: [5, 5] as [number, number] };
    const record = textRecord(book('m', { block: 0, frac: 0, progress: 0, compare: { bookId: 'z', open: false, locked: false } }), reading(400), [open[0], waiting], (id) => (id === 'd' ? reading(100) : null), pairs)!;
    expect(record.text).toEqual({
      block: 2,
      frac: 0.5,
      parser: 2,
      progress: 0.25,
      open: ['c', 'd'],
      pairs: { c: stored, x: stored, d: { pos: { block: 2, frac: 0.5 }, anchors: [], auto: false, linked: false, chars: [5, 5] } },
    });
  });
});

describe('text sizes', () => {
  it.each([
    ['17', 18],
    ['30', 30],
    ['14', 14],
    [null, 18],
    ['abc', 18],
    ['23.0', 18],
  ])('stored %s reads as %s', (stored, size) => {
    expect(readTextSize(stored)).toBe(size);
  });
  it.each([
    [18, 1, 20],
    [26, 1, 30],
    [30, 1, 30],
    [14, -1, 14],
    [16, -1, 14],
  ] as const)('%s stepped %s is %s', (size, dir, next) => {
    expect(stepTextSize(size, dir)).toBe(next);
  });
});

describe('throttled saving', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('writes at most once per 400 ms, the latest record, and at once when asked', async () => {
    vi.useFakeTimers();
    const written: string[] = [];
    const saver = new ThrottledSaver(async (r) => void written.push(r.title), () => Date.now());
    saver.save(book('1'), false);
    saver.save(book('2'), false);
    saver.save(book('3'), false);
    expect(written).toEqual(['1']);
    vi.advanceTimersByTime(399);
    expect(written).toEqual(['1']);
    vi.advanceTimersByTime(1);
    expect(written).toEqual(['1', '3']);
    saver.save(book('4'), false);
    saver.save(book('5'), true);
    expect(written).toEqual(['1', '3', '5']);
    vi.advanceTimersByTime(1000);
    expect(written).toEqual(['1', '3', '5']);
    saver.flush();
    expect(written).toEqual(['1', '3', '5']);
  });

  it('a failed write is logged and carried by the next write', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let fail = true;
    const written: string[] = [];
    const saver = new ThrottledSaver(async (r) => {
      if (fail) throw new Error('QuotaExceededError');
      written.push(r.title);
    });
    saver.save(book('a'), true);
    await Promise.resolve();
    await Promise.resolve();
    expect(errors).toHaveBeenCalledWith('[save]', expect.any(Error));
    expect(saver.hasPending).toBe(true);
    fail = false;
    saver.flush();
    await Promise.resolve();
    expect(written).toEqual(['a']);
    expect(saver.hasPending).toBe(false);
  });
});
