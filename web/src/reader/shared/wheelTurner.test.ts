import { describe, expect, it } from 'vitest';
import { wheelTurner } from './wheelTurner';

interface Step {
  t: number;
  dy: number;
  dx?: number;
  ctrl?: boolean;
  meta?: boolean;
}

function run(steps: Step[]) {
  const turns: number[] = [];
  const prevented: boolean[] = [];
  const onWheel = wheelTurner((d) => turns.push(d));
  for (const s of steps) {
    let stopped = false;
    onWheel({
      timeStamp: s.t,
      deltaY: s.dy,
      deltaX: s.dx ?? 0,
      ctrlKey: s.ctrl ?? false,
      metaKey: s.meta ?? false,
      preventDefault: () => {
        stopped = true;
      },
    });
    prevented.push(stopped);
  }
  return { turns, prevented };
}

const flick = (start: number, deltas: number[], gap = 20) => deltas.map((dy, i) => ({ t: start + i * gap, dy }));

describe('wheelTurner', () => {
  it('turns once for one flick', () => {
    expect(run(flick(1000, [40, 38, 30, 12, 6])).turns).toEqual([1]);
  });

  it('turns again at once for a second flick after a gap', () => {
    const first = flick(1000, [40, 38, 30, 12, 6]); // ends at 1080
    expect(run([...first, ...flick(1230, [-30, -20, -8])]).turns).toEqual([1, -1]);
    expect(run([...first, ...flick(1230, [30, 20])]).turns).toEqual([1, 1]);
  });

  it('inside a roll, a small delta after the pause does not turn; a clearly stronger push does', () => {
    const roll = flick(1000, Array(16).fill(8)); // 1000..1300, all 20 ms apart
    expect(run(roll).turns).toEqual([1]);
    expect(run([...roll, { t: 1320, dy: 19 }]).turns).toEqual([1]);
    expect(run([...roll, { t: 1320, dy: 20 }]).turns).toEqual([1, 1]);
    // Before 250 ms have passed even a strong push is still the same gesture.
    expect(run([...flick(1000, [8, 8, 8]), { t: 1060, dy: 60 }]).turns).toEqual([1]);
  });

  it('leaves zoom and sideways wheels to the web view', () => {
    const { turns, prevented } = run([
      { t: 0, dy: 40, ctrl: true },
      { t: 200, dy: 40, meta: true },
      { t: 400, dy: 10, dx: 30 },
      { t: 600, dy: 0, dx: 0 },
    ]);
    expect(turns).toEqual([]);
    expect(prevented).toEqual([false, false, false, false]);
  });

  it('keeps the stage from scrolling by wheel even when it does not turn', () => {
    expect(run(flick(0, [40, 30])).prevented).toEqual([true, true]);
  });
});
