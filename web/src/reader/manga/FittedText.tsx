// The text inside a bubble box, set at the largest font size that fits the box. Fitting runs after
// layout and before the browser paints: the texts committed together are fitted together in one
// microtask (which runs before the next paint), so a page of boxes shares its trial layouts.
// Sizes found are kept by what decides them (text, cap, direction, the box's font and inner size),
// and a page that may be turned to next is fitted ahead, off screen, while the reader is idle: a
// turn to it then sets its sizes without one trial layout.
import { useLayoutEffect, useRef } from 'react';
import { TIMING } from '../../ai/overlay/layoutTranslations';
import { breakPieces, fontSearch, guessExtent, pieceAdvances, rehearseSearch, runFitJobs, type FitJob } from './fitting';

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

// ---- Character widths, for guessing where lines break ----

let measuring: CanvasRenderingContext2D | null | undefined;
/** Canvas fonts (at 100 px) of the bubble font classes, read from a box of each. */
const fonts = new Map<string, string>();
const charWidths = new Map<string, Map<string, number>>();
const KEPT_ADVANCES = 2000;
const advances = new Map<string, number[]>();

/**
 * The advances (in font sizes) of the pieces of `text` between which its lines may break, in the
 * font of the box: characters that are not full width measured on a canvas (1 where it cannot
 * tell; a wrong width costs trials only). Widths are kept per font, advances per font and text.
 */
function advancesIn(box: Element, text: string): number[] {
  const kind = fontClass(box);
  let font = fonts.get(kind);
  if (font === undefined) {
    const style = getComputedStyle(box);
    fonts.set(kind, (font = `${style.fontStyle} ${style.fontWeight} 100px ${style.fontFamily}`));
  }
  const key = `${kind}|${text}`;
  let found = advances.get(key);
  if (found) return found;
  let widths = charWidths.get(font);
  if (!widths) charWidths.set(font, (widths = new Map()));
  let fontSet = false;
  found = pieceAdvances(breakPieces(text), (c) => {
    let width = widths.get(c);
    if (width === undefined) {
      if (measuring === undefined) measuring = document.createElement('canvas').getContext('2d');
      if (measuring && !fontSet) measuring.font = font;
      fontSet = true;
      width = measuring ? measuring.measureText(c).width / 100 : 1;
      widths.set(c, width);
    }
    return width;
  });
  advances.set(key, found);
  if (advances.size > KEPT_ADVANCES) advances.delete(advances.keys().next().value!);
  return found;
}

/**
 * Fits the elements: a size kept for the same text in the same box is set as it is, the rest
 * searched. Returns how many were searched and the trial layouts their searches took.
 */
function fit(items: { element: HTMLElement; max: number; vertical: boolean }[]): { searched: number; layouts: number } {
  // Every box is measured before any size is set, so that the measuring costs one layout.
  const measured = items.flatMap(({ element, max, vertical }) => {
    const box = element.parentElement;
    if (!element.isConnected || !box) return [];
    const inner = { width: box.clientWidth, height: box.clientHeight };
    return [{ element, box, max, vertical, inner, key: sizeKey(element.textContent ?? '', max, vertical, box) }];
  });
  const jobs: (FitJob & { key: string })[] = [];
  for (const { element, box, max, vertical, inner, key } of measured) {
    const known = sizes.get(key);
    if (known !== undefined) element.style.fontSize = `${known}px`;
    else {
      const pieces = advancesIn(box, element.textContent ?? '');
      const guess = (size: number) => guessExtent(pieces, size, inner, vertical);
      jobs.push({ key, element, search: fontSearch(max, vertical, inner, guess) });
    }
  }
  const layouts = runFitJobs(jobs);
  for (const job of jobs) keepSize(job.key, parseFloat(job.element.style.fontSize));
  return { searched: jobs.length, layouts };
}

// ---- Fitting on screen ----

let waiting: { element: HTMLElement; max: number; vertical: boolean }[] = [];
let scheduled = false;

function fitWaiting() {
  const started = performance.now();
  const items = waiting;
  waiting = [];
  scheduled = false;
  const { searched, layouts } = fit(items);
  // `searched`: the boxes whose size had to be searched (none when the page was fitted ahead);
  // `layouts`: the trial layouts their searches took.
  if (items.length) performance.measure?.(TIMING.fit, { start: started, end: performance.now(), detail: { boxes: items.length, searched, layouts } });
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
    return fit(items).searched;
  } finally {
    host.remove();
  }
}

// ---- Font sizes made ready ----

/** Sizes made ready while a page's layouts are awaited. */
const WARM_SIZES = Array.from({ length: 37 }, (_, i) => 4 + i);
const WARM_SLICE_MS = 6;

/**
 * While a page's layouts are computed elsewhere, has the web view draw the page's glyphs in the
 * bubble fonts of the given classes at the sizes a fitting is likely to try (each size a font has
 * not been drawn at costs the web view a font lookup, and each glyph a measure), a few at a time.
 * A class with `vertical` is a font of its own (upright glyphs and their vertical advances), as
 * costly to make ready as the horizontal one. Sizes go from the low end, every class at each size,
 * so that a warming cut short leaves each size it reached ready for all boxes. Before them, the
 * texts' advances that the fitting guesses line breaks from are measured. Returns the function
 * that stops it.
 */
export function warmFontSizes(classNames: readonly string[], texts: readonly string[]): () => void {
  const classes = [...new Set(classNames)];
  const glyphs = [...new Set([...texts.join('')])].join('');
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
    // First what the guesses of line breaks take, and the search run once (see rehearseSearch).
    if (next === 0) {
      for (const span of spans.values()) for (const text of texts) advancesIn(span.parentElement!, text);
      const longest = texts.reduce((a, b) => (b.length > a.length ? b : a), '');
      rehearseSearch(advancesIn(spans.values().next().value!.parentElement!, longest));
    }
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
