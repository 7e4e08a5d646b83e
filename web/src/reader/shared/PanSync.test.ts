import { describe, expect, it } from 'vitest';
import { PanSync, type PanStage } from './PanSync';

/** A stage that behaves like the browser: scrollTop is clamped to its range and rounded. */
class FakeStage implements PanStage {
  private top = 0;
  /** Set to make the browser stop short of the reported range (content not laid out yet). */
  limit = Infinity;
  constructor(
    readonly scrollHeight: number,
    readonly clientHeight: number,
    private readonly box = { top: 0, height: clientHeight },
  ) {}
  get scrollTop() {
    return this.top;
  }
  set scrollTop(v: number) {
    this.top = Math.round(Math.min(Math.max(v, 0), this.scrollHeight - this.clientHeight, this.limit));
  }
  getBoundingClientRect() {
    return this.box;
  }
}

describe('PanSync', () => {
  it('moving from the top band to the middle puts every stage at half of its own range', () => {
    const pan = new PanSync();
    const a = new FakeStage(1800, 800);
    const b = new FakeStage(1200, 800);
    pan.attach(a);
    pan.attach(b);
    pan.follow(a, 40); // entering in the top band only records the pointer
    expect(a.scrollTop).toBe(0);
    pan.follow(a, 400);
    expect(pan.position).toBeCloseTo(0.5);
    expect([a.scrollTop, b.scrollTop]).toEqual([500, 200]);
  });

  it('the bottom band reaches the bottom, the top band the top', () => {
    const pan = new PanSync();
    const a = new FakeStage(1800, 800);
    pan.attach(a);
    pan.follow(a, 300);
    pan.follow(a, 790);
    expect(a.scrollTop).toBe(1000);
    pan.follow(a, 10);
    expect(a.scrollTop).toBe(0);
  });

  it('a stage scrolled by the user moves the others; the scroll events of applied offsets are not moves', () => {
    const pan = new PanSync();
    const a = new FakeStage(1800, 800);
    const b = new FakeStage(1200, 800);
    pan.attach(a);
    pan.attach(b);
    a.scrollTop = 1000; // a touch scroll to the bottom
    pan.scrolled(a);
    expect(b.scrollTop).toBe(400);
    // The browser then reports the scroll of b that the pan made: nothing moves back.
    pan.scrolled(b);
    expect(pan.position).toBe(1);
    expect(a.scrollTop).toBe(1000);
  });

  it('records the offset the browser applied, so a rounded position does not echo', () => {
    const pan = new PanSync();
    const a = new FakeStage(1800, 800);
    const b = new FakeStage(1003, 800); // 0.3 x 203 = 60.9, rounded to 61 by the browser
    pan.attach(a);
    pan.attach(b);
    a.scrollTop = 300;
    pan.scrolled(a);
    expect(b.scrollTop).toBe(61);
    expect(pan.stages.get(b)).toBe(61);
    // A stage that stops short of the asked offset: its scroll event is still the pan's own.
    const c = new FakeStage(1800, 800);
    c.limit = 400;
    pan.attach(c);
    pan.position = 0.9;
    pan.apply();
    expect(c.scrollTop).toBe(400);
    pan.scrolled(c);
    expect(pan.position).toBe(0.9);
    expect(a.scrollTop).toBe(900);
  });

  it('goes back to the top', () => {
    const pan = new PanSync();
    const a = new FakeStage(1800, 800);
    pan.attach(a);
    a.scrollTop = 700;
    pan.scrolled(a);
    pan.top();
    expect(a.scrollTop).toBe(0);
  });
});
