// The text inside a bubble box, set at the largest font size that fits the box. Fitting runs after
// layout and before the browser paints: the texts committed together are fitted together in one
// microtask (which runs before the next paint), so a page of boxes shares its trial layouts.
// Sizes found are kept by what decides them (text, cap, direction, the box's font and inner size),
// and a page that may be turned to next is fitted ahead, off screen, while the reader is idle: a
// turn to it then sets its sizes without one trial layout.
import { useLayoutEffect, useRef } from 'react';
import { TIMING } from '../../ai/overlay/layoutTranslations';
import { fontSearch, runFitJobs, type FitJob } from './fitting';

export interface FittedTextProps {
  text: string;
  /** The font-size cap in pixels. */
  max: number;
  vertical: boolean;
  /** Changes when the box's size or direction changes. */
  layoutKey: string;
}

// ---- Sizes found ----

const KEPT_SIZES = 4000;
const sizes = new Map<string, number>();

/** The bubble classes that choose the font: the narration's serif, the bold kinds, the rest. */
function fontClass(box: Element): string {
  if (box.classList.contains('narration')) return 'n';
  return box.classList.contains('sfx') || box.classList.contains('sign') ? 'b' : 'r';
}

function sizeKey(text: string, max: number, vertical: boolean, box: HTMLElement): string {
  return `${fontClass(box)}|${vertical ? 'v' : 'h'}|${box.clientWidth}x${box.clientHeight}|${max}|${text}`;
}

function keepSize(key: string, size: number) {
  sizes.delete(key);
  sizes.set(key, size);
  if (sizes.size > KEPT_SIZES) sizes.delete(sizes.keys().next().value!);
}

/** Fits the elements: a size kept for the same text in the same box is set as it is, the rest searched. */
function fit(items: { element: HTMLElement; max: number; vertical: boolean }[]) {
  // Every box is measured before any size is set, so that the measuring costs one layout.
  const measured = items.flatMap(({ element, max, vertical }) => {
    const box = element.parentElement;
    if (!element.isConnected || !box) return [];
    const inner = { width: box.clientWidth, height: box.clientHeight };
    return [{ element, max, vertical, inner, key: sizeKey(element.textContent ?? '', max, vertical, box) }];
  });
  const jobs: (FitJob & { key: string })[] = [];
  for (const { element, max, vertical, inner, key } of measured) {
    const known = sizes.get(key);
    if (known !== undefined) element.style.fontSize = `${known}px`;
    else jobs.push({ key, element, search: fontSearch(max, vertical, inner) });
  }
  runFitJobs(jobs);
  for (const job of jobs) keepSize(job.key, parseFloat(job.element.style.fontSize));
  return jobs.length;
}

// ---- Fitting on screen ----

let waiting: { element: HTMLElement; max: number; vertical: boolean }[] = [];
let scheduled = false;

function fitWaiting() {
  const started = performance.now();
  const items = waiting;
  waiting = [];
  scheduled = false;
  const searched = fit(items);
  // `searched`: the boxes whose size had to be searched (none when the page was fitted ahead).
  if (items.length) performance.measure?.(TIMING.fit, { start: started, end: performance.now(), detail: { boxes: items.length, searched } });
}

function fitSoon(element: HTMLElement, max: number, vertical: boolean) {
  waiting = waiting.filter((w) => w.element !== element);
  if (!scheduled) queueMicrotask(fitWaiting);
  scheduled = true;
  waiting.push({ element, max, vertical });
}

export function FittedText({ text, max, vertical, layoutKey }: FittedTextProps) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    if (ref.current) fitSoon(ref.current, max, vertical);
  }, [text, max, vertical, layoutKey]);
  return <span ref={ref}>{text}</span>;
}

// ---- Fitting ahead ----

/** One bubble of a page that is not on screen: its classes, place (in % of the page) and text. */
export interface AheadBubble {
  className: string;
  /** [left, top, width, height] as fractions of the page. */
  area: readonly number[];
  text: string;
  max: number;
  vertical: boolean;
}

/**
 * Fits the bubbles of a page of `width` x `height` CSS pixels in a hidden copy of its boxes, so
 * that the page, once shown at that size, finds its sizes kept. Returns how many were searched.
 */
export function fitAhead(width: number, height: number, bubbles: readonly AheadBubble[]): number {
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = `position:fixed;left:0;top:0;width:${width}px;height:${height}px;visibility:hidden;pointer-events:none;contain:strict`;
  const items = bubbles.map((b) => {
    const box = document.createElement('div');
    box.className = b.className;
    const [l, t, w, h] = b.area;
    box.style.cssText = `left:${l * 100}%;top:${t * 100}%;width:${w * 100}%;height:${h * 100}%`;
    const span = document.createElement('span');
    span.textContent = b.text;
    box.appendChild(span);
    host.appendChild(box);
    return { element: span, max: b.max, vertical: b.vertical };
  });
  document.body.appendChild(host);
  try {
    return fit(items);
  } finally {
    host.remove();
  }
}

// ---- Font sizes made ready ----

/** Sizes made ready while a page's layouts are awaited (the search starts at the low end). */
const WARM_SIZES = Array.from({ length: 37 }, (_, i) => 4 + i);
const WARM_SLICE_MS = 6;

/**
 * While a page's layouts are computed elsewhere, has the web view draw the page's glyphs in the
 * bubble fonts of the given classes at the sizes a fitting is likely to try (each size a font has
 * not been drawn at costs the web view a font lookup, and each glyph a measure), a few at a time.
 * A class with `vertical` is a font of its own (upright glyphs and their vertical advances), as
 * costly to make ready as the horizontal one. Sizes go from the low end, every class at each size,
 * so that the sizes the search tries first are ready for all boxes if the warming is cut short.
 * Returns the function that stops it.
 */
export function warmFontSizes(classNames: readonly string[], glyphs: string): () => void {
  const classes = [...new Set(classNames)];
  const todo = WARM_SIZES.flatMap((size) => classes.map((className) => ({ className, size })));
  if (!todo.length || !glyphs) return () => undefined;
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:100px;visibility:hidden;pointer-events:none;contain:strict';
  const spans = new Map<string, HTMLSpanElement>();
  for (const className of classes) {
    const box = document.createElement('div');
    box.className = className;
    box.style.cssText = 'left:0;top:0;width:100%;height:100%';
    const span = document.createElement('span');
    span.textContent = glyphs;
    box.appendChild(span);
    host.appendChild(box);
    spans.set(className, span);
  }
  document.body.appendChild(host);
  let timer = 0;
  let next = 0;
  const stop = () => {
    clearTimeout(timer);
    host.remove();
  };
  const slice = () => {
    const started = performance.now();
    while (next < todo.length && performance.now() - started < WARM_SLICE_MS) {
      const { className, size } = todo[next++];
      const span = spans.get(className)!;
      span.style.fontSize = `${size}px`;
      void span.offsetWidth; // the layout that looks the font up and measures the glyphs
    }
    if (next < todo.length) timer = window.setTimeout(slice, 0);
    else stop();
  };
  timer = window.setTimeout(slice, 0);
  return stop;
}
