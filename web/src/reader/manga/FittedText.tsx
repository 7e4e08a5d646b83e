// The text inside a bubble box, set at the largest font size that fits the box. Fitting runs after
// layout and before the browser paints: the texts committed together are fitted together in one
// microtask (which runs before the next paint), so a page of boxes shares its trial layouts.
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

let waiting: { element: HTMLElement; max: number; vertical: boolean }[] = [];
let scheduled = false;

function fitWaiting() {
  const started = performance.now();
  const jobs: FitJob[] = [];
  for (const { element, max, vertical } of waiting) {
    const box = element.parentElement;
    if (!element.isConnected || !box) continue;
    jobs.push({ element, search: fontSearch(max, vertical, { width: box.clientWidth, height: box.clientHeight }) });
  }
  waiting = [];
  scheduled = false;
  runFitJobs(jobs);
  if (jobs.length) performance.measure?.(TIMING.fit, { start: started, end: performance.now() });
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
