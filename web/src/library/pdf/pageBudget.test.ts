import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { PAGE_TIME_LIMIT_MS, TOO_COMPLEX, withPage } from './pageBudget';

/** A document whose pages count their clean-ups. */
function fakePdf() {
  const cleaned: number[] = [];
  const pdf = {
    getPage: async (n: number) => ({ cleanup: () => cleaned.push(n) }) as unknown as PDFPageProxy,
  } as unknown as PDFDocumentProxy;
  return { pdf, cleaned };
}

const after = (ms: number) => new Promise<string>((resolve) => setTimeout(() => resolve(`done in ${ms}`), ms));

/** Settles `promise` while the fake clock runs on; resolves with its value or its error's message. */
async function outcome<T>(promise: Promise<T>): Promise<T | string> {
  const settled = promise.then((v) => v, (e: Error) => e.message);
  await vi.runAllTimersAsync();
  return settled;
}

describe('the time limit of a page', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('work over the limit is stopped and fails as too complex; the page is cleaned up either way', async () => {
    const { pdf, cleaned } = fakePdf();
    const stop = vi.fn();
    const slow = withPage(pdf, 1, (_, setStop) => (setStop(stop), after(PAGE_TIME_LIMIT_MS + 1)));
    expect(await outcome(slow)).toBe(TOO_COMPLEX);
    expect(stop).toHaveBeenCalledOnce();
    expect(await outcome(withPage(pdf, 2, () => after(PAGE_TIME_LIMIT_MS - 1)))).toBe(`done in ${PAGE_TIME_LIMIT_MS - 1}`);
    expect(cleaned).toEqual([1, 2]);
  });

  it("a page asked for ahead counts its time from the end of the earlier page's work", async () => {
    const { pdf } = fakePdf();
    const long = PAGE_TIME_LIMIT_MS * 0.8;
    const first = withPage(pdf, 1, () => after(long));
    // Waits for the first page, then works almost a limit of its own: both within their limits.
    const second = withPage(pdf, 2, () => first.then(() => after(long)), first);
    expect(await outcome(Promise.all([first, second]))).toEqual([`done in ${long}`, `done in ${long}`]);
    // Counted from the end of the earlier work, a page over its own limit still fails.
    const third = withPage(pdf, 3, () => after(long));
    const fourth = withPage(pdf, 4, () => third.then(() => after(PAGE_TIME_LIMIT_MS + 1)), third);
    expect(await outcome(fourth)).toBe(TOO_COMPLEX);
  });
});
