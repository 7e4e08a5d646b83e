import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PDFDocumentProxy, PDFPageProxy, RenderTask } from 'pdfjs-dist';
import {
  BudgetExceeded, MAX_OPERATORS_PER_DOCUMENT, MAX_OPERATORS_PER_PAGE, OperatorBudget, PAGE_TIME_LIMIT_MS, TOO_COMPLEX, withPage,
} from './pageBudget';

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

/**
 * A render task as the renderer drives it: operators arrive (the counts in `arrivals`, the
 * operators received so far), the task goes on drawing after each, and ends when all are drawn.
 */
function drawPage(budget: OperatorBudget, arrivals: number[]) {
  const operatorList = { fnArray: { length: 0 } };
  let finish = () => {};
  const task = {
    _internalRenderTask: { operatorList },
    onContinue: null as null | ((goOn: () => void) => void),
    cancel: vi.fn(),
    promise: new Promise<void>((resolve) => (finish = resolve)),
  };
  const drawn = budget.draw(task as unknown as RenderTask);
  let steps = 0;
  for (const count of arrivals) {
    operatorList.fnArray.length = count;
    let wentOn = false;
    task.onContinue!(() => (wentOn = true));
    if (!wentOn) break;
    steps++;
  }
  if (steps === arrivals.length) finish();
  return { drawn: drawn.then(() => 'drawn', (e: BudgetExceeded) => `${e.message}${e.workerBusy ? ' (worker busy)' : ''}`), task, steps };
}

describe('the drawing operators of a conversion', () => {
  it.each([
    { name: 'a page within its operators is drawn', arrivals: [1000, 2000, MAX_OPERATORS_PER_PAGE], steps: 3, outcome: 'drawn' },
    {
      name: 'a page over its operators is stopped the moment it goes over',
      arrivals: [1000, MAX_OPERATORS_PER_PAGE + 1, MAX_OPERATORS_PER_PAGE + 2000],
      steps: 1,
      outcome: `${TOO_COMPLEX} (worker busy)`,
    },
  ])('$name', async ({ arrivals, steps, outcome }) => {
    const page = drawPage(new OperatorBudget(), arrivals);
    expect(await page.drawn).toBe(outcome);
    expect(page.steps).toBe(steps);
    expect(page.task.cancel).toHaveBeenCalledTimes(outcome === 'drawn' ? 0 : 1);
  });

  it('pages each within their operators are stopped once the document goes over its own', async () => {
    const budget = new OperatorBudget();
    const perPage = MAX_OPERATORS_PER_PAGE;
    const pages = Math.floor(MAX_OPERATORS_PER_DOCUMENT / perPage);
    for (let i = 0; i < pages; i++) expect(await drawPage(budget, [perPage]).drawn).toBe('drawn');
    const over = drawPage(budget, [1]);
    expect(await over.drawn).toBe(`${TOO_COMPLEX} (worker busy)`);
    expect(over.task.cancel).toHaveBeenCalledOnce();
  });
});
