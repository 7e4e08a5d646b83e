import { describe, expect, test } from 'vitest';
import { drawMarks } from './prepare';
import type { Mark } from './regions';

/** A 2D context that records what is drawn; every label measures 10 px per character. */
function recorder() {
  const calls: (string | number)[][] = [];
  const context = {
    font: '',
    textBaseline: '',
    lineWidth: 0,
    strokeStyle: '',
    fillStyle: '',
    strokeRect: (...a: number[]) => calls.push(['stroke', context.strokeStyle, ...a]),
    fillRect: (...a: number[]) => calls.push(['fill', context.fillStyle, ...a]),
    fillText: (t: string, x: number, y: number) => calls.push(['text', context.fillStyle, t, x, y]),
    measureText: (t: string) => ({ width: t.length * 10 }),
  };
  return { context: context as unknown as CanvasRenderingContext2D, calls, raw: context };
}

describe('drawing the marks', () => {
  test('frames in #e11, numbers outside the top-left corner, pushed inside the page at its edges', () => {
    const { context, calls, raw } = recorder();
    const marks: Mark[] = [
      { box: [0, 0, 100, 100], bubble: null }, // top-left corner of the page
      { box: [500, 500, 600, 550], bubble: null },
      { box: [0, 500, 20, 600], bubble: null },
    ];
    drawMarks(context, marks, 2000, 1000);
    expect([raw.font, raw.textBaseline, raw.lineWidth]).toEqual(['bold 26px sans-serif', 'top', 2]);
    expect(calls).toEqual([
      ['stroke', '#e11', 0, 0, 200, 100],
      ['fill', '#e11', 0, 0, 16, 30], // label at (0, 0), over the frame
      ['text', '#fff', '1', 3, 2],
      ['stroke', '#e11', 1000, 500, 200, 50],
      ['fill', '#e11', 984, 470, 16, 30], // touching the frame's corner from outside
      ['text', '#fff', '2', 987, 472],
      ['stroke', '#e11', 0, 500, 40, 100],
      ['fill', '#e11', 0, 470, 16, 30],
      ['text', '#fff', '3', 3, 472],
    ]);
  });

  test('the label font is at least 13 px', () => {
    const { context, raw } = recorder();
    drawMarks(context, [], 600, 400);
    expect(raw.font).toBe('bold 13px sans-serif');
  });
});
