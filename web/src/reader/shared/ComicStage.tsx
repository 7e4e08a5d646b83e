// The area that holds the pages of one comic pane and turns clicks, swipes, the wheel and the middle
// button (a magnifying lens) into page turns and pans.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import type { PanSync } from './PanSync';
import { wheelTurner } from './wheelTurner';
import './stage.css';

export const LENS_SIZE = 420;
export const LENS_ZOOM = 3;
const SWIPE_MIN = 60;

export interface StageBox {
  width: number;
  height: number;
}

export interface ComicStageProps {
  rtl: boolean;
  pan: PanSync | null;
  onTurn: (direction: 1 | -1) => void;
  onCenter?: () => void;
  /** The turn slot letter, a to d. */
  name: string;
  /** Extra classes (e.g. the pane's alignment). */
  className?: string;
  children: (box: StageBox) => ReactNode;
}

/** Which way a click at fraction x of the stage's width turns, or 0 for the middle zone. */
export function clickTurn(x: number, rtl: boolean): 1 | -1 | 0 {
  if (x < 0.35) return rtl ? 1 : -1;
  if (x > 0.65) return rtl ? -1 : 1;
  return 0;
}

/** Which way a swipe turns, or 0 when it is too short or too steep. */
export function swipeTurn(dx: number, dy: number, rtl: boolean): 1 | -1 | 0 {
  if (Math.abs(dx) < SWIPE_MIN || Math.abs(dx) < 1.5 * Math.abs(dy)) return 0;
  return dx > 0 === rtl ? 1 : -1;
}

export function ComicStage({ rtl, pan, onTurn, onCenter, name, className, children }: ComicStageProps) {
  const ref = useRef<HTMLDivElement>(null);
  const lensRef = useRef<HTMLDivElement>(null);
  const lensInner = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<StageBox>({ width: 0, height: 0 });
  const [lens, setLens] = useState(false);
  const touchStart = useRef<{ x: number; y: number } | null>(null);
  const latest = useRef({ onTurn, onCenter, rtl, pan });
  latest.current = { onTurn, onCenter, rtl, pan };

  useLayoutEffect(() => {
    const el = ref.current!;
    const measure = () =>
      setSize((old) =>
        old.width === el.clientWidth && old.height === el.clientHeight ? old : { width: el.clientWidth, height: el.clientHeight },
      );
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const el = ref.current!;
    const onWheel = wheelTurner((d) => latest.current.onTurn(d));
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  useEffect(() => {
    if (!pan) return;
    return pan.attach(ref.current!);
  }, [pan]);

  const placeLens = (x: number, y: number) => {
    const el = lensRef.current;
    const inner = lensInner.current;
    if (!el || !inner) return;
    const half = LENS_SIZE / 2;
    el.style.left = `${x - half}px`;
    el.style.top = `${y - half}px`;
    inner.style.transform = `translate(${half - LENS_ZOOM * x}px, ${half - LENS_ZOOM * y}px) scale(${LENS_ZOOM})`;
  };

  const openLens = (x: number, y: number) => {
    const stage = ref.current!;
    const inner = lensInner.current!;
    inner.replaceChildren();
    for (const page of stage.querySelectorAll<HTMLElement>(':scope > .page, :scope > .spread > .page')) {
      const box = page.getBoundingClientRect();
      const clone = page.cloneNode(true) as HTMLElement;
      clone.style.position = 'absolute';
      clone.style.left = `${box.left}px`;
      clone.style.top = `${box.top}px`;
      clone.style.width = `${box.width}px`;
      clone.style.height = `${box.height}px`;
      clone.style.margin = '0';
      inner.append(clone);
    }
    setLens(true);
    placeLens(x, y);
  };

  const closeLens = () => {
    lensInner.current?.replaceChildren();
    setLens(false);
  };

  return (
    <div
      ref={ref}
      className={`stage${pan ? ' fit-width' : ''}${lens ? ' lens-on' : ''}${className ? ` ${className}` : ''}`}
      data-turn-slot={name}
      onClick={(e) => {
        if (e.button !== 0) return;
        const box = e.currentTarget.getBoundingClientRect();
        const turn = clickTurn((e.clientX - box.left) / box.width, rtl);
        if (turn) onTurn(turn);
        else onCenter?.();
      }}
      onTouchStart={(e) => {
        const t = e.touches[0];
        touchStart.current = t ? { x: t.clientX, y: t.clientY } : null;
      }}
      onTouchEnd={(e) => {
        const start = touchStart.current;
        const t = e.changedTouches[0];
        touchStart.current = null;
        if (!start || !t) return;
        const turn = swipeTurn(t.clientX - start.x, t.clientY - start.y, rtl);
        if (turn) onTurn(turn);
      }}
      onMouseDown={(e) => {
        if (e.button === 1) e.preventDefault(); // no auto-scroll
      }}
      onPointerDown={(e) => {
        if (e.button !== 1 || e.pointerType !== 'mouse') return;
        e.preventDefault();
        try {
          e.currentTarget.setPointerCapture(e.pointerId);
        } catch {
          // the lens still works while the pointer stays over the stage
        }
        pan?.release();
        openLens(e.clientX, e.clientY);
      }}
      onPointerMove={(e) => {
        if (lens) placeLens(e.clientX, e.clientY);
        else if (pan && e.pointerType === 'mouse') pan.follow(e.currentTarget, e.clientY);
      }}
      onPointerUp={(e) => {
        if (lens && e.button === 1) closeLens();
      }}
      onLostPointerCapture={() => {
        if (lens) closeLens();
      }}
      onPointerLeave={() => pan?.release()}
      onScroll={(e) => pan?.scrolled(e.currentTarget)}
    >
      {children(pan ? { width: size.width, height: Infinity } : size)}
      <div ref={lensRef} className="lens" hidden={!lens} style={{ width: LENS_SIZE, height: LENS_SIZE }}>
        <div ref={lensInner} className="lens-inner" />
      </div>
    </div>
  );
}
